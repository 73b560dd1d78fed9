/*
 * Runs a test body in a forked child that gives up root first, and tells a failed drop apart from
 * the body's own exit code. A pipe carries the errno of a failed drop; end of file on it means the
 * body was reached, and the parent then waits for the exit status.
 */
#include "tests/support/dropped_user.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ardentwick::testing {

int runAsDroppedUser(const std::function<int()>& body) {
  // The child reports a failed privilege drop through this pipe; success closes it unwritten.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2: " + std::string(std::strerror(errno)));
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("fork: " + std::string(std::strerror(error)));
  }
  if (child == 0) {
    ::close(report[0]);
    if (::geteuid() == 0) {
      // Supplementary groups first, then the group, then the user: each step needs root.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kDroppedGroupId) != 0 ||
          ::setuid(kDroppedUserId) != 0) {
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(1);
      }
    }
    ::close(report[1]);
    finishChild(body);
  }

  ::close(report[1]);
  // The parent's write end is closed by now, otherwise this read would never see end of file.
  int dropError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &dropError, sizeof dropError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
    }
  }
  // A whole int arrived, so the drop failed and the body never ran. The throw waits until here so
  // that the child has been reaped.
  if (got == static_cast<ssize_t>(sizeof dropError)) {
    throw std::runtime_error("could not drop to uid " + std::to_string(kDroppedUserId) + ": " +
                             std::strerror(dropError));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ardentwick::testing
