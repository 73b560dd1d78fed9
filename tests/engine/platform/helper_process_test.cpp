#include "engine/platform/helper_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <atomic>
#include <chrono>
#include <string>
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

TEST(HelperProcess, AJobRepliesWithItsBytes_AndGetsTheDescriptorsPassed) {
  Helper::Process helper(testHelper());
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  Call call = job("echo", std::string("request\0bytes", 13));
  call.fds = {pipeEnds[0], pipeEnds[1]};
  Result result = helper.call(call);
  EXPECT_EQ(result.outcome, Outcome::replied) << result.reason;
  EXPECT_EQ(result.reply, std::string("request\0bytes fds=2", 19));
  // A large request and reply cross the socket whole; the same helper answers again.
  const std::string large(3 << 20, 'x');
  result = helper.call(job("echo", large));
  EXPECT_EQ(result.reply, large + " fds=0");
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);

  // A job that throws fails the call with its message and leaves the helper running.
  result = helper.call(job("fail"));
  EXPECT_EQ(result.outcome, Outcome::jobFailed);
  EXPECT_EQ(result.reason, "the job refused its request");
  result = helper.call(job("no such job"));
  EXPECT_EQ(result.outcome, Outcome::jobFailed);
  EXPECT_TRUE(helper.alive());
  EXPECT_EQ(helper.call(job("echo", "again")).reply, "again fds=0");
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
  const Case cases[] = {
      {"spins past 0.3 s of CPU", spin, Outcome::cpuLimit, "CPU limit of 0.3 s reached"},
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
  while (!(processState(std::stoi(first)) == 'Z' && threads(std::stoi(first)) == 1) &&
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
  const Result first = pool.call(job("pid"));
  ASSERT_TRUE(first.ok()) << first.reason;
  // Calls closer together than the idle time keep the same helper.
  for (int index = 0; index < 3; ++index) {
    std::this_thread::sleep_for(idleEnd / 4);
    EXPECT_EQ(pool.call(job("pid")).reply, first.reply);
  }
  const pid_t pid = std::stoi(first.reply);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (processState(pid) != 'Z' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(processState(pid), 'Z') << "the idle helper is still running";
  const Result next = pool.call(job("pid"));
  ASSERT_TRUE(next.ok()) << next.reason;
  EXPECT_NE(next.reply, first.reply);
  EXPECT_EQ(processState(pid), '?') << "the ended helper was not reaped";
  EXPECT_EQ(pool.started(), 2u);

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

TEST(HelperProcess, AMissingExecutableIsUnavailable) {
  Helper::Pool pool("/nonexistent/ardentwick-reader");
  const Result result = pool.call(job("echo"));
  EXPECT_EQ(result.outcome, Outcome::unavailable);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_TRUE(Helper::readerExecutable().has_value());
}

}  // namespace
}  // namespace ardentwick
