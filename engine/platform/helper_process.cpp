#include "engine/platform/helper_process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <thread>

#include "engine/platform/error.h"
#include "engine/platform/log.h"

extern char** environ;

namespace ardentwick::Helper {

namespace fs = std::filesystem;

namespace {

// The helper's end of the socket is always this descriptor.
constexpr int kHelperSocket = 3;
constexpr std::string_view kServeArgument = "serve";
// A helper's exit status when it ended because no call came within its idle time.
constexpr int kIdleExit = 4;
constexpr char kReady = 'R';
constexpr size_t kMostFds = 8;
// Far above any request or reply the jobs exchange; a larger one is a broken helper.
constexpr std::uint64_t kLargestFrame = std::uint64_t{1} << 32;
constexpr auto kWatchInterval = std::chrono::milliseconds(10);

// Every frame starts with this header, in the machine's byte order (both ends are this machine).
// A request is followed by the job's name and the request bytes; a reply by its bytes.
struct RequestHeader {
  std::uint32_t magic;
  std::uint32_t nameLength;
  std::uint64_t requestLength;
  std::uint64_t cpuMicroseconds;
  std::uint64_t memoryBytes;
};
constexpr std::uint32_t kRequestMagic = 0x41575251;  // "AWRQ"

// A message frame (ReplyStatus::message) may come any number of times before the reply.
enum class ReplyStatus : std::uint32_t {
  ok = 0,
  jobFailed = 1,
  outOfMemory = 2,
  noSuchJob = 3,
  message = 4,
};
struct ReplyHeader {
  std::uint32_t magic;
  ReplyStatus status;
  std::uint64_t length;
};
constexpr std::uint32_t kReplyMagic = 0x41575250;  // "AWRP"

// Writes everything; false when the other end is gone.
bool writeAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t done = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// Reads exactly `size` bytes; false at the end or on an error.
bool readAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t done = ::recv(fd, bytes, size, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

// Sends `header` with the descriptors attached to its first byte.
bool sendWithFds(int socket, const void* header, size_t size, std::span<const int> fds) {
  iovec io{const_cast<void*>(header), size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostFds)]{};
  if (!fds.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* entry = CMSG_FIRSTHDR(&message);
    entry->cmsg_level = SOL_SOCKET;
    entry->cmsg_type = SCM_RIGHTS;
    entry->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(entry), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t done = 0;
  do {
    done = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (done < 0 && errno == EINTR);
  if (done <= 0) return false;
  return done == static_cast<ssize_t>(size) ||
         writeAll(socket, static_cast<const char*>(header) + done,
                  size - static_cast<size_t>(done));
}

// Receives `size` bytes and the descriptors attached to them (owned by the caller).
bool receiveWithFds(int socket, void* header, size_t size, std::vector<int>& fds) {
  iovec io{header, size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostFds)]{};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t done = 0;
  do {
    done = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (done < 0 && errno == EINTR);
  if (done <= 0) return false;
  for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
       entry = CMSG_NXTHDR(&message, entry)) {
    if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(entry) + i * sizeof(int), sizeof(int));
      fds.push_back(fd);
    }
  }
  return done == static_cast<ssize_t>(size) ||
         readAll(socket, static_cast<char*>(header) + done, size - static_cast<size_t>(done));
}

// The watchdog reads the helper's /proc files through descriptors kept open for its life: each
// look is one pread and a little parsing, so that a long wait costs the caller next to nothing.
std::string_view readProc(int fd, char* buffer, size_t size) {
  if (fd < 0) return {};
  const ssize_t done = ::pread(fd, buffer, size - 1, 0);
  if (done <= 0) return {};
  buffer[done] = '\0';
  return {buffer, static_cast<size_t>(done)};
}

// CPU time (user and system) from /proc/<pid>/stat in clock ticks, or -1 once it is gone.
long long cpuTicks(int statFd) {
  char buffer[1024];
  const std::string_view text = readProc(statFd, buffer, sizeof buffer);
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  const size_t end = text.rfind(')');
  if (end == std::string_view::npos || end + 2 >= text.size()) return -1;
  const char* at = text.data() + end + 2;
  long long user = -1;
  long long system = -1;
  // state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && *at != '\0'; ++index) {
    if (index == 14) user = std::atoll(at);
    if (index == 15) system = std::atoll(at);
    while (*at != '\0' && *at != ' ') ++at;
    while (*at == ' ') ++at;
  }
  return user < 0 || system < 0 ? -1 : user + system;
}

