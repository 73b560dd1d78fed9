#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"

// The caller's side of a reader helper's job on one file: every reader (make and model probe,
// asset probe, LTC search, sound load, proxy, project template) opens its file here through the
// file-calls seam, checks it is a regular file, has the helper read it under limits that follow
// the file's size, and turns a helper that did not answer into the one failure the user is told.
// A new job is then its function in the reader's own file and its line in jobs.cpp.
namespace ardentwick::ReaderFile {

// Why a file could not be read in the helper, in the application's words.
enum class Why {
  damaged,    // its decoder refused it, or the helper died on it
  tooCostly,  // the helper spent its CPU or memory limit on it
  noReader,   // no helper could take the call: the reader is missing or broken
};

struct Failure {
  Why why = Why::damaged;
  // The raw text, for the log only: the helper's outcome and reason, or the decoder's message.
  std::string detail;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// What the user is told, after "couldn't read <file>:": "the file is damaged", "the file needs
// more time or memory than one file may take", "the reader is missing or broken".
std::string_view words(Why why);
// "<name> couldn't be read: <words>".
std::string sentence(const std::filesystem::path& file, Why why);

// The failure of a call that neither replied nor was stopped: a limit is tooCostly, a crash or
// a job that threw is damaged, a helper that could not take the call is noReader.
Failure failureOf(const Helper::Result& result);

// A decoder's own error, reported in a job's reply: the file is damaged; `text` goes to the log.
Failure decoderFailure(std::string text);

// Limits that follow what the file holds: `baseSeconds` of CPU plus `secondsPerMiB` for each MiB
// of the file, never past `most` (the limits the reader had for any file before: what a real long
// take needs). A file of a few MB costs a few seconds at most, whatever its contents drive the
// decoder to; a real take of gigabytes reaches `most`. Memory stays `most`'s: a helper's resident
// memory under the sanitizers holds the allocator's quarantine, and the limits are a few hundred
// MiB, which no file of any size reaches without a fault the limit is there to end.
struct SizedLimits {
  double baseSeconds = 1.5;
  double secondsPerMiB = 0.25;
  Helper::Limits most;
};
Helper::Limits sized(const SizedLimits& rule, std::uint64_t fileBytes);

// A file opened for a helper to read: O_RDONLY | O_CLOEXEC | O_NONBLOCK and `moreFlags`, through
// the seam, so that a FIFO or device named like a media file neither blocks nor is read.
class OpenedFile {
 public:
  static OpenedFile open(const std::filesystem::path& file, FileCalls& calls, int moreFlags = 0);

  // The errno of the failed open or fstat; 0 when the file is open and looked at.
  int error() const { return m_error; }
  bool regular() const { return m_error == 0 && S_ISREG(m_info.st_mode); }
  int fd() const { return m_fd.get(); }
  const struct stat& info() const { return m_info; }
  std::uint64_t bytes() const { return static_cast<std::uint64_t>(m_info.st_size); }
  // Whether the seam's descriptor is this process's own, which may be passed to a helper (not
  // one of a seam that keeps its files in memory, for the fuzzers).
  bool passable() const;

 private:
  UniqueFd m_fd;
  struct stat m_info {};
  int m_error = 0;
};

// One call on an opened file; the file's descriptor goes first, `moreFds` after it.
struct FileCall {
  FileCall(std::string_view job, std::string request, Helper::Limits limits, std::string_view what)
      : job(job), request(std::move(request)), limits(limits), what(what) {}

  std::string_view job;
  std::string request;
  Helper::Limits limits;
  // For the log: "the make and model probe", "the proxy", ...
  std::string_view what;
  std::vector<int> moreFds;
  std::stop_token stop;
  std::function<void(std::string_view message)> onMessage;
  // The CPU the call may spend by now, where the job earns it by the work its messages report
  // (Helper::Call::cpuAllowance); `limits` is what it may spend before it reports any.
  std::function<double()> cpuAllowance;
};

// The job's reply, or why there is none.
struct Answer {
  std::string reply;
  std::optional<Failure> failure;
  bool ok() const { return !failure; }
};

// Runs the call in a helper of the shared pool. A stop throws Cancelled. A failure is logged on
// `log` with its raw text. A file that ended a helper at a limit is remembered (by its device,
// inode, size and change times) and not read again by a call whose limit is no larger: that call
// fails at once with the same failure, so a card's other questions of the same file (its model
// after its make, its duration after its maker) do not pay the limit again.
Answer call(const std::filesystem::path& file, const OpenedFile& opened, FileCall call,
            const Logger& log);

// Forgets the files remembered by call(), for tests.
void forgetLimitedFiles();

// Where call() sends its calls: Helper::sharedPool(), or, for tests, another pool (nullptr
// restores the shared one). Returns the pool used before.
Helper::Pool* usePool(Helper::Pool* pool);

}  // namespace ardentwick::ReaderFile
