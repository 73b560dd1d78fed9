#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace ardentwick::testing {

// What one reader may spend on one file, beyond what the process held before it started. The
// bound is the optimised program's; under AddressSanitizer the same work takes about three times
// the CPU, so the sanitized test build allows that much.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr double kReaderCpuSeconds = 3.0;
#else
inline constexpr double kReaderCpuSeconds = 1.0;
#endif
inline constexpr double kReaderExtraMiB = 256.0;

// What a body run by runBounded spent, and how it ended. A body that returned is measured in its
// own process: helper processes it started are bounded by their own limits and not counted.
struct BoundedRun {
  bool exited = false;    // the body returned; false when a limit or the wall clock ended it
  int exitCode = -1;      // the body's return value when exited, else 128 + the signal
  double cpuSeconds = 0;  // user and system time of the child, its threads included
  double extraMiB = 0;    // peak resident memory above what the child held when the body began

  // Exited with `expectedCode` within kReaderCpuSeconds and kReaderExtraMiB.
  bool within(int expectedCode = 0) const;
  // "exited 0 after 0.012 s of CPU, +3.4 MiB", for a failing test's message.
  std::string describe() const;
};

// Allocates `bytes`, writes every byte and frees them, in a way no optimiser may remove: a
// test's stand-in for a reader that touches that much memory.
void touchMemory(size_t bytes);

// Runs body in a forked child and measures it. The child is stopped well past the bounds so a
// runaway reader fails the test instead of the machine: at twice the CPU bound and a second more
// (RLIMIT_CPU), at 1 GiB above its starting memory (watched from the parent, since
// AddressSanitizer's reserved address space rules out RLIMIT_AS), or at `wallLimit`. As with
// runInChild, the body reports through its return value and should be called while the test runs no
// other threads.
BoundedRun runBounded(const std::function<int()>& body,
                      std::chrono::milliseconds wallLimit = std::chrono::seconds(30));

}  // namespace ardentwick::testing
