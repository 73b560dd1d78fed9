#include "engine/platform/helper_process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace ardentwick::Helper {

namespace fs = std::filesystem;

namespace {

// The helper's end of the socket is always this descriptor.
constexpr int kHelperSocket = 3;
constexpr std::string_view kServeArgument = "serve";
// A helper's exit status when it ended because no call came within its idle time.
constexpr int kIdleExit = 4;
// A helper's exit status when it ended itself past its memory limit.
constexpr int kMemoryExit = 5;
constexpr char kReady = 'R';
constexpr size_t kMostFds = 8;
// Far above any request the callers send; a larger one is a broken parent.
constexpr std::uint64_t kLargestFrame = std::uint64_t{1} << 32;
constexpr auto kWatchInterval = std::chrono::milliseconds(10);
// How long a helper whose socket closed as it started is given to end by itself, so that how it
// ended (its status, or a kill from outside) is its own and not the kill that follows.
constexpr auto kEndGrace = std::chrono::milliseconds(1000);
// How often the helper looks at its own resident memory while a job runs.
constexpr auto kSelfWatchInterval = std::chrono::milliseconds(5);
// The most the caller reads of a helper's frames in one look before its watch looks again, and
// the most it reads at once: a reply's buffer grows with what has arrived, never to what a
// header announces.
constexpr size_t kReadPerLook = size_t{1} << 20;
constexpr size_t kReadChunk = size_t{64} << 10;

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
  // Between calls the socket's buffer is empty: a header that does not go at once finds a helper
  // that stopped reading, and fails.
  ssize_t done = 0;
  do {
    done = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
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

// The state letter of /proc/<pid>/stat ('S' sleeping, 'T' stopped, ...), or 0 once it is gone.
char processState(int statFd) {
  char buffer[1024];
  const std::string_view text = readProc(statFd, buffer, sizeof buffer);
  const size_t end = text.rfind(')');
  return end == std::string_view::npos || end + 2 >= text.size() ? '\0' : text[end + 2];
}

// Address space from /proc/<pid>/statm in bytes, or 0 once it is gone.
std::uint64_t addressSpaceBytes(int statmFd) {
  char buffer[256];
  const std::string_view text = readProc(statmFd, buffer, sizeof buffer);
  if (text.empty()) return 0;
  return std::strtoull(text.data(), nullptr, 10) *
         static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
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

// How a helper ended, from its wait status (-1: it could not be reaped), for reasons in the log.
std::string endedBy(int status) {
  if (status < 0) return "the helper ended";
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    return "killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// "3072 MiB", "64 KiB", "12 bytes" (rounded down), for reasons in the log.
std::string byteSize(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 20)) return mebibytes(bytes);
  if (bytes >= (std::uint64_t{1} << 10)) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Moves `fd` above the standard descriptors. A program started with its standard input or output
// closed gets its first descriptors there, and a helper's start opens /dev/null over 0 and 1.
// Returns the descriptor now used (close-on-exec), or -1 with errno set.
int aboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// What a file at a path is, to tell a replaced executable from the one that failed.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  mode_t mode = 0;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identify(const fs::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
  return {true,
          info.st_dev,
          info.st_ino,
          info.st_size,
          info.st_mode,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// True when `path` lies inside `folder` (both made canonical as far as they exist).
bool liesUnder(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const std::string inside = fs::weakly_canonical(path, error).string();
  if (error) return false;
  std::string root = fs::weakly_canonical(folder, error).string();
  if (error || root.empty()) return false;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return inside.size() > root.size() && inside.compare(0, root.size(), root) == 0 &&
         (root == "/" || inside[root.size()] == '/');
}

// Every thread that allocates may get a malloc arena of its own, each a 64 MiB reservation of
// address space; a decoder and an encoder start dozens of threads. Arenas are capped so that the
// address-space limit keeps to what the job allocates.
constexpr int kMallocArenas = 4;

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

// Threads of a pool inherited by a forked child: they do not exist in it and are never joined.
std::vector<std::thread>& foreignThreads() {
  static auto* threads = new std::vector<std::thread>;
  return *threads;
}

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

std::optional<fs::path> readerExecutable(const fs::path& program, const fs::path& buildTree,
                                         const fs::path& buildReader) {
  std::vector<fs::path> candidates;
  if (!program.empty()) candidates.push_back(program.parent_path() / "ardentwick-reader");
  // The build tree's reader is for the build tree's programs: an installed program never runs
  // what lies at a path that was a build folder once.
  if (!buildTree.empty() && !buildReader.empty() && liesUnder(program, buildTree)) {
    candidates.push_back(buildReader);
  }
  return firstExecutable(candidates);
}

std::optional<fs::path> readerExecutable() {
  fs::path program;
  char target[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
  if (length > 0) program = std::string(target, static_cast<size_t>(length));
#ifdef ARDENTWICK_BUILD_READER
  // <build tree>/helpers/ardentwick-reader
  const fs::path buildReader(ARDENTWICK_BUILD_READER);
  return readerExecutable(program, buildReader.parent_path().parent_path(), buildReader);
#else
  return readerExecutable(program, {}, {});
#endif
}

// ---- Process ------------------------------------------------------------------------------

Process::Process(const fs::path& executable, std::chrono::milliseconds idleEnd,
                 std::chrono::milliseconds readyWithin, const std::function<bool()>& stopRequested)
    : m_owner(::getpid()) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw PosixError("socketpair", executable, errno);
  }
  // Neither end may sit on a standard descriptor: the start below opens /dev/null over 0 and 1.
  ends[0] = aboveStandard(ends[0]);
  const int firstError = errno;
  ends[1] = aboveStandard(ends[1]);
  if (ends[0] < 0 || ends[1] < 0) {
    const int error = ends[0] < 0 ? firstError : errno;
    for (int end : ends) {
      if (end >= 0) ::close(end);
    }
    throw PosixError("fcntl", executable, error);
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
    // Short of processes, memory or descriptors for now: the next start may succeed. Anything
    // else (missing, not executable, not a program) is the executable's own fault.
    if (status == EAGAIN || status == ENOMEM || status == EMFILE || status == ENFILE) {
      throw PosixError("posix_spawn", executable, status);
    }
    throw StartError(StartError::Cause::refused,
                     program + " cannot be run: " + std::strerror(status));
  }
  m_pid = pid;
  m_socket = ends[0];
  const std::string proc = "/proc/" + std::to_string(pid);
  m_statFd = ::open((proc + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  m_statmFd = ::open((proc + "/statm").c_str(), O_RDONLY | O_CLOEXEC);
  // The helper says it is ready once it has started, so that no call counts its start-up CPU.
  // Starting waits on no drive; a helper not ready within `readyWithin` has failed to start. The
  // caller's stop is looked at every 10 ms meanwhile, as in a call.
  pollfd watched{m_socket, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + readyWithin;
  int polled = 0;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    polled = ::poll(&watched, 1, static_cast<int>(std::min(left, kWatchInterval).count()));
    if (polled < 0 && errno == EINTR) polled = 0;
    if (polled != 0) break;
    if (stopRequested && stopRequested()) {
      finish(Outcome::stopped, {});
      throw StartError(StartError::Cause::stopped, "stopped by the caller");
    }
  }
  char ready = 0;
  const ssize_t got = polled > 0 ? ::recv(m_socket, &ready, 1, MSG_DONTWAIT) : -1;
  if (got == 1 && ready == kReady) {
    m_idleSince = std::chrono::steady_clock::now();
    m_baselineResident = residentBytes(m_statmFd);
    m_baselineAddressSpace = addressSpaceBytes(m_statmFd);
    return;
  }
  if (got == 1) {
    finish(Outcome::crashed, {});
    char sent[8];
    std::snprintf(sent, sizeof sent, "0x%02x", static_cast<unsigned char>(ready));
    throw StartError(StartError::Cause::failed,
                     program + " sent " + sent + " where it says it is ready");
  }
  if (polled == 0) {
    // Stopped (SIGSTOP, a debugger) it is held from outside; sleeping or running, it hangs.
    const char state = processState(m_statFd);
    const bool held = state == 'T' || state == 't';
    finish(Outcome::crashed, {});
    throw StartError(held ? StartError::Cause::outside : StartError::Cause::failed,
                     program + " was not ready within " +
                         seconds(std::chrono::duration<double>(readyWithin).count()) +
                         (held ? " (it was stopped)" : ""));
  }
  // Its end of the socket closed: it is ending. Given a moment, it ends with a status of its own,
  // or killed (the out-of-memory killer, a kill) from outside; one that closed its socket and
  // lives on is killed here, and the fault is its own.
  int end = 0;
  pid_t done = 0;
  const auto grace = std::chrono::steady_clock::now() + kEndGrace;
  while ((done = ::waitpid(m_pid, &end, WNOHANG)) == 0 || (done < 0 && errno == EINTR)) {
    if (std::chrono::steady_clock::now() >= grace) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == 0) {
    finish(Outcome::crashed, {});
    throw StartError(StartError::Cause::failed,
                     program + " closed its socket before it was ready and did not end");
  }
  closeDescriptors();
  m_pid = -1;
  if (done < 0) end = -1;
  const bool killed = end >= 0 && WIFSIGNALED(end) && WTERMSIG(end) == SIGKILL;
  throw StartError(killed ? StartError::Cause::outside : StartError::Cause::failed,
                   program + " ended before it was ready (" + endedBy(end) + ")");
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

bool Process::grown() const {
  // Its address space may grow by what jobs reserve without using (arenas, thread stacks), which
  // RLIMIT_AS allows each job beside its budget.
  return m_pid > 0 &&
         (residentBytes(m_statmFd) > m_baselineResident + kKeptGrowth ||
          addressSpaceBytes(m_statmFd) > m_baselineAddressSpace + reservedBytes() + kKeptGrowth);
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

namespace {

// What the call may spend by now: its limit, or more where the caller allows for the work done.
double cpuAllowed(const Call& call) {
  return call.cpuAllowance ? std::max(call.limits.cpuSeconds, call.cpuAllowance())
                           : call.limits.cpuSeconds;
}

}  // namespace

int Process::reap() {
  // Its socket closed or failed: it is ending. A helper that closed its socket and lives on is
  // killed; one already ending keeps the status it ends with (its exit began before the kill).
  closeDescriptors();
  int status = 0;
  pid_t done = -1;
  if (m_pid > 0 && m_owner == ::getpid()) {
    ::kill(m_pid, SIGKILL);
    while ((done = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  m_pid = -1;
  return done < 0 ? -1 : status;
}

Result Process::ended(const Call& call) {
  const int status = reap();
  if (status < 0) return {Outcome::crashed, {}, endedBy(status)};
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXCPU) {
      return {Outcome::cpuLimit, {}, "CPU limit of " + seconds(cpuAllowed(call)) + " reached"};
    }
    return {Outcome::crashed, {}, endedBy(status)};
  }
  if (WEXITSTATUS(status) == kIdleExit) {
    // It ended on its idle time before it read the request: the job never ran.
    m_endedIdle = true;
    return {Outcome::unavailable, {}, "the helper had ended after its idle time"};
  }
  if (WEXITSTATUS(status) == kMemoryExit) {
    return {Outcome::memoryLimit,
            {},
            "memory limit of " + mebibytes(call.limits.memoryBytes) + " reached"};
  }
  return {Outcome::crashed, {}, endedBy(status)};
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
  if (!sendWithFds(m_socket, &header, sizeof header, call.fds)) {
    // A helper that ended between calls (or stopped reading): the job never ran.
    Result result = ended(call);
    if (m_endedIdle) return result;
    return {Outcome::unavailable, {}, "the request could not be sent to the helper"};
  }

  // The job's name and the request go out as the helper takes them, and its frames are read as
  // they come, all under the watch: whatever the helper does or fails to do, the caller's stop
  // and the limits are looked at every 10 ms, and nothing it claims is set aside before it
  // arrives.
  std::string_view outgoing[2] = {call.job, call.request};
  size_t part = 0;
  const auto sending = [&] {
    while (part < 2 && outgoing[part].empty()) ++part;
    return part < 2;
  };
  char headerBytes[sizeof(ReplyHeader)];
  size_t headerHave = 0;
  ReplyHeader reply{};
  bool inBody = false;
  std::string body;

  const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (true) {
    pollfd watched{m_socket, static_cast<short>(POLLIN | (sending() ? POLLOUT : 0)), 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(kWatchInterval.count()));
    if (ready < 0 && errno != EINTR) return finish(Outcome::unavailable, "poll failed");
    // As much as the socket takes now.
    while (ready > 0 && (watched.revents & POLLOUT) != 0 && sending()) {
      const ssize_t sent = ::send(m_socket, outgoing[part].data(), outgoing[part].size(),
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        outgoing[part].remove_prefix(static_cast<size_t>(sent));
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        return ended(call);
      }
    }
    if (ready > 0 && (watched.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      size_t taken = 0;
      while (taken < kReadPerLook) {
        char* into = headerBytes + headerHave;
        size_t wanted = sizeof headerBytes - headerHave;
        const size_t had = body.size();
        if (inBody) {
          wanted = static_cast<size_t>(std::min<std::uint64_t>(reply.length - had, kReadChunk));
          body.resize(had + wanted);
          into = body.data() + had;
        }
        const ssize_t got = ::recv(m_socket, into, wanted, MSG_DONTWAIT);
        if (inBody) body.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        if (got == 0) return ended(call);  // it closed its end: it died
        if (got < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          return ended(call);
        }
        taken += static_cast<size_t>(got);
        if (!inBody) {
          headerHave += static_cast<size_t>(got);
          if (headerHave < sizeof headerBytes) continue;
          headerHave = 0;
          std::memcpy(&reply, headerBytes, sizeof reply);
          const bool known =
              reply.status == ReplyStatus::ok || reply.status == ReplyStatus::jobFailed ||
              reply.status == ReplyStatus::outOfMemory || reply.status == ReplyStatus::noSuchJob ||
              reply.status == ReplyStatus::message;
          if (reply.magic != kReplyMagic || !known) {
            return finish(Outcome::crashed, "a frame that is not a reply");
          }
          if (reply.status == ReplyStatus::message && reply.length > kMessageCap) {
            return finish(Outcome::crashed, "a message of " + byteSize(reply.length) +
                                                ", over the cap of " + byteSize(kMessageCap));
          }
          if (reply.status != ReplyStatus::message && reply.length > call.replyCap) {
            return finish(Outcome::crashed, "a reply of " + byteSize(reply.length) +
                                                ", over the call's cap of " +
                                                byteSize(call.replyCap));
          }
          inBody = true;
          body.clear();
        }
        if (body.size() < reply.length) continue;
        inBody = false;
        if (reply.status == ReplyStatus::message) {
          // Interim messages are handed over and the watch goes on.
          if (call.onMessage) call.onMessage(body);
          continue;
        }
        if (sending()) return finish(Outcome::crashed, "a reply before the whole request");
        m_idleSince = std::chrono::steady_clock::now();
        switch (reply.status) {
          case ReplyStatus::ok:
            return {Outcome::replied, std::move(body), {}};
          case ReplyStatus::jobFailed:
            return {Outcome::jobFailed, {}, std::move(body)};
          case ReplyStatus::noSuchJob:
            return {Outcome::jobFailed, {}, "no job named \"" + call.job + "\""};
          case ReplyStatus::outOfMemory:
          case ReplyStatus::message:
            break;
        }
        // Its allocations failed at RLIMIT_AS; what is left of it is not trusted again.
        return finish(Outcome::memoryLimit,
                      "memory limit of " + mebibytes(call.limits.memoryBytes) + " reached");
      }
    }
    if (call.stopRequested && call.stopRequested()) {
      return finish(Outcome::stopped, "stopped by the caller");
    }
    const long long ticks = cpuTicks(m_statFd);
    const double allowed = cpuAllowed(call);
    if (ticks >= 0 && ticksBefore >= 0 &&
        static_cast<double>(ticks - ticksBefore) / ticksPerSecond > allowed) {
      return finish(Outcome::cpuLimit, "CPU limit of " + seconds(allowed) + " reached");
    }
    // Counted from the helper as it started: what earlier jobs left counts against this one.
    const std::uint64_t resident = residentBytes(m_statmFd);
    if (resident > m_baselineResident && resident - m_baselineResident > call.limits.memoryBytes) {
      return finish(Outcome::memoryLimit,
                    "memory limit of " + mebibytes(call.limits.memoryBytes) + " reached");
    }
  }
}

// ---- Pool ---------------------------------------------------------------------------------

struct Pool::Broken {
  std::string reason;
  Identity identity;
};

struct Pool::FailedOnce {
  std::string reason;
  Identity identity;
  std::chrono::steady_clock::time_point began;  // when its start began
  std::chrono::steady_clock::time_point found;  // when it failed
};

Pool::Pool(fs::path executable, size_t keepIdle, std::chrono::milliseconds idleEnd,
           std::chrono::milliseconds readyWithin, std::chrono::milliseconds sameFailureApart)
    : m_executable(std::move(executable)),
      m_keepIdle(keepIdle),
      m_idleEnd(idleEnd),
      m_readyWithin(readyWithin),
      m_sameFailureApart(sameFailureApart),
      m_owner(::getpid()) {
  // Without the pipe there is no reaper: an ended idle helper then waits for the next call.
  if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
}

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

Pool::~Pool() {
  std::thread reaper;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    if (m_owner == ::getpid()) {
      reaper = std::move(m_reaper);
    } else if (m_reaper.joinable()) {
      foreignThreads().push_back(std::move(m_reaper));
    }
  }
  wakeReaper();
  if (reaper.joinable()) reaper.join();
  clear();
  for (int fd : m_wake) {
    if (fd >= 0) ::close(fd);
  }
}

Result Pool::call(const Call& call) {
  std::unique_ptr<Process> process;
  std::vector<std::unique_ptr<Process>> ended;
  {
    std::lock_guard lock(m_mutex);
    if (m_owner != ::getpid()) {
      // A forked child: the helpers, the reaper and its pipe are its parent's, left to the
      // parent.
      for (std::unique_ptr<Process>& idle : m_idle) idle->abandon();
      m_idle.clear();
      m_owner = ::getpid();
      if (m_reaper.joinable()) foreignThreads().push_back(std::move(m_reaper));
      for (int& fd : m_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
      if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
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
  Result failure;
  process = start(failure, call.stopRequested);
  if (!process) return failure;
  Result result = process->call(call);
  giveBack(std::move(process));
  return result;
}

std::unique_ptr<Process> Pool::start(Result& failure, const std::function<bool()>& stopRequested) {
  const Identity identity = identify(m_executable);
  {
    std::lock_guard lock(m_mutex);
    if (m_broken && m_broken->identity == identity) {
      // Known broken and not replaced since: no new start, no wait.
      failure = {Outcome::unavailable, {}, m_broken->reason};
      return nullptr;
    }
  }
  std::string reason;
  if (m_executable.empty()) {
    reason = "the reader helper is missing";
  } else {
    const auto began = std::chrono::steady_clock::now();
    try {
      auto process =
          std::make_unique<Process>(m_executable, m_idleEnd, m_readyWithin, stopRequested);
      std::lock_guard lock(m_mutex);
      ++m_started;
      m_broken.reset();
      m_failedOnce.reset();
      return process;
    } catch (const StartError& error) {
      reason = std::string("the reader helper ") + error.what();
      if (error.cause() == StartError::Cause::stopped) {
        failure = {Outcome::stopped, {}, error.what()};
        return nullptr;
      }
      // A start that failed of itself is a lasting fault when it fails alike again on a start
      // made after it failed and well apart from it; killed or stopped from outside (the
      // out-of-memory killer, SIGSTOP) it never is. Until then it fails this call only.
      bool lasting = error.cause() == StartError::Cause::refused;
      if (error.cause() == StartError::Cause::failed) {
        std::lock_guard lock(m_mutex);
        if (m_failedOnce && m_failedOnce->reason == reason && m_failedOnce->identity == identity) {
          lasting =
              began >= m_failedOnce->found && began - m_failedOnce->began >= m_sameFailureApart;
        } else {
          m_failedOnce = std::make_unique<FailedOnce>(
              FailedOnce{reason, identity, began, std::chrono::steady_clock::now()});
        }
      }
      if (!lasting) {
        logger().warning(reason + "; this call fails, and the next one starts another helper");
        failure = {Outcome::unavailable, {}, reason};
        return nullptr;
      }
    } catch (const Error& error) {
      // Short of a resource for now: this call fails, the next one tries again.
      logger().error("cannot start the reader helper " + m_executable.string() + ": " +
                     error.what());
      failure = {Outcome::unavailable, {}, std::string("cannot start the helper: ") + error.what()};
      return nullptr;
    }
  }
  // Remembered, and told once to whoever watches; the watch lock is taken first so that a watch
  // begun meanwhile is told either here or by watchBroken, never twice or not at all.
  {
    std::lock_guard watching(m_watchMutex);
    bool found = false;
    {
      std::lock_guard lock(m_mutex);
      found = !m_broken || !(m_broken->identity == identity) || m_broken->reason != reason;
      m_broken = std::make_unique<Broken>(Broken{reason, identity});
      m_failedOnce.reset();
    }
    if (found) {
      logger().error(reason + "; no file can be read until it is replaced");
      for (const auto& watch : m_watches) watch.second(reason);
    }
  }
  failure = {Outcome::unavailable, {}, reason};
  return nullptr;
}

void Pool::giveBack(std::unique_ptr<Process> process) {
  // What a job left resident counts against the next job's memory limit: a helper grown past its
  // baseline is ended rather than kept (here, outside the lock).
  if (!process->alive() || process->grown()) return;
  {
    std::lock_guard lock(m_mutex);
    if (m_owner == ::getpid() && !m_stopping && m_idle.size() < m_keepIdle) {
      m_idle.push_back(std::move(process));
      if (!m_reaper.joinable() && m_wake[0] >= 0) {
        try {
          m_reaper = std::thread([this] { reap(); });
        } catch (const std::system_error&) {
          // No thread to spare: an ended idle helper waits for the next call to be reaped.
        }
      }
    }
  }
  // One not kept is ended outside the lock.
  process.reset();
  wakeReaper();
}

void Pool::wakeReaper() {
  const char byte = 1;
  if (m_wake[1] >= 0 && ::write(m_wake[1], &byte, 1) < 0) {
    // Full: the reaper has a wake pending already.
  }
}

void Pool::reap() {
  std::vector<pollfd> watched;
  while (true) {
    watched.assign(1, pollfd{m_wake[0], POLLIN, 0});
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      for (const std::unique_ptr<Process>& idle : m_idle) {
        watched.push_back(pollfd{idle->socket(), POLLIN | POLLRDHUP, 0});
      }
    }
    // Sleeps until an idle helper's socket hangs up (it ended: its idle time passed, it was
    // killed) or the idle set changes.
    if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(kWatchInterval);
    }
    char drained[64];
    while (::read(m_wake[0], drained, sizeof drained) > 0) {
    }
    std::vector<std::unique_ptr<Process>> ended;
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
      std::vector<std::unique_ptr<Process>> kept;
      for (std::unique_ptr<Process>& idle : m_idle) {
        (idle->hungUp() ? ended : kept).push_back(std::move(idle));
      }
      m_idle = std::move(kept);
    }
    // Reaped outside the lock.
    ended.clear();
  }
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
  idle.clear();
  wakeReaper();
}

std::optional<std::string> Pool::brokenReason() const {
  std::lock_guard lock(m_mutex);
  if (!m_broken) return std::nullopt;
  return m_broken->reason;
}

std::unique_ptr<Pool::Watch> Pool::watchBroken(
    std::function<void(const std::string& reason)> found) {
  std::lock_guard watching(m_watchMutex);
  if (std::optional<std::string> known = brokenReason()) found(*known);
  const size_t id = m_nextWatch++;
  m_watches.emplace_back(id, std::move(found));
  return std::unique_ptr<Watch>(new Watch(*this, id));
}

Pool::Watch::~Watch() { m_pool.unwatch(m_id); }

void Pool::unwatch(size_t id) {
  std::lock_guard watching(m_watchMutex);
  std::erase_if(m_watches, [id](const auto& watch) { return watch.first == id; });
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

#if !defined(__SANITIZE_ADDRESS__)
std::uint64_t addressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  if (!(statm >> size)) return 0;
  return size * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The helper's address space as it started; RLIMIT_AS counts from here.
std::uint64_t g_baselineAddressSpace = 0;
#endif

// The helper's own watch over a job's memory: the resident bytes the job may bring the helper to
// (its resident memory as it started plus the call's budget), 0 between jobs.
std::atomic<std::uint64_t> g_residentLimit{0};
std::uint64_t g_baselineResident = 0;
// Wakes the watch when a job starts (an eventfd), -1 when none could be made.
int g_jobStarted = -1;

// The job's CPU as it started and its budget from there (raiseCpuLimit).
double g_jobCpuStart = 0;
double g_jobCpuBudget = 0;

void applyLimits(const RequestHeader& header) {
  // SIGXCPU ends the helper at the first whole second past the call's budget.
  const double budget = static_cast<double>(header.cpuMicroseconds) / 1e6;
  g_jobCpuStart = usedCpuSeconds();
  g_jobCpuBudget = budget;
  setSoftLimit(RLIMIT_CPU, static_cast<rlim_t>(std::ceil(g_jobCpuStart + budget)));
  // Memory counts from the helper as it started, never from what earlier jobs left. RLIMIT_AS
  // holds however busy the machine is; it allows what a job reserves without using, and the
  // resident watches (this helper's own and its caller's) bound what it uses.
#if !defined(__SANITIZE_ADDRESS__)
  setSoftLimit(RLIMIT_AS,
               static_cast<rlim_t>(g_baselineAddressSpace + reservedBytes() + header.memoryBytes));
#endif
  g_residentLimit = g_baselineResident + std::max<std::uint64_t>(header.memoryBytes, 1);
  const std::uint64_t one = 1;
  if (g_jobStarted >= 0 && ::write(g_jobStarted, &one, sizeof one) < 0) {
    // Already woken.
  }
}

// The helper's CPU time so far (every thread's), in nanoseconds.
std::int64_t cpuNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One thread of the helper watches over it:
// - It ends the helper as soon as its socket hangs up: the parent's process ended (quit, crash,
//   killed) while a job runs or waits, so nobody waits for its reply. Between calls the main loop
//   sees the same end itself.
// - While a job runs it looks at the helper's resident memory and ends the helper (exit status
//   kMemoryExit) past the job's limit: the caller's watch may not get the CPU to look on a busy
//   machine, and the helper's memory must not run on meanwhile. Memory grows only while the job
//   spends CPU, so it looks every 5 ms while the job works and backs off to 20 ms while it waits
//   (a hung drive, a pipe): a waiting job's watch costs next to no CPU of the job's budget.
void watchOverTheHelper(int socket) try {
  g_jobStarted = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::thread([socket, jobStarted = g_jobStarted] {
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    pollfd watched[2] = {{socket, POLLRDHUP, 0}, {jobStarted, POLLIN, 0}};
    const nfds_t count = jobStarted >= 0 ? 2 : 1;
    constexpr int kBusyInterval = static_cast<int>(kSelfWatchInterval.count());
    constexpr int kWaitingInterval = 4 * kBusyInterval;
    // Less CPU than this between two looks is the watch's own: the job is waiting.
    constexpr std::int64_t kWorking = 1'000'000;
    int interval = kBusyInterval;
    std::int64_t cpuBefore = cpuNanoseconds();
    while (true) {
      const bool inAJob = g_residentLimit.load() > 0 || jobStarted < 0;
      const int polled = ::poll(watched, count, inAJob ? interval : -1);
      if (polled > 0 && (watched[0].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) ::_exit(0);
      if ((polled > 0 && (watched[0].revents & POLLNVAL) != 0) || (polled < 0 && errno != EINTR)) {
        return;
      }
      std::uint64_t started = 0;
      if (count == 2 && (watched[1].revents & POLLIN) != 0) {
        if (::read(jobStarted, &started, sizeof started) < 0) {
          // Drained already.
        }
        interval = kBusyInterval;
        cpuBefore = cpuNanoseconds();
        continue;
      }
      const std::uint64_t limit = g_residentLimit.load();
      if (limit == 0) continue;
      const std::int64_t cpu = cpuNanoseconds();
      const bool working = cpu - cpuBefore >= kWorking;
      cpuBefore = cpu;
      interval = working ? kBusyInterval : std::min(interval * 2, kWaitingInterval);
      if (working && residentBytes(statm) > limit) ::_exit(kMemoryExit);
    }
  }).detach();
} catch (const std::system_error&) {
  // No thread to spare: the loop still ends at the socket's end of file between calls, and the
  // caller's watch and RLIMIT_AS still bound the memory.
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
  g_residentLimit = 0;
  setSoftLimit(RLIMIT_CPU, RLIM_INFINITY);
#if !defined(__SANITIZE_ADDRESS__)
  setSoftLimit(RLIMIT_AS, RLIM_INFINITY);
#endif
}

// Gives back to the system what the job freed, so that the next job starts near the baseline
// (and a helper that cannot is replaced by its pool, kKeptGrowth).
void giveBackFreedMemory() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator keeps freed blocks in its quarantine and caches.
  __sanitizer_purge_allocator();
#endif
  ::malloc_trim(0);
}

}  // namespace

bool sendMessage(std::string_view message) {
  return g_jobSocket >= 0 && replyWith(g_jobSocket, ReplyStatus::message, message);
}

bool raiseCpuLimit(double seconds) {
  if (g_jobSocket < 0) return false;
  if (seconds > g_jobCpuBudget) {
    g_jobCpuBudget = seconds;
    setSoftLimit(RLIMIT_CPU, static_cast<rlim_t>(std::ceil(g_jobCpuStart + seconds)));
  }
  return true;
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
  watchOverTheHelper(socket);
  // The baseline the memory limits count from: the helper as it started.
#if !defined(__SANITIZE_ADDRESS__)
  g_baselineAddressSpace = addressSpaceBytes();
#endif
  {
    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    g_baselineResident = residentBytes(statm);
    if (statm >= 0) ::close(statm);
  }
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
    giveBackFreedMemory();
    if (!replyWith(socket, status, reply)) return 0;
  }
}

}  // namespace ardentwick::Helper
