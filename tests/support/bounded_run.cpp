#include "tests/support/bounded_run.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"

namespace ardentwick::testing {
namespace {

constexpr auto kCpuStopSeconds = static_cast<rlim_t>(2 * kReaderCpuSeconds + 1);
constexpr long kMemoryStopKiB = 1024 * 1024;

// Resident memory of a process in KiB, or -1 once it is gone.
long residentKiB(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long size = 0;
  long resident = 0;
  if (!(statm >> size >> resident)) return -1;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Written by the child before the body runs and once it returned; read by the parent once the
// child ended.
struct SharedStart {
  std::atomic<long> residentKiB{-1};
  // The child's own use when the body returned: helper processes the body started and reaped
  // are left out, since they are bounded by their own limits.
  std::atomic<bool> returned{false};
  std::atomic<long> ownMaxResidentKiB{0};
  std::atomic<long> ownCpuMicroseconds{0};
};

double seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

}  // namespace

void touchMemory(size_t bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // In huge pages where the system gives them: touched a 4 KiB page at a time, 300 MiB took
  // 75,000 page faults, which on a loaded machine cost the child more than its CPU limit.
  ::madvise(block, bytes, MADV_HUGEPAGE);
  std::memset(block, 1, bytes);
  // The compiler may not prove the block unread: it escapes to code it cannot see.
  asm volatile("" : : "r"(block) : "memory");
  ::munmap(block, bytes);
}

bool BoundedRun::within(int expectedCode) const {
  return exited && exitCode == expectedCode && cpuSeconds <= kReaderCpuSeconds &&
         extraMiB <= kReaderExtraMiB;
}

std::string BoundedRun::describe() const {
  char text[160];
  std::snprintf(text, sizeof text, "%s %d after %.3f s of CPU, %+.1f MiB",
                exited ? "exited" : "was stopped, signal", exited ? exitCode : exitCode - 128,
                cpuSeconds, extraMiB);
  return text;
}

BoundedRun runBounded(const std::function<int()>& body, std::chrono::milliseconds wallLimit) {
  void* mapped = ::mmap(nullptr, sizeof(SharedStart), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::runtime_error("mmap: " + std::string(std::strerror(errno)));
  auto* start = new (mapped) SharedStart;

  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (child == 0) {
    const rlimit cpu{kCpuStopSeconds, kCpuStopSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    start->residentKiB.store(residentKiB(::getpid()));
    finishChild([&] {
      const int code = body();
      rusage own{};
      ::getrusage(RUSAGE_SELF, &own);
      start->ownMaxResidentKiB.store(own.ru_maxrss);
      start->ownCpuMicroseconds.store(
          static_cast<long>((seconds(own.ru_utime) + seconds(own.ru_stime)) * 1e6));
      start->returned.store(true);
      return code;
    });
  }

  const auto deadline = std::chrono::steady_clock::now() + wallLimit;
  int status = 0;
  rusage usage{};
  while (true) {
    const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      throw std::runtime_error("wait4: " + std::string(std::strerror(errno)));
    }
    const long began = start->residentKiB.load();
    const bool tooLarge = began >= 0 && residentKiB(child) - began > kMemoryStopKiB;
    if (tooLarge || std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  BoundedRun run;
  run.exited = WIFEXITED(status);
  run.exitCode = run.exited ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // wait4 counts the children the child reaped as well; a body that returned reports its own.
  const bool own = run.exited && start->returned.load();
  run.cpuSeconds = own ? start->ownCpuMicroseconds.load() / 1e6
                       : seconds(usage.ru_utime) + seconds(usage.ru_stime);
  const long peak = own ? start->ownMaxResidentKiB.load() : usage.ru_maxrss;
  // ru_maxrss counts from what the child inherited; the body's share is what lies above that.
  const long began = start->residentKiB.load();
  run.extraMiB = began < 0 ? peak / 1024.0 : (peak - began) / 1024.0;
  ::munmap(mapped, sizeof(SharedStart));
  return run;
}

}  // namespace ardentwick::testing
