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
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/platform/error.h"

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

// What one call may spend. CPU is counted from the call's start; memory from the helper as it
// started (its baseline), never from what earlier jobs left, so a kept helper gives each job the
// same room as a fresh one. The helper sets RLIMIT_CPU and, where the build allows it (not under
// AddressSanitizer, whose reserved address space rules it out), RLIMIT_AS; the parent's watchdog
// reads the helper's CPU time and resident memory every 10 ms and kills it past either, and the
// helper watches its own resident memory as well, so that a caller starved of CPU on a busy machine
// cannot let it run on. A helper that waits (a hung drive, a pipe) spends no CPU and is never ended
// for the wait: there is no wall-clock limit.
struct Limits {
  double cpuSeconds = 3.0;
  std::uint64_t memoryBytes = std::uint64_t{384} << 20;
};

// The largest reply a call takes unless it says otherwise: far above what any job's reply holds
// (a probe's text, a shape, an error's sentence); bulk results go through a memfd among the call's
// descriptors.
inline constexpr std::uint64_t kDefaultReplyCap = std::uint64_t{1} << 20;
// The largest message (Helper::sendMessage) a job may send ahead of its reply.
inline constexpr std::uint64_t kMessageCap = std::uint64_t{64} << 10;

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
  // When set, asked at each look of the watch, after the messages that came before it: the CPU
  // this call may spend by now, in seconds, where that is more than limits.cpuSeconds. A job whose
  // messages tell the work it has delivered (a proxy's pictures) earns its CPU as it goes; the job
  // raises its own limit by the same rule (raiseCpuLimit).
  std::function<double()> cpuAllowance;
  // The largest reply this call takes, in bytes. The reply is read as it arrives, under the same
  // watch as the job; a helper that announces more than this (or a message over kMessageCap), or
  // sends a frame that is not one, is ended at once and the call is `crashed` with a reason
  // saying so ("a reply of 3 GiB, over the call's cap of 1 MiB").
  std::uint64_t replyCap = kDefaultReplyCap;
};

enum class Outcome {
  replied,      // the job ran and gave `reply`
  jobFailed,    // the job threw; `reason` holds its message
  cpuLimit,     // ended past its CPU limit
  memoryLimit,  // ended past its memory limit, or its allocations failed at the limit
  crashed,      // died by a signal, exited by itself, or broke the protocol (a reply over the
                // call's cap, a frame that is not one) and was ended
  stopped,      // ended because the caller asked to stop
  unavailable,  // no helper could be started (see Pool), or the call could not be sent
};

struct Result {
  Outcome outcome = Outcome::unavailable;
  std::string reply;   // the job's bytes when replied
  std::string reason;  // for the log: "CPU limit of 3 s reached", "killed by signal 11", ...

  bool ok() const { return outcome == Outcome::replied; }
};

// "replied", "CPU limit", ... for log lines.
std::string_view describe(Outcome outcome);

// The reader executable: beside the running program (where the application is installed), else,
// only for a program that itself runs from the build tree, the build tree's. Nothing when neither
// exists: an installed program whose reader is missing never runs what lies at the build path.
std::optional<std::filesystem::path> readerExecutable();
// The same choice for `program` (the running program's own path) and the build tree `buildTree`
// whose reader is `buildReader`.
std::optional<std::filesystem::path> readerExecutable(const std::filesystem::path& program,
                                                      const std::filesystem::path& buildTree,
                                                      const std::filesystem::path& buildReader);
// The first of `candidates` that is an executable file.
std::optional<std::filesystem::path> firstExecutable(
    std::span<const std::filesystem::path> candidates);

