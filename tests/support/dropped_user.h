#pragma once

#include <sys/types.h>

#include <functional>

#include "tests/support/child_process.h"

namespace ardentwick::testing {

// The unprivileged user and group a child drops to ("nobody" and "nogroup" on Debian).
inline constexpr uid_t kDroppedUserId = 65534;
inline constexpr gid_t kDroppedGroupId = 65534;

// Exit code of the child when an exception escaped the body; the exception's text goes to
// standard error.
inline constexpr int kDroppedUserUncaughtException = kChildUncaughtException;

// Runs body in a forked child that first drops to kDroppedUserId, so that file permissions
// apply even when the tests run as root (root is never denied). When the tests already run
// as another user, the child keeps that user. Returns the body's return value as the child's
// exit code, or 128 + signal when a signal ended the child. Throws std::runtime_error when
// the child could not drop its privileges.
//
// The body runs in the child: it must report through its return value, not through gtest
// assertions, and it should be called while the test runs no other threads.
int runAsDroppedUser(const std::function<int()>& body);

}  // namespace ardentwick::testing
