/*
 * Runs a test body in a forked process, so that its exit code, signal or hang reaches the parent
 * as plain data. The parent polls for the child until it ends or the deadline passes; the child
 * leaves through finishChild and never returns into the caller's code.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace ardentwick::testing {

void finishChild(const std::function<int()>& body) {
  int code = kChildUncaughtException;
  try {
    code = body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "uncaught exception in a test's child process: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "uncaught exception in a test's child process\n");
  }
  std::fflush(nullptr);
  // _exit: the child must not run the parent's atexit handlers or the leak check twice.
  ::_exit(code);
}

std::optional<int> runInChild(const std::function<int()>& body, std::chrono::milliseconds timeout) {
  // Output still buffered at the fork would be copied into the child and printed a second time by
  // the flush in finishChild.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (child == 0) finishChild(body);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      // The killed child is still reaped, or it would stay behind as a zombie.
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ardentwick::testing