// Resident memory from /proc/<pid>/statm in bytes, or 0 once it is gone.
std::uint64_t residentBytes(int statmFd) {
  char buffer[256];
  const std::string_view text = readProc(statmFd, buffer, sizeof buffer);
  if (text.empty()) return 0;
  const char* resident = std::strchr(text.data(), ' ');
  if (resident == nullptr) return 0;
  return std::strtoull(resident + 1, nullptr, 10) *
         static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", value);
  return text;
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The sanitizers' settings reach the helper so that it reports as its parent does; nothing else
// of the caller's environment does.
std::vector<std::string> helperEnvironment() {
  std::vector<std::string> kept;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) kept.push_back(std::string(name) + "=" + value);
  }
  return kept;
}

const Logger& logger() {
  static const Logger log("helper");
  return log;
}

}  // namespace

std::string_view describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::replied:
      return "replied";
    case Outcome::jobFailed:
      return "job failed";
    case Outcome::cpuLimit:
      return "CPU limit";
    case Outcome::memoryLimit:
      return "memory limit";
    case Outcome::crashed:
      return "crashed";
    case Outcome::stopped:
      return "stopped";
    case Outcome::unavailable:
      return "unavailable";
  }
  return "unknown";
}

std::optional<fs::path> firstExecutable(std::span<const fs::path> candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> readerExecutable() {
  std::vector<fs::path> candidates;
  char target[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
  if (length > 0) {
    candidates.push_back(fs::path(std::string(target, static_cast<size_t>(length))).parent_path() /
                         "ardentwick-reader");
  }
#ifdef ARDENTWICK_BUILD_READER
  candidates.emplace_back(ARDENTWICK_BUILD_READER);
#endif
  return firstExecutable(candidates);
}

// ---- Process ------------------------------------------------------------------------------

Process::Process(const fs::path& executable, std::chrono::milliseconds idleEnd)
    : m_owner(::getpid()) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw PosixError("socketpair", executable, errno);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // dup2 clears close-on-exec on the copy; every other descriptor is closed.
  posix_spawn_file_actions_adddup2(&actions, ends[1], kHelperSocket);
  posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocket + 1);

  // A multithreaded caller may block or ignore signals; the helper starts with defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = executable.string();
  std::string serveArgument(kServeArgument);
  std::string idleArgument = std::to_string(std::max<long long>(1, idleEnd.count()));
  char* argv[] = {program.data(), serveArgument.data(), idleArgument.data(), nullptr};
  std::vector<std::string> environment = helperEnvironment();
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int status = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (status != 0) {
    ::close(ends[0]);
    throw PosixError("posix_spawn", executable, status);
  }
  m_pid = pid;
  m_socket = ends[0];
  const std::string proc = "/proc/" + std::to_string(pid);
  m_statFd = ::open((proc + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  m_statmFd = ::open((proc + "/statm").c_str(), O_RDONLY | O_CLOEXEC);
  // The helper says it is ready once it has started, so that no call counts its start-up CPU.
  // Starting waits on no drive; a helper not ready in half a minute is broken.
  pollfd watched{m_socket, POLLIN, 0};
  char ready = 0;
  int polled = 0;
  while ((polled = ::poll(&watched, 1, 30'000)) < 0 && errno == EINTR) {
  }
  if (polled <= 0 || !readAll(m_socket, &ready, 1) || ready != kReady) {
    finish(Outcome::crashed, {});
    throw Error("the helper " + executable.string() + " did not start");
  }
  m_idleSince = std::chrono::steady_clock::now();
}

bool Process::hungUp() const {
  if (m_pid <= 0 || m_socket < 0) return true;
  // A helper writes only replies: anything readable between calls is its end of the socket.
  pollfd watched{m_socket, POLLIN | POLLRDHUP, 0};
  int polled = 0;
  while ((polled = ::poll(&watched, 1, 0)) < 0 && errno == EINTR) {
  }
  return polled != 0;
}

std::chrono::steady_clock::duration Process::idleFor() const {
  return std::chrono::steady_clock::now() - m_idleSince;
}

Process::~Process() {
  if (m_pid > 0) finish(Outcome::stopped, {});
}

void Process::closeDescriptors() {
  for (int* fd : {&m_socket, &m_statFd, &m_statmFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void Process::abandon() {
  closeDescriptors();
  m_pid = -1;
}

Result Process::finish(Outcome outcome, std::string reason) {
  closeDescriptors();
  if (m_pid > 0 && m_owner == ::getpid()) {
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  m_pid = -1;
  return {outcome, {}, std::move(reason)};
}

Result Process::call(const Call& call) {
  m_endedIdle = false;
  if (m_pid <= 0) return {Outcome::unavailable, {}, "the helper is not running"};
  if (call.fds.size() > kMostFds) {
    return {Outcome::unavailable, {}, "too many descriptors for one call"};
  }
  RequestHeader header{kRequestMagic, static_cast<std::uint32_t>(call.job.size()),
                       call.request.size(),
                       static_cast<std::uint64_t>(std::max(0.0, call.limits.cpuSeconds) * 1e6),
                       call.limits.memoryBytes};
  const long long ticksBefore = cpuTicks(m_statFd);
  const std::uint64_t residentBefore = residentBytes(m_statmFd);
  if (!sendWithFds(m_socket, &header, sizeof header, call.fds) ||
      !writeAll(m_socket, call.job.data(), call.job.size()) ||
      !writeAll(m_socket, call.request.data(), call.request.size())) {
    // A helper that ended between calls. Its socket closes only once its exit status is set,
    // so the kill below cannot change that status.
    closeDescriptors();
    int status = 0;
    if (m_owner == ::getpid()) {
      ::kill(m_pid, SIGKILL);
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    m_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kIdleExit) {
      m_endedIdle = true;
      return {Outcome::unavailable, {}, "the helper had ended after its idle time"};
    }
    return {Outcome::unavailable, {}, "the request could not be sent to the helper"};
  }

  const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  ReplyHeader reply{};
  bool replyHeaderRead = false;
  while (true) {
    pollfd watched{m_socket, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(kWatchInterval.count()));
    if (ready > 0) {
      // Interim messages are handed over and the watch goes on; anything else ends it.
      if (!readAll(m_socket, &reply, sizeof reply) || reply.magic != kReplyMagic ||
          reply.status != ReplyStatus::message || reply.length >= kLargestFrame) {
        replyHeaderRead = true;
        break;
      }
      std::string message(reply.length, '\0');
      if (!readAll(m_socket, message.data(), message.size())) break;
      if (call.onMessage) call.onMessage(message);
    }
    if (ready < 0 && errno != EINTR) return finish(Outcome::unavailable, "poll failed");
    if (call.stopRequested && call.stopRequested()) {
      return finish(Outcome::stopped, "stopped by the caller");
    }
    const long long ticks = cpuTicks(m_statFd);
    if (ticks >= 0 && ticksBefore >= 0 &&
        static_cast<double>(ticks - ticksBefore) / ticksPerSecond > call.limits.cpuSeconds) {
      return finish(Outcome::cpuLimit,
                    "CPU limit of " + seconds(call.limits.cpuSeconds) + " reached");
    }
    const std::uint64_t resident = residentBytes(m_statmFd);
    if (resident > residentBefore && resident - residentBefore > call.limits.memoryBytes) {
      return finish(Outcome::memoryLimit,
                    "memory limit of " + mebibytes(call.limits.memoryBytes) + " reached");
    }
  }

  if (replyHeaderRead && reply.magic == kReplyMagic && reply.length < kLargestFrame) {
    std::string bytes(reply.length, '\0');
    if (readAll(m_socket, bytes.data(), bytes.size())) {
      m_idleSince = std::chrono::steady_clock::now();
      switch (reply.status) {
        case ReplyStatus::ok:
          return {Outcome::replied, std::move(bytes), {}};
        case ReplyStatus::jobFailed:
          return {Outcome::jobFailed, {}, std::move(bytes)};
        case ReplyStatus::noSuchJob:
          return {Outcome::jobFailed, {}, "no job named \"" + call.job + "\""};
        case ReplyStatus::message:
          break;
        case ReplyStatus::outOfMemory:
          // Its allocations failed at RLIMIT_AS; what is left of it is not trusted again.
          return finish(Outcome::memoryLimit,
                        "memory limit of " + mebibytes(call.limits.memoryBytes) + " reached");
      }
    }
  }

  // The helper closed its end: it died. Its status tells how.
  closeDescriptors();
  int status = 0;
  pid_t done = -1;
  while ((done = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  if (done < 0) return {Outcome::crashed, {}, "the helper ended"};
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU) {
      return {
          Outcome::cpuLimit, {}, "CPU limit of " + seconds(call.limits.cpuSeconds) + " reached"};
    }
    return {Outcome::crashed,
            {},
            "killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")"};
  }
  if (WEXITSTATUS(status) == kIdleExit) {
    // It ended on its idle time before it read the request: the job never ran.
    m_endedIdle = true;
    return {Outcome::unavailable, {}, "the helper had ended after its idle time"};
  }
  return {Outcome::crashed, {}, "exited with status " + std::to_string(WEXITSTATUS(status))};
}

// ---- Pool ---------------------------------------------------------------------------------

Pool::Pool(fs::path executable, size_t keepIdle, std::chrono::milliseconds idleEnd)
    : m_executable(std::move(executable)),
      m_keepIdle(keepIdle),
      m_idleEnd(idleEnd),
      m_owner(::getpid()) {}

std::unique_ptr<Process> Pool::takeIdle(std::vector<std::unique_ptr<Process>>& ended) {
  // A helper this near its idle end may end while the request is on its way: it is ended
  // rather than used. One that hung up (ended on its idle time, killed) is reaped.
  const auto nearEnd = m_idleEnd - m_idleEnd / 5;
  std::unique_ptr<Process> fit;
  std::vector<std::unique_ptr<Process>> kept;
  for (std::unique_ptr<Process>& idle : m_idle) {
    if (idle->hungUp() || idle->idleFor() >= nearEnd) {
      ended.push_back(std::move(idle));
    } else {
      kept.push_back(std::move(idle));
    }
  }
  if (!kept.empty()) {
    fit = std::move(kept.back());
    kept.pop_back();
  }
  m_idle = std::move(kept);
  return fit;
}

Pool::~Pool() { clear(); }

Result Pool::call(const Call& call) {
  std::unique_ptr<Process> process;
  std::vector<std::unique_ptr<Process>> ended;
  {
    std::lock_guard lock(m_mutex);
    if (m_owner != ::getpid()) {
      // A forked child: the helpers are its parent's, left to the parent.
      for (std::unique_ptr<Process>& idle : m_idle) idle->abandon();
      m_idle.clear();
      m_owner = ::getpid();
    }
    process = takeIdle(ended);
  }
  // Killed and reaped outside the lock.
  ended.clear();
  if (process) {
    Result result = process->call(call);
    if (!process->endedIdle()) {
      giveBack(std::move(process));
      return result;
    }
    // It ended on its idle time as the request reached it: the job never ran, so it runs on a
    // new helper.
    process.reset();
  }
  if (m_executable.empty()) return {Outcome::unavailable, {}, "the reader helper is missing"};
  try {
    process = std::make_unique<Process>(m_executable, m_idleEnd);
  } catch (const Error& error) {
    logger().error("cannot start the reader helper " + m_executable.string() + ": " + error.what());
    return {Outcome::unavailable, {}, std::string("cannot start the helper: ") + error.what()};
  }
  {
    std::lock_guard lock(m_mutex);
    ++m_started;
  }
  Result result = process->call(call);
  giveBack(std::move(process));
  return result;
}

void Pool::giveBack(std::unique_ptr<Process> process) {
  if (!process->alive()) return;
  std::lock_guard lock(m_mutex);
  if (m_owner == ::getpid() && m_idle.size() < m_keepIdle) m_idle.push_back(std::move(process));
}

size_t Pool::started() const {
  std::lock_guard lock(m_mutex);
  return m_started;
}

void Pool::clear() {
  std::vector<std::unique_ptr<Process>> idle;
  {
    std::lock_guard lock(m_mutex);
    idle.swap(m_idle);
    if (m_owner != ::getpid()) {
      for (std::unique_ptr<Process>& process : idle) process->abandon();
    }
  }
}

Pool& sharedPool() {
  // Never destroyed: calls may still run on detached threads while the program exits. Idle
  // helpers see their socket close with the program and end by themselves.
  static Pool* pool = new Pool(readerExecutable().value_or(fs::path()));
  return *pool;
}

// ---- The helper's side --------------------------------------------------------------------

namespace {

bool replyWith(int socket, ReplyStatus status, std::string_view bytes) {
  ReplyHeader header{kReplyMagic, status, bytes.size()};
  return writeAll(socket, &header, sizeof header) && writeAll(socket, bytes.data(), bytes.size());
}

// The socket of the job now running, for sendMessage; -1 between jobs.
int g_jobSocket = -1;

double usedCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Soft limits only: the hard ones stay where they were, so each call may set its own.
void setSoftLimit(int resource, rlim_t value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? value : std::min(value, limit.rlim_max);
  ::setrlimit(resource, &limit);
}

// Every thread that allocates may get a malloc arena of its own, each a 64 MiB reservation of
// address space; a decoder and an encoder start dozens of threads. Arenas are capped so that the
// address-space limit below keeps to what the job allocates.
constexpr int kMallocArenas = 4;

#if !defined(__SANITIZE_ADDRESS__)
std::uint64_t addressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  if (!(statm >> size)) return 0;
  return size * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Address space a job reserves without using it: the arenas, and a stack for each of the threads
// a codec starts (its own count follows the cores: about one and a half per core for an encoder,
// one per core for a decoder, a few more for look-ahead). The resident watch bounds what is used.
std::uint64_t reservedBytes() {
  rlimit stack{};
  std::uint64_t stackBytes = std::uint64_t{8} << 20;
  if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    stackBytes = std::max<std::uint64_t>(stack.rlim_cur, 2 << 20);
  }
  const std::uint64_t threads = 4 * std::max(1U, std::thread::hardware_concurrency()) + 16;
  constexpr std::uint64_t kArenaReservation = std::uint64_t{64} << 20;
  return kMallocArenas * kArenaReservation + threads * stackBytes;
}
#endif

void applyLimits(const RequestHeader& header) {
  // SIGXCPU ends the helper at the first whole second past the call's budget.
  const double budget = static_cast<double>(header.cpuMicroseconds) / 1e6;
  setSoftLimit(RLIMIT_CPU, static_cast<rlim_t>(std::ceil(usedCpuSeconds() + budget)));
#if !defined(__SANITIZE_ADDRESS__)
  setSoftLimit(RLIMIT_AS,
               static_cast<rlim_t>(addressSpaceBytes() + reservedBytes() + header.memoryBytes));
#endif
}

// Ends the helper as soon as its socket hangs up: the parent's process ended (quit, crash, killed)
// while a job runs or waits, so nobody waits for its reply. Between calls the main loop sees the
// same end itself.
void endWithTheParent(int socket) try {
  std::thread([socket] {
    pollfd watched{socket, POLLRDHUP, 0};
    while (true) {
      const int polled = ::poll(&watched, 1, -1);
      if (polled > 0 && (watched.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) ::_exit(0);
      if ((polled > 0 && (watched.revents & POLLNVAL) != 0) || (polled < 0 && errno != EINTR)) {
        return;
      }
    }
  }).detach();
} catch (const std::system_error&) {
  // No thread to spare: the loop still ends at the socket's end of file between calls.
}

// Waits for the next request; false when none came within `idle`.
bool awaitRequest(int socket, std::chrono::milliseconds idle) {
  pollfd watched{socket, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + idle;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int polled =
        ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (polled > 0) return true;
    if (polled < 0 && errno != EINTR) return true;  // the read that follows tells what is wrong
  }
}

void liftLimits() {
  setSoftLimit(RLIMIT_CPU, RLIM_INFINITY);
#if !defined(__SANITIZE_ADDRESS__)
  setSoftLimit(RLIMIT_AS, RLIM_INFINITY);
#endif
}

}  // namespace

bool sendMessage(std::string_view message) {
  return g_jobSocket >= 0 && replyWith(g_jobSocket, ReplyStatus::message, message);
}

int serve(std::span<const JobEntry> jobs, int argc, char** argv) {
  char* idleEnd = nullptr;
  const long long idleMilliseconds = argc == 3 ? std::strtoll(argv[2], &idleEnd, 10) : 0;
  if (argc != 3 || argv[1] != kServeArgument || idleEnd == argv[2] || *idleEnd != '\0' ||
      idleMilliseconds <= 0) {
    std::fputs("This program is started by Ardentwick and takes no arguments of yours.\n", stderr);
    return 2;
  }
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  const int socket = kHelperSocket;
  endWithTheParent(socket);
  if (!writeAll(socket, &kReady, 1)) return 0;
  while (true) {
    if (!awaitRequest(socket, std::chrono::milliseconds(idleMilliseconds))) return kIdleExit;
    RequestHeader header{};
    std::vector<int> fds;
    if (!receiveWithFds(socket, &header, sizeof header, fds)) return 0;
    if (header.magic != kRequestMagic || header.nameLength > 256 ||
        header.requestLength >= kLargestFrame) {
      return 3;
    }
    std::string name(header.nameLength, '\0');
    std::string request;
    try {
      request.resize(header.requestLength);
    } catch (const std::bad_alloc&) {
      return 3;
    }
    if (!readAll(socket, name.data(), name.size()) ||
        !readAll(socket, request.data(), request.size())) {
      return 0;
    }

    const JobEntry* job = nullptr;
    for (const JobEntry& entry : jobs) {
      if (entry.name == name) job = &entry;
    }
    ReplyStatus status = ReplyStatus::ok;
    std::string reply;
    if (job == nullptr) {
      status = ReplyStatus::noSuchJob;
    } else {
      applyLimits(header);
      g_jobSocket = socket;
      try {
        reply = job->run(request, fds);
      } catch (const std::bad_alloc&) {
        status = ReplyStatus::outOfMemory;
      } catch (const std::exception& error) {
        status = ReplyStatus::jobFailed;
        reply = error.what();
      } catch (...) {
        status = ReplyStatus::jobFailed;
        reply = "unknown exception";
      }
      g_jobSocket = -1;
      liftLimits();
    }
    for (int fd : fds) ::close(fd);
    if (!replyWith(socket, status, reply)) return 0;
  }
}

}  // namespace ardentwick::Helper
