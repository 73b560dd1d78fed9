#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace ardentwick::testing {

// A drive that stops answering on demand: a FUSE file system that passes every call through
// to a folder, and while stalled holds every call (statfs, lookups, listings, reads, writes)
// until answer() or until the stall's time runs out. Needs root and /dev/fuse; the constructor
// throws std::runtime_error when it cannot mount. Kept free of the test framework so that the
// benchmarks use it too.
class StallingDrive {
 public:
  // Mounts a view of `backing` on `mountPoint` (both existing folders). `source` is what the
  // mount table lists as its device: a path (without commas) makes it look backed by that
  // device or image, whose facts a reader of the table then reads.
  StallingDrive(std::filesystem::path backing, std::filesystem::path mountPoint,
                const std::string& source = "stalling-drive");
  // Answers what waits, then unmounts lazily and stops the file system's threads.
  ~StallingDrive();
  StallingDrive(const StallingDrive&) = delete;
  StallingDrive& operator=(const StallingDrive&) = delete;

  const std::filesystem::path& path() const;

  // From now on every call waits until answer() or until `longest` has passed.
  void stall(std::chrono::milliseconds longest = std::chrono::seconds(10));
  // From now on only the writes to files whose path contains `named` wait, until answer() or
  // until `longest` has passed: a drive that still answers everything but the writing of
  // those files.
  void stallWrites(std::chrono::milliseconds longest = std::chrono::seconds(10),
                   std::string named = "/");
  // Lets every waiting and later call through, without an error.
  void answer();
  // Answers every waiting and later open, read, write and sync with `error` (an errno value),
  // as a failing disk does; the rest goes through.
  void fail(int error);
  // As fail(), for the files named `name` alone (in any folder); every other file goes through.
  void failFile(int error, std::string name);
  // Whether the drive holds its calls now.
  bool stalled() const;
  // How many calls have come in while stalled (each counted once, when it starts to wait).
  int heldCalls() const;

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace ardentwick::testing
