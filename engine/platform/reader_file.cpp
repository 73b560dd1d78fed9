#include "engine/platform/reader_file.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "engine/platform/error.h"

namespace ardentwick::ReaderFile {

namespace fs = std::filesystem;

std::string_view words(Why why) {
  switch (why) {
    case Why::damaged:
      return "the file is damaged";
    case Why::tooCostly:
      return "the file needs more time or memory than one file may take";
    case Why::noReader:
      return "the reader is missing or broken";
  }
  return "the file is damaged";
}

std::string sentence(const fs::path& file, Why why) {
  return file.filename().string() + " couldn't be read: " + std::string(words(why));
}

namespace {

// Whether a crashed helper's reason ("killed by signal 9 (Killed)") names `signal`.
bool killedBy(std::string_view reason, int signal) {
  const std::string named = "killed by signal " + std::to_string(signal);
  const size_t at = reason.find(named);
  return at != std::string_view::npos &&
         (at + named.size() == reason.size() || reason[at + named.size()] == ' ');
}

}  // namespace

Failure failureOf(const Helper::Result& result) {
  Failure failure;
  failure.detail = std::string(Helper::describe(result.outcome));
  if (!result.reason.empty()) failure.detail += ": " + result.reason;
  switch (result.outcome) {
    case Helper::Outcome::cpuLimit:
    case Helper::Outcome::memoryLimit:
      failure.why = Why::tooCostly;
      break;
    case Helper::Outcome::unavailable:
      failure.why = Why::noReader;
      break;
    case Helper::Outcome::crashed:
      // The parent's own kills are reported as the limits they enforce: a helper killed by the
      // system's CPU limit (SIGXCPU, or SIGKILL at the hard limit) or its out-of-memory killer
      // was ended for what the file cost, not by a fault of its decoder.
      failure.why = killedBy(result.reason, SIGKILL) || killedBy(result.reason, SIGXCPU)
                        ? Why::tooCostly
                        : Why::damaged;
      break;
    case Helper::Outcome::replied:
    case Helper::Outcome::jobFailed:
    case Helper::Outcome::stopped:
      failure.why = Why::damaged;
      break;
  }
  return failure;
}

Failure decoderFailure(std::string text) { return {Why::damaged, std::move(text)}; }

Helper::Limits sized(const SizedLimits& rule, std::uint64_t fileBytes) {
  const double mebibytes = static_cast<double>(fileBytes) / double(1 << 20);
  return {.cpuSeconds =
              std::min(rule.most.cpuSeconds, rule.baseSeconds + rule.secondsPerMiB * mebibytes),
          .memoryBytes = rule.most.memoryBytes};
}

OpenedFile OpenedFile::open(const fs::path& file, FileCalls& calls, int moreFlags) {
  OpenedFile opened;
  const int fd = calls.open(file.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | moreFlags);
  // The seam returns the negated errno; errno itself may hold anything by now.
  if (fd < 0) {
    opened.m_error = -fd;
    return opened;
  }
  opened.m_fd = UniqueFd(fd, calls);
  const int looked = calls.fstat(fd, &opened.m_info);
  if (looked != 0) opened.m_error = looked < 0 ? -looked : EIO;
  return opened;
}

bool OpenedFile::passable() const {
  return m_error == 0 && files::isSystemDescriptorOf(m_fd.get(), m_info);
}

namespace {

// A file by what it is, not its name: a file changed since (its size or change times) is read
// again.
using Identity =
    std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

Identity identityOf(const struct stat& info) {
  return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

// The limit a file ended a helper at, and how it failed.
struct Limited {
  Helper::Outcome outcome;
  Helper::Limits limits;
  Failure failure;
};

// Files that ended a helper at a limit, the oldest forgotten first past kMostRemembered: a card
// of thousands of hostile files costs a few hundred KB here.
constexpr std::size_t kMostRemembered = 4096;

class LimitedFiles {
 public:
  std::optional<Failure> before(const Identity& identity, const Helper::Limits& limits) {
    std::lock_guard lock(m_mutex);
    const auto found = m_files.find(identity);
    if (found == m_files.end()) return std::nullopt;
    const Limited& limited = found->second;
    const bool again = limited.outcome == Helper::Outcome::cpuLimit
                           ? limits.cpuSeconds > limited.limits.cpuSeconds
                           : limits.memoryBytes > limited.limits.memoryBytes;
    if (again) return std::nullopt;
    return limited.failure;
  }

  void remember(const Identity& identity, Limited limited) {
    std::lock_guard lock(m_mutex);
    if (m_files.insert_or_assign(identity, std::move(limited)).second) m_order.push_back(identity);
    while (m_order.size() > kMostRemembered) {
      m_files.erase(m_order.front());
      m_order.pop_front();
    }
  }

  void clear() {
    std::lock_guard lock(m_mutex);
    m_files.clear();
    m_order.clear();
  }

 private:
  std::mutex m_mutex;
  std::map<Identity, Limited> m_files;  // guarded by m_mutex
  std::deque<Identity> m_order;         // guarded by m_mutex
};

LimitedFiles& limitedFiles() {
  static LimitedFiles files;
  return files;
}

std::atomic<Helper::Pool*> g_pool{nullptr};

}  // namespace

Answer call(const fs::path& file, const OpenedFile& opened, FileCall call, const Logger& log) {
  const std::string what(call.what);
  const Identity identity = identityOf(opened.info());
  if (std::optional<Failure> earlier = limitedFiles().before(identity, call.limits)) {
    log.warning(what + " of " + file.string() +
                " was not tried: the file ended a reader at its limit before (" + earlier->detail +
                ")");
    return {.reply = {}, .failure = std::move(earlier)};
  }

  Helper::Call helper;
  helper.job = std::string(call.job);
  helper.request = std::move(call.request);
  helper.fds = {opened.fd()};
  helper.fds.insert(helper.fds.end(), call.moreFds.begin(), call.moreFds.end());
  helper.limits = call.limits;
  if (call.stop.stop_possible()) {
    helper.stopRequested = [&stop = call.stop] { return stop.stop_requested(); };
  }
  helper.onMessage = std::move(call.onMessage);
  helper.cpuAllowance = std::move(call.cpuAllowance);
  Helper::Pool* pool = g_pool.load();
  Helper::Result result = (pool != nullptr ? *pool : Helper::sharedPool()).call(helper);
  if (result.ok()) return {.reply = std::move(result.reply), .failure = std::nullopt};
  if (result.outcome == Helper::Outcome::stopped || call.stop.stop_requested()) throw Cancelled();

  Failure failure = failureOf(result);
  log.warning(what + " of " + file.string() + " failed (" + std::string(words(failure.why)) +
              "): " + failure.detail);
  if (result.outcome == Helper::Outcome::cpuLimit ||
      result.outcome == Helper::Outcome::memoryLimit) {
    limitedFiles().remember(identity, {result.outcome, call.limits, failure});
  }
  return {.reply = {}, .failure = std::move(failure)};
}

void forgetLimitedFiles() { limitedFiles().clear(); }

Helper::Pool* usePool(Helper::Pool* pool) { return g_pool.exchange(pool); }

}  // namespace ardentwick::ReaderFile
