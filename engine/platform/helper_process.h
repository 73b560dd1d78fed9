#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Readers of files the project did not make run in a helper process of the project's own
// ("ardentwick-reader"), under limits the operating system enforces: whatever a malformed file
// drives a library to, the application's own process spends nothing on it, and a helper that
// spends past its limits or crashes is ended and reported.
//
// A caller:
//   Helper::Call call{.job = "media-probe", .request = bytes, .fds = {fd},
//                     .limits = {.cpuSeconds = 3, .memoryBytes = 384 << 20},
//                     .stopRequested = [&] { return token.stop_requested(); }};
//   Helper::Result result = Helper::sharedPool().call(call);
//   if (!result.ok()) { log result.reason; give the file's "can't read" outcome; }
//   else read result.reply;
// A job is a function of the helper executable (engine/helper/jobs.cpp); see Helper::Job.
namespace ardentwick::Helper {

// What one call may spend, counted from the call's start. The helper sets RLIMIT_CPU and, where
// the build allows it (not under AddressSanitizer, whose reserved address space rules it out),
// RLIMIT_AS; the parent's watchdog reads the helper's CPU time and resident memory every 10 ms and
// kills it past either. A helper that waits (a hung drive, a pipe) spends no CPU and is never ended
// for the wait: there is no wall-clock limit.
struct Limits {
  double cpuSeconds = 3.0;
  std::uint64_t memoryBytes = std::uint64_t{384} << 20;
};

// One request. The descriptors are passed to the helper (SCM_RIGHTS) and stay open in the
// caller; the helper reads the file only through them, so the caller opens it through its
// FileCalls seam as before.
struct Call {
  std::string job;
  std::string request;
  std::vector<int> fds;
  Limits limits;
  // Polled every 10 ms while the helper works; true ends the helper at once.
  std::function<bool()> stopRequested;
  // Receives, on the caller's thread and in order, each message the job sends with
  // Helper::sendMessage while it runs (progress); none arrive after call() returns.
  std::function<void(std::string_view message)> onMessage;
};

enum class Outcome {
  replied,      // the job ran and gave `reply`
  jobFailed,    // the job threw; `reason` holds its message
  cpuLimit,     // ended past its CPU limit
  memoryLimit,  // ended past its memory limit, or its allocations failed at the limit
  crashed,      // died by a signal or exited by itself
  stopped,      // ended because the caller asked to stop
  unavailable,  // no helper could be started, or the call could not be sent
};

struct Result {
  Outcome outcome = Outcome::unavailable;
  std::string reply;   // the job's bytes when replied
  std::string reason;  // for the log: "CPU limit of 3 s reached", "killed by signal 11", ...

