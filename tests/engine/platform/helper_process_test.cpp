#include "engine/platform/helper_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/build_paths.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Helper::Call;
using Helper::Outcome;
using Helper::Result;

fs::path testHelper() { return testing::buildRoot() / "helpers" / "ardentwick-test-helper"; }

Call job(std::string name, std::string request = {}) {
  Call call;
  call.job = std::move(name);
  call.request = std::move(request);
  return call;
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0; }

// The count of a process's threads not yet released, from /proc/<pid>/status.
int threads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// The state letter of /proc/<pid>/stat ('Z' for a helper that ended and is not yet reaped), or
// '?' once it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '?';
  const size_t end = line.rfind(')');
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

// True once `pid` is gone from the process table (reaped), within `time`.
bool reapedWithin(pid_t pid, std::chrono::steady_clock::duration time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  while (processState(pid) != '?' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return processState(pid) == '?';
}

// A "VmRSS:" or "VmHWM:" line of /proc/<pid>/status in bytes, 0 once it is gone.
std::uint64_t statusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtoull(line.c_str() + field.size(), nullptr, 10) << 10;
  }
  return 0;
}

// This process's open descriptors, from /proc/self/fd.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A stand-in whose starts a test shapes: a link to the test helper in a folder of its own. Each
// token left beside it makes one start write its pid and stop itself before it is ready (see
// shapeTheStart in helper_jobs_for_tests.cpp).
class ShapedStandIn {
 public:
  explicit ShapedStandIn(const std::string& name)
      : m_folder(fs::temp_directory_path() / ("shaped-" + name + "-" + std::to_string(::getpid()))),
        m_program(m_folder / "ardentwick-reader") {
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    fs::create_symlink(testHelper(), m_program);
  }
  ShapedStandIn(const ShapedStandIn&) = delete;
  ShapedStandIn& operator=(const ShapedStandIn&) = delete;
  ~ShapedStandIn() { fs::remove_all(m_folder); }

