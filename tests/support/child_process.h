#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace ardentwick::testing {

// Exit code of the child when an exception escaped the body.
inline constexpr int kChildUncaughtException = 125;

// In a forked child: runs body and ends the process with its return value, or with
// kChildUncaughtException (the exception's text on standard error) when one escaped it.
// Never returns, and never runs the parent's atexit handlers or leak check.
[[noreturn]] void finishChild(const std::function<int()>& body);

// Runs body in a forked child and waits for it at most `timeout`: a call that would hang (a
// FIFO opened for reading) fails the test instead of hanging it, and limits set in the child
// (open files, memory measured with getrusage) leave the test process alone. Returns the
// body's return value as the child's exit code, 128 + signal when a signal ended it, or
// nothing when it was still running at the timeout (it is then killed).
//
// The body runs in the child: it must report through its return value, not through gtest
// assertions, and it should be called while the test runs no other threads.
std::optional<int> runInChild(const std::function<int()>& body, std::chrono::milliseconds timeout);

}  // namespace ardentwick::testing