  bool ok() const { return outcome == Outcome::replied; }
};

// "replied", "CPU limit", ... for log lines.
std::string_view describe(Outcome outcome);

// The reader executable: beside the running program (where the application is installed),
// else the build tree's. Nothing when neither exists.
std::optional<std::filesystem::path> readerExecutable();
// The first of `candidates` that is an executable file.
std::optional<std::filesystem::path> firstExecutable(
    std::span<const std::filesystem::path> candidates);

// A helper left waiting this long for its next call ends by itself; a pool keeps a helper across
// the calls of a run (a card's probes, a proxy run, a day's sync), not for the program's life.
inline constexpr std::chrono::milliseconds kIdleEnd{30'000};

// One running helper. Not thread-safe: one call at a time (Pool shares helpers between threads).
class Process {
 public:
  // Starts `executable` with posix_spawn: only its socket, /dev/null as standard input and
  // output and the caller's standard error are open in it; its environment holds only the
  // sanitizers' options. Returns once the helper is ready for calls; throws Error when it
  // cannot be started. The helper ends by itself when no call comes for `idleEnd`, and at once
  // when its caller's process ends (its socket hangs up), even in the middle of a job.
  explicit Process(const std::filesystem::path& executable,
                   std::chrono::milliseconds idleEnd = kIdleEnd);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Kills and reaps the helper.
  ~Process();

  // Runs one call. After any outcome but replied and jobFailed the helper is gone.
  Result call(const Call& call);
  bool alive() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  // True when the helper has ended since its last call (its idle time passed, or it was killed):
  // its socket hung up. A call on it would fail without the job having run.
  bool hungUp() const;
  // Since the end of its last call (or its start).
  std::chrono::steady_clock::duration idleFor() const;
  // The last call failed because the helper had ended on its idle time before taking it: the job
  // never ran, and the call can be made again on another helper.
  bool endedIdle() const { return m_endedIdle; }
  // Forgets the helper without killing it: for a forked child holding its parent's helpers.
  void abandon();

 private:
  Result finish(Outcome outcome, std::string reason);
  void closeDescriptors();

  pid_t m_pid = -1;
  int m_socket = -1;
  int m_statFd = -1;   // /proc/<pid>/stat, read by the watchdog
  int m_statmFd = -1;  // /proc/<pid>/statm
  pid_t m_owner = -1;
  std::chrono::steady_clock::time_point m_idleSince;
  bool m_endedIdle = false;
};

// Helpers kept alive across calls (a card's probes, a proxy run), so that each call costs a
// message and not a start. Thread-safe: each call takes an idle helper or starts one, and
// gives it back when it is still alive. An idle helper that has ended since (killed from outside,
// or its idle time passed) is reaped and never given a call; one near the end of its idle time is
// ended rather than used, and a call it lost to its idle end is made again on a new helper.
class Pool {
 public:
  // `keepIdle`: how many idle helpers are kept; more are ended after their call. `idleEnd`: how
  // long an idle helper waits for its next call before it ends.
  explicit Pool(std::filesystem::path executable, size_t keepIdle = 4,
                std::chrono::milliseconds idleEnd = kIdleEnd);
  ~Pool();

  Result call(const Call& call);
  // Helpers started so far, for tests and benches.
  size_t started() const;
  // Ends every idle helper.
  void clear();

 private:
  // Ends the idle helpers that hung up or are near their idle end; returns one still fit for a
  // call, if any. Called with m_mutex held; the ended helpers go to `ended`.
  std::unique_ptr<Process> takeIdle(std::vector<std::unique_ptr<Process>>& ended);
  // Keeps a helper still alive for later calls, up to keepIdle of them.
  void giveBack(std::unique_ptr<Process> process);

  std::filesystem::path m_executable;
  size_t m_keepIdle;
  std::chrono::milliseconds m_idleEnd;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<Process>> m_idle;  // guarded by m_mutex
  size_t m_started = 0;                          // guarded by m_mutex
  pid_t m_owner;                                 // guarded by m_mutex
};

// The process's pool of reader helpers (readerExecutable()); its calls are unavailable when the
// executable is missing.
Pool& sharedPool();

// ---- The helper's side --------------------------------------------------------------------

// A job: the request's bytes and the descriptors passed with it in, the reply's bytes out. It
// throws to fail (the message becomes the reason); std::bad_alloc counts as the memory limit.
using Job = std::function<std::string(std::string_view request, std::span<const int> fds)>;

struct JobEntry {
  std::string_view name;
  Job run;
};

// Sends `message` to the caller of the job now running (its Call::onMessage), ahead of the
// reply. Returns false outside a job or when the caller is gone. Called by jobs only.
bool sendMessage(std::string_view message);

// The helper's main loop over the socket on descriptor 3: each request runs the job of its name
// under the request's limits, and its reply is written back. Returns the exit code when the
// parent closes the socket or no request comes within the idle time its parent gave; a thread
// ends the helper at once when the socket hangs up during a job (its parent is gone). Called by a
// helper's main() only.
int serve(std::span<const JobEntry> jobs, int argc, char** argv);

}  // namespace ardentwick::Helper