  const fs::path& program() const { return m_program; }
  // Starts `first` to `last` (counted from 1) stop before they are ready.
  void stopStarts(int first, int last) const {
    for (int token = first; token <= last; ++token) {
      std::ofstream(m_program.string() + ".stop-start." + std::to_string(token));
    }
  }
  // The pid of the start that took `token`, once it has stopped itself; -1 when none did within
  // `time`.
  pid_t stopped(int token, std::chrono::steady_clock::duration time) const {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream written(m_program.string() + ".pid." + std::to_string(token));
      pid_t pid = -1;
      if (written >> pid && processState(pid) == 'T') return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  fs::path m_folder;
  fs::path m_program;
};

// This process's resident memory in bytes.
std::uint64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST(HelperProcess, AJobRepliesWithItsBytes_AndGetsTheDescriptorsPassed) {
  Helper::Process helper(testHelper());
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  Call call = job("echo", std::string("request\0bytes", 13));
  call.fds = {pipeEnds[0], pipeEnds[1]};
  Result result = helper.call(call);
  EXPECT_EQ(result.outcome, Outcome::replied) << result.reason;
  EXPECT_EQ(result.reply, std::string("request\0bytes fds=2", 19));
  // A large request and reply cross the socket whole when the call takes a reply that large;
  // the same helper answers again.
  const std::string large(3 << 20, 'x');
  Call largeCall = job("echo", large);
  largeCall.replyCap = 4 << 20;
  result = helper.call(largeCall);
  EXPECT_EQ(result.reply, large + " fds=0");

  // A reply over the call's own cap ends the helper: the caller takes no more than it said.
  Call capped = job("echo", std::string(100, 'y'));
  capped.replyCap = 64;
  result = helper.call(capped);
  EXPECT_EQ(result.outcome, Outcome::crashed);
  EXPECT_EQ(result.reason, "a reply of 106 bytes, over the call's cap of 64 bytes");
  EXPECT_FALSE(helper.alive());
  Helper::Process next(testHelper());
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  // A job that throws fails the call with its message and leaves the helper running.
  result = next.call(job("fail"));
  EXPECT_EQ(result.outcome, Outcome::jobFailed);
  EXPECT_EQ(result.reason, "the job refused its request");
  result = next.call(job("no such job"));
  EXPECT_EQ(result.outcome, Outcome::jobFailed);
  EXPECT_TRUE(next.alive());
  EXPECT_EQ(next.call(job("echo", "again")).reply, "again fds=0");
}

// Each way a helper is ended gives its outcome and a reason for the log, and leaves no helper
// behind; none of them takes the wall clock's time.
TEST(HelperProcess, AHelperPastItsLimitsOrCrashingIsEndedWithTheReason) {
  struct Case {
    const char* name;
    Call call;
    Outcome outcome;
    const char* reason;
  };
  Call spin = job("spin");
  spin.limits.cpuSeconds = 0.3;
  Call allocate = job("allocate", "1024");
  allocate.limits.memoryBytes = std::uint64_t{64} << 20;
  // A job that earns more CPU by the work its message reports, and then spins past it.
  bool reported = false;
  Call earning = job("message-then-spin");
  earning.limits.cpuSeconds = 0.2;
  earning.onMessage = [&reported](std::string_view message) { reported = message == "started"; };
  earning.cpuAllowance = [&reported] { return reported ? 0.6 : 0.0; };
  const Case cases[] = {
      {"spins past 0.3 s of CPU", spin, Outcome::cpuLimit, "CPU limit of 0.3 s reached"},
      {"spins past the 0.6 s its work earned", earning, Outcome::cpuLimit,
       "CPU limit of 0.6 s reached"},
      {"allocates 1 GiB against 64 MiB", allocate, Outcome::memoryLimit,
       "memory limit of 64 MiB reached"},
      {"aborts", job("crash"), Outcome::crashed, "killed by signal 6 (Aborted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Helper::Process helper(testHelper());
    const pid_t pid = helper.pid();
    const auto start = std::chrono::steady_clock::now();
    const Result result = helper.call(c.call);
    EXPECT_EQ(result.outcome, c.outcome)
        << Helper::describe(result.outcome) << ": " << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_FALSE(helper.alive());
    EXPECT_FALSE(running(pid));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// A job blocked on a descriptor spends no CPU: the watchdog leaves it waiting however small its
// CPU budget, and only the caller's stop ends it.
TEST(HelperProcess, AWaitingHelperIsNotAWorkingOne_StopEndsIt) {
  Helper::Process helper(testHelper());
  const pid_t pid = helper.pid();
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  Call call = job("read-fd");
  call.fds = {pipeEnds[0]};
  call.limits.cpuSeconds = 0.05;
  std::atomic<bool> stop = false;
  call.stopRequested = [&] { return stop.load(); };
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
  });
  const Result result = helper.call(call);
  stopper.join();
  EXPECT_EQ(result.outcome, Outcome::stopped) << result.reason;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(running(pid));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  // The same wait ends normally once the test writes and closes its end.
  Helper::Process reader(testHelper());
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  call = job("read-fd");
  call.fds = {pipeEnds[0]};
  call.limits.cpuSeconds = 0.05;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(::write(pipeEnds[1], "late", 4), 4);
    ::close(pipeEnds[1]);
  });
  const Result late = reader.call(call);
  writer.join();
  ::close(pipeEnds[0]);
  EXPECT_EQ(late.outcome, Outcome::replied) << late.reason;
  EXPECT_EQ(late.reply, "late");
}

// A job's interim messages reach the caller in order while the call runs, the reply still comes
// after them, and a call that takes none loses nothing by it.
TEST(HelperProcess, AJobsMessagesReachTheCallerWhileItRuns) {
  Helper::Process helper(testHelper());
  std::vector<std::string> messages;
  Call call = job("count", "2000");
  call.onMessage = [&](std::string_view message) { messages.emplace_back(message); };
  Result result = helper.call(call);
  ASSERT_EQ(result.outcome, Outcome::replied) << result.reason;
  EXPECT_EQ(result.reply, "sent 2000");
  ASSERT_EQ(messages.size(), 2000u);
  for (size_t index = 0; index < messages.size(); ++index) {
    ASSERT_EQ(messages[index], std::to_string(index + 1));
  }

  // Without a receiver the messages are read and dropped, and the helper stays usable.
  result = helper.call(job("count", "50"));
  EXPECT_EQ(result.reply, "sent 50");
  EXPECT_EQ(helper.call(job("echo", "after")).reply, "after fds=0");

  // A message comes while the job works; the limits still end the job after it.
  messages.clear();
  call = job("message-then-spin");
  call.limits.cpuSeconds = 0.3;
  call.onMessage = [&](std::string_view message) { messages.emplace_back(message); };
  result = helper.call(call);
  EXPECT_EQ(result.outcome, Outcome::cpuLimit) << result.reason;
  EXPECT_EQ(messages, std::vector<std::string>{"started"});

  // Outside a helper's job there is nobody to send to.
  EXPECT_FALSE(Helper::sendMessage("nobody"));
}

