#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace ardentwick::testing {

// What a finished command left: its exit code (128 + signal when a signal ended it) and its
// standard output and standard error, interleaved as written.
struct CommandResult {
  int exitCode = 0;
  std::string output;
};

// A command that could not run or exited with a non-zero code; what() holds its output.
class CommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs a program directly (no shell). The program is looked up in PATH and then in the sbin
// folders, which a non-root PATH lacks. Output goes to an anonymous file rather than a pipe, so
// a daemon the command leaves behind (a FUSE mount helper) cannot keep the caller waiting.
CommandResult runCommand(const std::vector<std::string>& arguments);

// Like runCommand, but throws CommandFailed with the command line and its output when the
// command exits with anything but 0. Returns the output.
std::string runCommandOrThrow(const std::vector<std::string>& arguments);

}  // namespace ardentwick::testing
