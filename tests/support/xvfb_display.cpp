/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The constructor
 * forks, then blocks until a newline ends the number, the pipe closes or a wait times out; the
 * destructor terminates the child and reaps it.
 */
#include "tests/support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace ardentwick::testing {

namespace {

// Waits for the exit so that no zombie remains, retrying when a signal interrupts waitpid.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  // Xvfb picks a free display itself and writes its number to the descriptor it is given.
  const std::string descriptor = std::to_string(pipe[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", descriptor, "-screen", "0",
                                        screen, "-nolisten",  "tcp",      "-noreset"};
  // These pointers lead into the strings of arguments, which must stay unchanged until exec.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  m_pid = ::fork();
  if (m_pid < 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(pipe[0]);
    ::close(pipe[1]);
    throw std::runtime_error(std::string("fork: ") + std::strerror(error));
  }
  if (m_pid == 0) {
    ::fcntl(pipe[1], F_SETFD, 0);  // the one descriptor Xvfb keeps
    int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
    }
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(pipe[1]);

  std::string number;
  bool complete = false;
  while (!complete) {
    pollfd readable{pipe[0], POLLIN, 0};
    int ready = ::poll(&readable, 1, 20000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char byte = 0;
    ssize_t got = ::read(pipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // With the parent's write end closed, a child that exits early, as when exec fails, gives end
    // of file here at once.
    if (got <= 0) break;
    if (byte == '\n') {
      // "99\n" yields ":99"; a newline with no digits before it counts as failure.
      complete = !number.empty();
      if (!complete) break;
    } else {
      number.push_back(byte);
    }
  }
  ::close(pipe[0]);
  if (!complete) {
    // A throwing constructor never reaches the destructor, so the child is stopped here.
    stop(m_pid);
    throw std::runtime_error("Xvfb named no display (is it installed?)");
  }
  m_name = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  if (m_pid > 0) stop(m_pid);
}

}  // namespace ardentwick::testing