TEST(HelperProcess, APoolKeepsOneHelperForARunOfCalls_AndReplacesAKilledOne) {
  Helper::Pool pool(testHelper());
  const std::string first = pool.call(job("pid")).reply;
  for (int index = 0; index < 20; ++index) EXPECT_EQ(pool.call(job("pid")).reply, first);
  EXPECT_EQ(pool.started(), 1u);

  // Killed from outside between calls: the next call is not lost to the dead helper (a file
  // reported unreadable for it) but made on a new one, and the dead one is reaped.
  // (Its main thread turns zombie before its other thread has let go of the socket: the wait is
  // for the last thread.)
  ::kill(std::stoi(first), SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (processState(std::stoi(first)) != '?' &&
         !(processState(std::stoi(first)) == 'Z' && threads(std::stoi(first)) == 1) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Result next = pool.call(job("pid"));
  ASSERT_TRUE(next.ok()) << next.reason;
  EXPECT_NE(next.reply, first);
  EXPECT_FALSE(running(std::stoi(first)));

  // Ended by its limit: replaced as well.
  Call spin = job("spin");
  spin.limits.cpuSeconds = 0.1;
  EXPECT_EQ(pool.call(spin).outcome, Outcome::cpuLimit);
  const Result after = pool.call(job("pid"));
  ASSERT_TRUE(after.ok()) << after.reason;
  EXPECT_NE(after.reply, next.reply);
  EXPECT_EQ(pool.started(), 3u);

  // Calls from several threads at once each get a helper of their own.
  std::vector<std::thread> threads;
  std::atomic<int> replied = 0;
  for (int index = 0; index < 6; ++index) {
    threads.emplace_back([&] {
      for (int call = 0; call < 10; ++call) replied += pool.call(job("echo", "x")).ok() ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(replied, 60);
  EXPECT_LE(pool.started(), 3u + 6u);
}

// Helpers live for a run of calls, not for the program's life: one left idle past its idle time
// ends by itself, and the pool's next call gets a new helper instead of failing on the old one.
TEST(HelperProcess, AnIdleHelperEndsByItself_AndThePoolsNextCallGetsANewOne) {
  const auto idleEnd = std::chrono::milliseconds(400);
  Helper::Pool pool(testHelper(), 4, idleEnd);
  const size_t descriptorsBefore = openDescriptors();
  const Result first = pool.call(job("pid"));
  ASSERT_TRUE(first.ok()) << first.reason;
  // Calls closer together than the idle time keep the same helper.
  for (int index = 0; index < 3; ++index) {
    std::this_thread::sleep_for(idleEnd / 4);
    EXPECT_EQ(pool.call(job("pid")).reply, first.reply);
  }
  // It is reaped as it ends, not at the pool's next call: no zombie holds its descriptors.
  const pid_t pid = std::stoi(first.reply);
  EXPECT_TRUE(reapedWithin(pid, std::chrono::seconds(10))) << "the idle helper was not reaped";
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  const Result next = pool.call(job("pid"));
  ASSERT_TRUE(next.ok()) << next.reason;
  EXPECT_NE(next.reply, first.reply);
  EXPECT_EQ(pool.started(), 2u);

  // Killed while idle: reaped the same way.
  ASSERT_EQ(::kill(std::stoi(next.reply), SIGKILL), 0);
  EXPECT_TRUE(reapedWithin(std::stoi(next.reply), std::chrono::seconds(10)))
      << "the killed helper was not reaped";
  EXPECT_EQ(openDescriptors(), descriptorsBefore);

  // A helper whose idle time passed before the call reached it: the call is not made on it, or
  // made again, and is never reported as the job's failure.
  Helper::Process helper(testHelper(), std::chrono::milliseconds(100));
  EXPECT_FALSE(helper.hungUp());
  const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!helper.hungUp() && std::chrono::steady_clock::now() < ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(helper.hungUp());
  const Result late = helper.call(job("pid"));
  EXPECT_EQ(late.outcome, Outcome::unavailable) << late.reason;
  EXPECT_TRUE(helper.endedIdle());
}

// A helper is where a hostile file's decoder runs: what it sends is not believed. A reply or
// message that announces more than the call takes ends the helper at once, without the caller
// setting aside what it announced; a frame that is not one does too; and a helper that sends part
// of a frame and waits is watched like any other, so that the caller's stop ends it.
TEST(HelperProcess, AHelperThatLiesAboutItsReplyCannotHoldOrSwellItsCaller) {
  struct Case {
    const char* name;
    const char* request;
    bool stop;  // the caller asks to stop 300 ms into the call
    Outcome outcome;
    const char* reason;
  };
  const Case cases[] = {
      {"a reply that claims 3 GiB and sends 3 bytes", "0 0 3221225472 3", false, Outcome::crashed,
       "a reply of 3072 MiB, over the call's cap of 1 MiB"},
      {"a message that claims 3 GiB", "0 4 3221225472 3", false, Outcome::crashed,
       "a message of 3072 MiB, over the cap of 64 KiB"},
      {"a frame that is not a reply", "1 0 3 3", false, Outcome::crashed,
       "a frame that is not a reply"},
      {"a reply of an unknown status", "0 9 3 3", false, Outcome::crashed,
       "a frame that is not a reply"},
      {"a reply under the cap that stops after 3 bytes", "0 0 524288 3", true, Outcome::stopped,
       "stopped by the caller"},
      {"a message under its cap that stops after 3 bytes", "0 4 60000 3", true, Outcome::stopped,
       "stopped by the caller"},
      {"three bytes of a header", "half", true, Outcome::stopped, "stopped by the caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Helper::Process helper(testHelper());
    const pid_t pid = helper.pid();
    Call call = job("lie", c.request);
    call.limits.cpuSeconds = 60;
    const auto start = std::chrono::steady_clock::now();
    call.stopRequested = [&] {
      return c.stop && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
    };
    const std::uint64_t residentBefore = residentBytes();
    std::atomic<std::uint64_t> residentPeak = residentBefore;
    std::atomic<bool> returned = false;
    Result result;
    std::thread caller([&] {
      result = helper.call(call);
      returned = true;
    });
    // The call must be over well within this; past it the test ends the helper itself so that
    // the call returns.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned && std::chrono::steady_clock::now() < bound) {
      residentPeak = std::max<std::uint64_t>(residentPeak, residentBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool inTime = returned;
    if (!inTime) ::kill(pid, SIGKILL);
    caller.join();
    EXPECT_TRUE(inTime) << "the call did not return";
    EXPECT_EQ(result.outcome, c.outcome)
        << Helper::describe(result.outcome) << ": " << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_LT(residentPeak - residentBefore, std::uint64_t{64} << 20)
        << "the caller set memory aside for the helper's claim";
    EXPECT_FALSE(running(pid));
    EXPECT_FALSE(helper.alive());
  }
}

// Memory limits count from the helper as it started, not from what an earlier job left: a job
// that may take 256 MiB and takes 600 is stopped in a kept helper whose heap a large job left
// grown, as in a fresh one.
TEST(HelperProcess, AKeptHelpersLimitsDoNotDependOnTheJobsBefore) {
  Call fragment = job("fragment", "700");
  fragment.limits = {.cpuSeconds = 60, .memoryBytes = std::uint64_t{1} << 30};
  Call large = job("allocate-on-heap", "600");
  large.limits = {.cpuSeconds = 60, .memoryBytes = std::uint64_t{256} << 20};
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "a fresh helper" : "after a job that left the heap grown");
    Helper::Process helper(testHelper());
    if (!fresh) {
      ASSERT_EQ(helper.call(fragment).outcome, Outcome::replied);
    }
    const Result result = helper.call(large);
    EXPECT_EQ(result.outcome, Outcome::memoryLimit)
        << Helper::describe(result.outcome) << ": " << result.reason;
  }
}

// The helper's memory is bounded by the helper too: a caller whose watch does not get to run (a
// machine too busy to schedule it) does not let a job run on past its limit. The job allocates
// 1 GiB against 64 MiB while the caller's first look takes until the helper has ended; the
// helper's peak resident memory stays within the limit and the step of its own watch.
TEST(HelperProcess, AHelperPastItsMemoryLimitEndsEvenWhenItsCallersWatchIsStarved) {
  Helper::Process helper(testHelper());
  const pid_t pid = helper.pid();
  const std::uint64_t startResident = statusBytes(pid, "VmRSS:");
  Call call = job("allocate", "1024");
  const std::uint64_t limit = std::uint64_t{64} << 20;
  call.limits = {.cpuSeconds = 60, .memoryBytes = limit};
  bool starved = false;
  std::uint64_t peak = 0;
  call.stopRequested = [&] {
    if (starved) return false;
    starved = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (processState(pid) != 'Z' && processState(pid) != '?' &&
           std::chrono::steady_clock::now() < deadline) {
      peak = std::max(peak, statusBytes(pid, "VmHWM:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  const Result result = helper.call(call);
  EXPECT_EQ(result.outcome, Outcome::memoryLimit)
      << Helper::describe(result.outcome) << ": " << result.reason;
  EXPECT_EQ(result.reason, "memory limit of 64 MiB reached");
  // What the helper's watch allows past the limit in one step, with room for a loaded machine.
  const std::uint64_t step = std::uint64_t{128} << 20;
  EXPECT_LE(peak, startResident + limit + step)
      << "the helper reached " << (peak >> 20) << " MiB from " << (startResident >> 20) << " MiB";
}

// A program started with its standard input and output closed gets its first descriptors there:
// the helper's socket must not be one of them.
TEST(HelperProcess, AProgramStartedWithoutStandardInputAndOutputStillStartsItsHelper) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(report[0]);
    ::close(0);
    ::close(1);
    std::string said;
    try {
      Helper::Process helper(testHelper());
      said = helper.call(job("echo", "closed")).reply;
    } catch (const std::exception& error) {
      said = std::string("threw: ") + error.what();
    }
    const bool written =
        ::write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(report[1]);
  std::string said;
  char buffer[256];
  ssize_t done = 0;
  while ((done = ::read(report[0], buffer, sizeof buffer)) > 0) {
    said.append(buffer, static_cast<size_t>(done));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  EXPECT_EQ(said, "closed fds=0");
}

// No helper outlives the program that started it, whether the program quits or is killed, and
// whether the helper is idle or in the middle of a job that waits (on a drive, a pipe).
TEST(HelperProcess, AHelperEndsWithTheProgramThatStartedIt_EvenInTheMiddleOfAJob) {
  // The helpers of the programs below are the grandchildren of this test: once their parent is
  // gone they become its children, so that it can see them end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const bool inAJob : {false, true}) {
    SCOPED_TRACE(inAJob ? "killed while its helper waits in a job" : "quits with its helper idle");
    int report[2];
    int wait[2];  // never written: the job reading it waits until this test closes it
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(wait, O_CLOEXEC), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      Helper::Process helper(testHelper());
      const pid_t helperPid = helper.pid();
      if (::write(report[1], &helperPid, sizeof helperPid) != sizeof helperPid) ::_exit(1);
      if (!inAJob) ::_exit(0);  // quits without ending its helper, as a crash would
      Call call = job("read-fd");
      call.fds = {wait[0]};
      helper.call(call);
      ::_exit(1);
    }
    ::close(report[1]);
    pid_t helperPid = -1;
    ASSERT_EQ(::read(report[0], &helperPid, sizeof helperPid),
              static_cast<ssize_t>(sizeof helperPid));
    ::close(report[0]);
    if (inAJob) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(program, SIGKILL);
    }
    ASSERT_EQ(::waitpid(program, nullptr, 0), program);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t reaped = 0;
    while ((reaped = ::waitpid(helperPid, nullptr, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reaped, helperPid) << "the helper outlived its program";
    if (reaped != helperPid) {
      ::kill(helperPid, SIGKILL);
      ::waitpid(helperPid, nullptr, 0);
    }
    ::close(wait[0]);
    ::close(wait[1]);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The application finds its helper beside itself where it is installed, else in the build tree;
// a file of that name that cannot be run is passed over.
// The build tree's reader is only for the build tree's own programs: an installed program whose
// reader is missing gets none, whatever lies at the path the build used.
TEST(HelperProcess, OnlyAProgramOfTheBuildTreeUsesTheBuildTreesReader) {
  const fs::path root = fs::temp_directory_path() / ("reader-place-" + std::to_string(::getpid()));
  const fs::path build = root / "build";
  const fs::path built = build / "helpers" / "ardentwick-reader";
  fs::create_directories(built.parent_path());
  fs::create_directories(root / "prefix" / "bin");
  fs::create_directories(root / "build-other" / "app");
  std::ofstream(built) << "#!/bin/sh\n";
  ::chmod(built.c_str(), 0755);
  struct Case {
    const char* name;
    fs::path program;
    std::optional<fs::path> reader;
  };
  const Case cases[] = {
      {"a program of the build tree", build / "app" / "ardentwick", built},
      {"the build tree's tests", build / "tests" / "engine_sources_tests", built},
      {"an installed program without its reader", root / "prefix" / "bin" / "ardentwick",
       std::nullopt},
      {"a folder whose name starts like the build tree's", root / "build-other" / "app" / "x",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Helper::readerExecutable(c.program, build, built), c.reader);
  }
  // Beside the program comes first, installed or not.
  const fs::path installed = root / "prefix" / "bin" / "ardentwick-reader";
  std::ofstream(installed) << "#!/bin/sh\n";
  ::chmod(installed.c_str(), 0755);
  EXPECT_EQ(Helper::readerExecutable(root / "prefix" / "bin" / "ardentwick", build, built),
            installed);
  fs::remove_all(root);
}

TEST(HelperProcess, TheReaderIsTheFirstExecutableOfItsPlaces) {
  const fs::path root = fs::temp_directory_path() / ("helper-lookup-" + std::to_string(::getpid()));
  fs::create_directories(root / "bin");
  fs::create_directories(root / "build" / "helpers");
  const fs::path installed = root / "bin" / "ardentwick-reader";
  const fs::path built = root / "build" / "helpers" / "ardentwick-reader";
  std::ofstream(built) << "#!/bin/sh\n";
  ::chmod(built.c_str(), 0755);
  const std::vector<fs::path> places = {installed, built};
  EXPECT_EQ(Helper::firstExecutable(places), built);  // none installed
  std::ofstream(installed) << "#!/bin/sh\n";
  ::chmod(installed.c_str(), 0644);
  EXPECT_EQ(Helper::firstExecutable(places), built);  // installed without its execute bit
  ::chmod(installed.c_str(), 0755);
  EXPECT_EQ(Helper::firstExecutable(places), installed);
  fs::remove(built);
  fs::remove(installed);
  fs::create_directory(installed);  // a folder of that name
  EXPECT_EQ(Helper::firstExecutable(places), std::nullopt);
  fs::remove_all(root);
}

// How long apart, by the pool's measure, the tests below make two starts that fail alike: a
// lasting fault shows as the same failure on starts this far apart.
constexpr auto kApart = std::chrono::milliseconds(300);
// The wait for ready the tests below give a start that may not be ready: the sanitized stand-in
// takes seconds to start on a busy machine (3.3 s at a load of 43), and its start must not fail
// for that.
constexpr auto kReadyInTests = std::chrono::milliseconds(8000);

Helper::Pool shapedPool(const fs::path& program, std::chrono::milliseconds readyWithin) {
  return Helper::Pool(program, 4, Helper::kIdleEnd, readyWithin, kApart);
}

// A start that fails for a passing cause fails its call only: a helper stopped from outside past
// the wait for ready (SIGSTOP, a machine paging hard), or killed before it is ready (the
// out-of-memory killer). Each is reaped with the call (no zombie, no descriptor kept), the reader
// is not taken for broken however often the same happens, nobody is told to reinstall, and the
// next call starts a fresh helper.
TEST(HelperProcess, AStartThatFailsForAPassingCauseFailsThatCallOnly) {
  struct Case {
    const char* name;
    bool kill;           // killed once it has stopped; else left stopped past the wait
    const char* reason;  // in the reason of the call whose start failed
  };
  const Case cases[] = {
      {"stopped past the wait for ready", false, "not ready within 8 s (it was stopped)"},
      {"killed before it is ready", true, "ended before it was ready (killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapedStandIn standIn(c.kill ? "killed" : "stopped");
    const size_t descriptorsBefore = openDescriptors();
    {
      Helper::Pool pool = shapedPool(standIn.program(), kReadyInTests);
      std::vector<std::string> told;
      std::mutex toldMutex;
      auto watch = pool.watchBroken([&](const std::string& reason) {
        std::lock_guard lock(toldMutex);
        told.push_back(reason);
      });
      // Twice, the second start well apart from the first: the same passing fault again is not
      // a lasting one.
      standIn.stopStarts(1, 2);
      for (int token = 1; token <= 2; ++token) {
        SCOPED_TRACE("start " + std::to_string(token));
        if (token == 2) std::this_thread::sleep_for(2 * kApart);
        pid_t pid = -1;
        std::thread outside([&] {
          pid = standIn.stopped(token, kReadyInTests);
          if (c.kill && pid > 0) ::kill(pid, SIGKILL);
        });
        const Result failed = pool.call(job("echo"));
        outside.join();
        ASSERT_GT(pid, 0) << "no start took the token";
        EXPECT_EQ(failed.outcome, Outcome::unavailable) << failed.reason;
        EXPECT_NE(failed.reason.find(c.reason), std::string::npos) << failed.reason;
        EXPECT_EQ(processState(pid), '?') << "the failed start was not reaped";
        EXPECT_EQ(pool.brokenReason(), std::nullopt);
        if (pool.brokenReason()) break;
      }
      const Result fresh = pool.call(job("echo", "fresh"));
      EXPECT_EQ(fresh.outcome, Outcome::replied) << fresh.reason;
      EXPECT_EQ(fresh.reply, "fresh fds=0");
      EXPECT_EQ(pool.started(), 1u);
      std::lock_guard lock(toldMutex);
      EXPECT_TRUE(told.empty()) << told.front();
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
  }
}

// Kills during the start on a loaded machine: several calls start helpers at once while every
// core is busy, and each start is killed before it is ready, twice over with the rounds apart.
// Each call fails alone; the reader is not taken for broken, and once the kills stop the next
// call is answered.
TEST(HelperProcess, StartsKilledOnABusyMachineFailTheirCallsOnly) {
  ShapedStandIn standIn("load");
  const size_t descriptorsBefore = openDescriptors();
  std::atomic<bool> loaded = true;
  std::vector<std::thread> load;
  for (unsigned index = 0; index < std::max(2U, std::thread::hardware_concurrency() / 2); ++index) {
    load.emplace_back([&] {
      volatile unsigned long spins = 0;
      while (loaded) spins = spins + 1;
    });
  }
  {
    Helper::Pool pool = shapedPool(standIn.program(), Helper::kReadyWithin);
    std::atomic<int> told = 0;
    auto watch = pool.watchBroken([&](const std::string&) { ++told; });
    constexpr int kCalls = 3;
    for (int round = 0; round < 2 && !pool.brokenReason(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round + 1));
      if (round == 1) std::this_thread::sleep_for(2 * kApart);
      const int first = round * kCalls + 1;
      standIn.stopStarts(first, first + kCalls - 1);
      std::vector<Result> results(kCalls);
      std::vector<std::thread> callers;
      for (int index = 0; index < kCalls; ++index) {
        callers.emplace_back([&, index] { results[index] = pool.call(job("echo")); });
      }
      std::vector<pid_t> killed;
      for (int token = first; token < first + kCalls; ++token) {
        const pid_t pid = standIn.stopped(token, std::chrono::seconds(20));
        if (pid > 0) ::kill(pid, SIGKILL);
        killed.push_back(pid);
      }
      for (std::thread& caller : callers) caller.join();
      for (const Result& result : results) {
        EXPECT_EQ(result.outcome, Outcome::unavailable) << result.reason;
        EXPECT_NE(result.reason.find("killed by signal 9"), std::string::npos) << result.reason;
      }
      for (const pid_t pid : killed) {
        EXPECT_GT(pid, 0) << "a start did not take its token";
        if (pid > 0) {
          EXPECT_EQ(processState(pid), '?') << "a killed start was not reaped";
        }
      }
      EXPECT_EQ(pool.brokenReason(), std::nullopt);
    }
    loaded = false;
    for (std::thread& thread : load) thread.join();
    const Result after = pool.call(job("echo", "after"));
    EXPECT_EQ(after.outcome, Outcome::replied) << after.reason;
    EXPECT_EQ(told, 0);
  }
  loaded = false;
  for (std::thread& thread : load) {
    if (thread.joinable()) thread.join();
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// The caller's stop is looked at while the first helper starts, as in every other wait: a start
// that is not ready (here stopped, with the whole 30 s wait before it) ends as soon as the caller
// stops, the helper is reaped, and a stop is no fault of the reader's.
TEST(HelperProcess, StopDuringTheFirstStartEndsItAtOnce) {
  ShapedStandIn standIn("stop");
  standIn.stopStarts(1, 1);
  Helper::Pool pool(standIn.program());
  Call call = job("echo");
  std::atomic<bool> stop = false;
  call.stopRequested = [&] { return stop.load(); };
  pid_t pid = -1;
  std::chrono::steady_clock::time_point stoppedAt;
  std::thread stopper([&] {
    pid = standIn.stopped(1, std::chrono::seconds(20));
    stoppedAt = std::chrono::steady_clock::now();
    stop = true;
  });
  const Result stopped = pool.call(call);
  const auto took = std::chrono::steady_clock::now() - stoppedAt;
  stopper.join();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(stopped.outcome, Outcome::stopped) << stopped.reason;
  EXPECT_EQ(stopped.reason, "stopped by the caller");
  // From the stop: far less than the rest of the wait for ready, however busy the machine.
  EXPECT_LT(took, Helper::kReadyWithin / 6);
  EXPECT_EQ(processState(pid), '?') << "the stopped start was not reaped";
  EXPECT_EQ(pool.brokenReason(), std::nullopt);
  stop = false;
  const Result next = pool.call(call);
  EXPECT_EQ(next.outcome, Outcome::replied) << next.reason;
}

// A reader that cannot run as a helper is found so once: at its first start when it cannot be run
// at all (missing, not executable), at the second when its start fails of itself (ends at once,
// never ready) and fails alike on a start well apart from the first. From then every later call
// fails at once without a new start or wait, whoever watches is told once with the reason, and a
// reader put in its place (a reinstall) is used again.
TEST(HelperProcess, AReaderThatCannotStartFailsEveryLaterCallAtOnce_AndIsReportedOnce) {
  const fs::path root = fs::temp_directory_path() / ("broken-reader-" + std::to_string(::getpid()));
  fs::create_directories(root);
  const auto script = [&](const char* name, const std::string& text, mode_t mode) {
    const fs::path path = root / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  };
  struct Case {
    const char* name;
    fs::path executable;
    const char* reason;  // the start of the reason every call gives
    bool atOnce;         // found broken at the first start
  };
  const auto readyWithin = kReadyInTests;
  const Case cases[] = {
      {"missing", root / "missing", "the reader helper ", true},
      {"not executable", script("plain", "#!/bin/sh\nexit 0\n", 0644), "the reader helper ", true},
      {"not a program",
       script("garbage",
              "\x7f"
              "ELF but nothing more",
              0755),
       "the reader helper ", true},
      {"ends at once", script("ends", "#!/bin/sh\nexit 127\n", 0755), "the reader helper ", false},
      {"never ready", script("sleeps", "#!/bin/sh\nexec /bin/sleep 60\n", 0755),
       "the reader helper ", false},
      // It lies: another byte where the ready byte goes, or its socket closed while it lives on.
      // The kill that ends it is the pool's, not one from outside.
      {"says something else", script("says", "#!/bin/sh\nprintf X >&3\nexec /bin/sleep 60\n", 0755),
       "the reader helper ", false},
      {"closes its socket", script("closes", "#!/bin/sh\nexec 3>&-\nexec /bin/sleep 60\n", 0755),
       "the reader helper ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Helper::Pool pool(c.executable, 4, Helper::kIdleEnd, readyWithin, kApart);
    std::vector<std::string> told;
    std::mutex toldMutex;
    auto watch = pool.watchBroken([&](const std::string& reason) {
      std::lock_guard lock(toldMutex);
      told.push_back(reason);
    });
    if (!c.atOnce) {
      // Once is not yet a lasting fault: that call fails, nobody is told.
      const Result once = pool.call(job("echo"));
      EXPECT_EQ(once.outcome, Outcome::unavailable);
      EXPECT_EQ(pool.brokenReason(), std::nullopt) << once.reason;
      std::this_thread::sleep_for(kApart);
      std::lock_guard lock(toldMutex);
      EXPECT_TRUE(told.empty());
    }
    const Result first = pool.call(job("echo"));
    EXPECT_EQ(first.outcome, Outcome::unavailable);
    EXPECT_EQ(first.reason.rfind(c.reason, 0), 0u) << first.reason;
    EXPECT_EQ(pool.brokenReason(), first.reason);
    // Later calls, from several threads at once, fail at once with the same reason.
    std::vector<std::thread> callers;
    std::atomic<int> same = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int index = 0; index < 4; ++index) {
      callers.emplace_back([&] {
        const Result later = pool.call(job("echo"));
        same += later.outcome == Outcome::unavailable && later.reason == first.reason ? 1 : 0;
      });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(same, 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, readyWithin / 2)
        << "a later call tried the broken reader again";
    EXPECT_EQ(pool.started(), 0u);
    {
      std::lock_guard lock(toldMutex);
      EXPECT_EQ(told, std::vector<std::string>{first.reason});
    }
    // A watch begun later hears of it at once.
    std::vector<std::string> toldLate;
    auto lateWatch =
        pool.watchBroken([&](const std::string& reason) { toldLate.push_back(reason); });
    EXPECT_EQ(toldLate, std::vector<std::string>{first.reason});

    // Put right (a reinstall replaces the file): the next call starts it and is answered.
    fs::remove(c.executable);
    script(c.executable.filename().c_str(),
           "#!/bin/sh\nexec '" + testHelper().string() + "' \"$@\"\n", 0755);
    const Result mended = pool.call(job("echo", "mended"));
    EXPECT_EQ(mended.outcome, Outcome::replied) << mended.reason;
    EXPECT_EQ(mended.reply, "mended fds=0");
    EXPECT_EQ(pool.brokenReason(), std::nullopt);
  }
  fs::remove_all(root);
}

TEST(HelperProcess, AMissingExecutableIsUnavailable) {
  Helper::Pool pool("/nonexistent/ardentwick-reader");
  const Result result = pool.call(job("echo"));
  EXPECT_EQ(result.outcome, Outcome::unavailable);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_TRUE(Helper::readerExecutable().has_value());
}

}  // namespace
}  // namespace ardentwick
