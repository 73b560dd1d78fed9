/*
 * Runs a program as a child process and collects what it printed. The program is resolved to a
 * path first, then the child is forked with both output streams on one anonymous memory file, and
 * the parent reads that file only after waitpid has reported the child's end. Failures to set up,
 * fork or wait throw, while a missing program or a bad exit comes back as an exit code, which the
 * throwing variant turns into an exception.
 */
#include "tests/support/run_command.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ardentwick::testing {

namespace {

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  folders += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::size_t start = 0;
  // With "/a:/b", 5 characters long, start takes the values 0 and 3, then 6, which ends the loop.
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) {
      end = folders.size();
    }
    std::string folder = folders.substr(start, end - start);
    // An empty entry, as in "/bin::/sbin", is skipped, so the current folder is not searched for
    // it.
    if (!folder.empty()) {
      std::string candidate = folder + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

std::string commandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) {
      line += ' ';
    }
    line += argument;
  }
  return line;
}

// Closes its descriptor on every way out of runCommand, the throwing ones included.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

}  // namespace

CommandResult runCommand(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    throw CommandFailed("runCommand: no program given");
  }
  const std::string program = findProgram(arguments.front());
  if (program.empty()) {
    // The child exits with the same 127 when execv fails.
    return {127, "command not found: " + arguments.front() + "\n"};
  }

  FileDescriptor output{::memfd_create("ardentwick-command", MFD_CLOEXEC)};
  FileDescriptor input{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  if (output.fd < 0 || input.fd < 0) {
    throw CommandFailed("runCommand: " + std::string(std::strerror(errno)));
  }
  // Everything the child needs is prepared before fork: a threaded parent's allocator may be
  // locked in the child.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    throw CommandFailed("runCommand: fork: " + std::string(std::strerror(errno)));
  }
  if (child == 0) {
    ::dup2(input.fd, STDIN_FILENO);
    ::dup2(output.fd, STDOUT_FILENO);
    ::dup2(output.fd, STDERR_FILENO);
    // Keep the test's own descriptors out of daemons the command may start: an inherited file
    // would keep a mount busy.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv.data());
    const char message[] = "exec failed\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      throw CommandFailed("runCommand: waitpid: " + std::string(std::strerror(errno)));
    }
  }

  CommandResult result;
  // A command that exits with 3 gives 3; one ended by SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // The child's writes moved the file offset it shares with this descriptor, so a plain read
    // would start where they ended. pread with its own offset starts at 0.
    const ssize_t count = ::pread(output.fd, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  return result;
}

std::string runCommandOrThrow(const std::vector<std::string>& arguments) {
  CommandResult result = runCommand(arguments);
  if (result.exitCode != 0) {
    throw CommandFailed(commandLine(arguments) + " exited with " + std::to_string(result.exitCode) +
                        ":\n" + result.output);
  }
  // A member of a local is not moved implicitly; without std::move the output would be copied.
  return std::move(result.output);
}

}  // namespace ardentwick::testing