// A helper left waiting this long for its next call ends by itself; a pool keeps a helper across
// the calls of a run (a card's probes, a proxy run, a day's sync), not for the program's life.
inline constexpr std::chrono::milliseconds kIdleEnd{30'000};
// Starting waits on no drive: a helper not ready this long after its start has failed to start.
inline constexpr std::chrono::milliseconds kReadyWithin{30'000};
// A start that fails as one before it did, begun after that one failed and this long or more
// after it began, shows a lasting fault of the executable (see Pool).
inline constexpr std::chrono::milliseconds kSameFailureApart{3'000};
// A kept helper whose resident memory grew this far past its baseline (what a job left behind
// that malloc_trim could not give back) is ended after its call rather than kept.
inline constexpr std::uint64_t kKeptGrowth = std::uint64_t{32} << 20;

// One running helper. Not thread-safe: one call at a time (Pool shares helpers between threads).
class Process {
 public:
  // Starts `executable` with posix_spawn: only its socket, /dev/null as standard input and
  // output and the caller's standard error are open in it; its environment holds only the
  // sanitizers' options. Returns once the helper is ready for calls; throws Error when it
  // cannot be started: StartError when it cannot be run, ended before it was ready, was not
  // ready within `readyWithin`, or `stopRequested` (polled every 10 ms while it starts) said to
  // stop (StartError::cause tells which), a PosixError when a resource ran short. A helper that
  // did not start is killed and reaped before the throw. The helper ends by itself when no call
  // comes for `idleEnd`, and at once when its caller's process ends (its socket hangs up), even
  // in the middle of a job.
  explicit Process(const std::filesystem::path& executable,
                   std::chrono::milliseconds idleEnd = kIdleEnd,
                   std::chrono::milliseconds readyWithin = kReadyWithin,
                   const std::function<bool()>& stopRequested = {});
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
  // Its resident memory has grown more than kKeptGrowth past what it was when it became ready (or
  // its address space past that and what a job may reserve).
  bool grown() const;
  // Its socket, for a watch on its hang-up; -1 once it is gone.
  int socket() const { return m_socket; }

 private:
  Result finish(Outcome outcome, std::string reason);
  // Kills the helper unless it has ended, reaps it, and gives its wait status (-1 when there was
  // none to reap).
  int reap();
  // Kills the helper unless it has ended, reaps it, and tells how it ended.
  Result ended(const Call& call);
  void closeDescriptors();

  pid_t m_pid = -1;
  int m_socket = -1;
  int m_statFd = -1;   // /proc/<pid>/stat, read by the watchdog
  int m_statmFd = -1;  // /proc/<pid>/statm
  pid_t m_owner = -1;
  std::chrono::steady_clock::time_point m_idleSince;
  bool m_endedIdle = false;
  // Its resident memory and address space when it became ready: the memory limits count from
  // here.
  std::uint64_t m_baselineResident = 0;
  std::uint64_t m_baselineAddressSpace = 0;
};

// Thrown by Process's constructor when the helper did not start.
class StartError : public Error {
 public:
  enum class Cause {
    refused,  // the executable cannot be run at all: missing, not executable, not a program
    failed,   // it ran and ended before it was ready, or was not ready in time, of itself
    outside,  // killed (SIGKILL: the out-of-memory killer, a kill) or found stopped (SIGSTOP)
              // before it was ready: done to it from outside
    stopped,  // the caller asked to stop while it started
  };
  StartError(Cause cause, const std::string& what) : Error(what), m_cause(cause) {}
  Cause cause() const { return m_cause; }

 private:
  Cause m_cause;
};

// Helpers kept alive across calls (a card's probes, a proxy run), so that each call costs a
// message and not a start. Thread-safe: each call takes an idle helper or starts one, and
// gives it back when it is still alive and has not grown past its baseline (kKeptGrowth). An
// idle helper that ends (killed from outside, or its idle time passed) is reaped by the pool's
// watch thread as it ends and never given a call; one near the end of its idle time is ended
// rather than used, and a call it lost to its idle end is made again on a new helper.
//
// A pool remembers an executable that cannot be made to run as a helper: one that cannot be run
// at all (missing, not executable, not a program), or whose start fails of itself (ends before it
// is ready, is not ready in time) and fails the same way on a start begun after that failure and
// at least `sameFailureApart` after the first began. Every later call is then `unavailable` at
// once, with the same reason, until the file at that path is replaced (a reinstall). Whoever
// tells the user about it watches for it (watchBroken). A start that fails once, or is killed or
// stopped from outside before it is ready however often, fails its call only (`unavailable`), and
// the next call starts a fresh helper; a caller's stop during a start makes its call `stopped`.
class Pool {
 public:
  // `keepIdle`: how many idle helpers are kept; more are ended after their call. `idleEnd`: how
  // long an idle helper waits for its next call before it ends. `readyWithin`: how long a start
  // may take before it has failed. `sameFailureApart`: how far apart two starts that fail alike
  // must begin for the executable to count as broken.
  explicit Pool(std::filesystem::path executable, size_t keepIdle = 4,
                std::chrono::milliseconds idleEnd = kIdleEnd,
                std::chrono::milliseconds readyWithin = kReadyWithin,
                std::chrono::milliseconds sameFailureApart = kSameFailureApart);
  ~Pool();

  Result call(const Call& call);
  // Helpers started so far, for tests and benches.
  size_t started() const;
  // Ends every idle helper.
  void clear();
  // Why the executable cannot run as a helper, once a start found it so; nothing while it can
  // (or has not been tried).
  std::optional<std::string> brokenReason() const;

  // Ends its watch when destroyed, waiting for a callback in progress to return.
  class Watch {
   public:
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    friend class Pool;
    Watch(Pool& pool, size_t id) : m_pool(pool), m_id(id) {}
    Pool& m_pool;
    size_t m_id;
  };
  // Calls `found` with the reason each time the pool finds its executable broken (once for each
  // time it is found so: later calls that fail at once for the same reason call nothing), on the
  // thread of the call that found it and with no lock of the pool held; at once on this thread
  // when it is already known broken.
  [[nodiscard]] std::unique_ptr<Watch> watchBroken(
      std::function<void(const std::string& reason)> found);

 private:
  struct Broken;
  struct FailedOnce;
  // Ends the idle helpers that hung up or are near their idle end; returns one still fit for a
  // call, if any. Called with m_mutex held; the ended helpers go to `ended`.
  std::unique_ptr<Process> takeIdle(std::vector<std::unique_ptr<Process>>& ended);
  // Keeps a helper still alive and not grown for later calls, up to keepIdle of them.
  void giveBack(std::unique_ptr<Process> process);
  // Starts a helper, or says in `failure` why none started.
  std::unique_ptr<Process> start(Result& failure, const std::function<bool()>& stopRequested);
  // Reaps idle helpers as they end; runs on m_reaper.
  void reap();
  void wakeReaper();
  void unwatch(size_t id);

  std::filesystem::path m_executable;
  size_t m_keepIdle;
  std::chrono::milliseconds m_idleEnd;
  std::chrono::milliseconds m_readyWithin;
  std::chrono::milliseconds m_sameFailureApart;
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<Process>> m_idle;  // guarded by m_mutex
  size_t m_started = 0;                          // guarded by m_mutex
  pid_t m_owner;                                 // guarded by m_mutex
  std::unique_ptr<Broken> m_broken;              // guarded by m_mutex
  // The first of a run of starts that failed alike of themselves, not yet found lasting.
  std::unique_ptr<FailedOnce> m_failedOnce;  // guarded by m_mutex
  // The watch thread that reaps idle helpers as they end, started with the first one kept; it
  // sleeps in poll() on their sockets and on m_wake.
  std::thread m_reaper;      // guarded by m_mutex
  int m_wake[2] = {-1, -1};  // a pipe: a byte wakes the reaper to look at m_idle again
  bool m_stopping = false;   // guarded by m_mutex

  // Who is told of a broken executable. m_watchMutex is held while a callback runs, so that a
  // Watch's end waits for it; m_mutex is never held with it.
  std::mutex m_watchMutex;
  std::vector<std::pair<size_t, std::function<void(const std::string&)>>> m_watches;
  size_t m_nextWatch = 0;
};

// The process's pool of reader helpers (readerExecutable()); its calls are unavailable when the
// executable is missing or broken.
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

// Raises the CPU limit of the job now running to `seconds` counted from the job's start (never
// lowers it), for a job whose caller allows CPU for the work it reports (Call::cpuAllowance).
// Returns false outside a job. Called by jobs only.
bool raiseCpuLimit(double seconds);

// The helper's main loop over the socket on descriptor 3: each request runs the job of its name
// under the request's limits, and its reply is written back. Returns the exit code when the
// parent closes the socket or no request comes within the idle time its parent gave; a thread
// ends the helper at once when the socket hangs up during a job (its parent is gone). Called by a
// helper's main() only.
int serve(std::span<const JobEntry> jobs, int argc, char** argv);

}  // namespace ardentwick::Helper
