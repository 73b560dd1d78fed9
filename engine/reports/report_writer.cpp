#include "engine/reports/report_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>

#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/temporary_files.h"
#include "engine/project/layout.h"
#include "engine/reports/mhl_writer.h"
#include "engine/reports/pdf_report.h"

namespace ardentwick::ReportWriter {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
  static const Logger kLogger("reports");
  return kLogger;
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Unique per write, also across processes writing to one drive. The process's id comes first:
// a temporary file of a process that no longer runs belongs to no write.
std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(generator() % 1000000000ULL);
}

// The temporary files this process is writing now, by name (the names are unique to their
// write, and a folder may be reached by more than one path): a sweep leaves them alone.
class WritesInProgress {
 public:
  void add(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_names.insert(name);
  }
  void remove(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_names.erase(name);
  }
  bool contains(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return m_names.count(name) > 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::set<std::string> m_names;  // guarded by m_mutex
};

WritesInProgress& writesInProgress() {
  static WritesInProgress writes;
  return writes;
}

// Holds a temporary file's place among the writes in progress from before it is created until
// it has been moved or removed.
class InProgress {
 public:
  explicit InProgress(std::string name) : m_name(std::move(name)) {
    writesInProgress().add(m_name);
  }
  ~InProgress() { writesInProgress().remove(m_name); }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;

 private:
  std::string m_name;
};

// The process id in a temporary report file's name: "." + name + "." + pid-count-random
// + ".tmp"; none for any other name.
std::optional<pid_t> writerOf(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return std::nullopt;
  std::string_view rest = name.substr(0, name.size() - kEnd.size());
  const size_t dot = rest.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
  const std::string_view suffix = rest.substr(dot + 1);
  // Three decimal numbers joined by "-".
  std::array<std::uint64_t, 3> numbers{};
  size_t at = 0;
  for (size_t index = 0; index < numbers.size(); ++index) {
    if (index > 0) {
      if (at >= suffix.size() || suffix[at] != '-') return std::nullopt;
      ++at;
    }
    const char* begin = suffix.data() + at;
    const char* end = suffix.data() + suffix.size();
    auto [stop, error] = std::from_chars(begin, end, numbers[index]);
    if (error != std::errc{} || stop == begin) return std::nullopt;
    at = static_cast<size_t>(stop - suffix.data());
  }
  if (at != suffix.size() || numbers[0] == 0 ||
      numbers[0] > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
    return std::nullopt;
  }
  return static_cast<pid_t>(numbers[0]);
}

// A running write may own a temporary file of this process id: one of this process's own that
// is in progress, or one of another process that still runs (or whose existence cannot be
// ruled out).
bool mayBeWritten(pid_t writer, const std::string& name) {
  if (writer == ::getpid()) return writesInProgress().contains(name);
  return ::kill(writer, 0) == 0 || errno != ESRCH;
}

}  // namespace

void createFolder(const fs::path& folder, FileCalls& calls) {
  // The reports folder lies two levels below its project root; a root that is gone is a drive
  // that is gone, whose mount folder must not receive folders or reports.
  files::makeFoldersBelow(paths::standardize(folder).parent_path().parent_path(), folder, calls);
}

fs::path storeNew(const fs::path& folder, const std::string& fileName, std::string_view bytes,
                  FileCalls& calls) {
  // Hidden, and ending in neither ".pdf" nor ".mhl", so no listing ever shows it.
  fs::path temporary;
  std::optional<InProgress> inProgress;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    const std::string name = "." + fileName + "." + uniqueSuffix() + ".tmp";
    temporary = folder / name;
    inProgress.reset();
    inProgress.emplace(name);
    fd = calls.open(temporary.string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && fd != -EEXIST) throw PosixError("open", temporary, -fd);
  }
  if (fd < 0) throw PosixError("open", temporary, EEXIST);
  UniqueFd file(fd, calls);
  fs::path written;
  try {
    files::writeAll(fd, bytes, temporary, calls);
    if (int result = calls.fsync(fd); result < 0) throw PosixError("fsync", temporary, -result);
    if (int result = file.close(); result < 0) throw PosixError("close", temporary, -result);
    written = NoOverwriteRename::moveToFreeName(temporary, folder / fileName,
                                                NoOverwriteRename::Calls::over(calls));
    files::syncFolder(folder, calls);
    return written;
  } catch (...) {
    file.close();
    calls.unlink(temporary.string());
    // A report whose name may not survive is no report: the caller counts it as missing.
    if (!written.empty()) calls.unlink(written.string());
    throw;
  }
}

std::vector<fs::path> removeAbandonedTemporaries(const fs::path& folder, FileCalls& calls) {
  std::vector<fs::path> removed;
  for (const std::string& name : files::listFolderQuietly(folder)) {
    const std::optional<pid_t> writer = writerOf(name);
    if (!writer) continue;
    const fs::path temporary = folder / name;
    struct stat info {};
    if (calls.lstat(temporary.string(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!TemporaryFiles::mayRemove(mayBeWritten(*writer, name) ? TemporaryFiles::Writer::mayRun
                                                               : TemporaryFiles::Writer::gone,
                                   info)) {
      continue;
    }
    if (calls.unlink(temporary.string()) == 0) removed.push_back(temporary);
  }
  return removed;
}

std::vector<fs::path> removeAbandonedTemporaries(
    const std::vector<std::filesystem::path>& projectRoots) {
  std::vector<fs::path> removed;
  for (const fs::path& root : projectRoots) {
    std::vector<fs::path> here = removeAbandonedTemporaries(Layout::reportsDir(root));
    removed.insert(removed.end(), here.begin(), here.end());
  }
  return removed;
}

namespace {

// A file named `base` + `extension`, or `base` + " (n)" + `extension`, is in the folder.
bool hasReport(const fs::path& folder, const std::string& base, const std::string& extension) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name == base + extension) return true;
    if (!name.starts_with(base + " (") || !name.ends_with(")" + extension)) continue;
    const std::string number =
        name.substr(base.size() + 2, name.size() - base.size() - 3 - extension.size());
    if (!number.empty() && std::all_of(number.begin(), number.end(),
                                       [](char digit) { return digit >= '0' && digit <= '9'; })) {
      return true;
    }
  }
  return false;
}

struct Wanted {
  bool mhl = false;
  bool pdf = false;
};

// The enabled reports the root lacks, or with `all` every enabled one.
Wanted wanted(const OffloadSummary& summary, const fs::path& root, bool pdf, bool mhl, bool all) {
  if (all) return Wanted{mhl, pdf};
  const fs::path folder = Layout::reportsDir(root);
  const std::string base = summary.baseFileName();
  return Wanted{mhl && !hasReport(folder, base, ".mhl"), pdf && !hasReport(folder, base, ".pdf")};
}

std::vector<fs::path> writeReports(const OffloadSummary& summary,
                                   const std::vector<fs::path>& projectRoots, bool pdf, bool mhl,
                                   bool all) {
  std::vector<fs::path> written;
  for (const fs::path& root : projectRoots) {
    const Wanted reports = wanted(summary, root, pdf, mhl, all);
    if (!all && !reports.mhl && !reports.pdf) continue;
    const fs::path folder = Layout::reportsDir(root);
    try {
      createFolder(folder);
    } catch (...) {
      logger().error("Cannot create reports dir " + folder.string() + ": " +
                     describe(std::current_exception()));
      continue;
    }
    if (reports.mhl) {
      try {
        written.push_back(MHLWriter::write(summary, folder));
      } catch (...) {
        logger().error("MHL write failed in " + folder.string() + ": " +
                       describe(std::current_exception()));
      }
    }
    if (reports.pdf) {
      try {
        written.push_back(PDFReportWriter::write(summary, folder));
      } catch (...) {
        logger().error("PDF write failed in " + folder.string() + ": " +
                       describe(std::current_exception()));
      }
    }
  }
  return written;
}

}  // namespace

std::vector<fs::path> writeAll(const OffloadSummary& summary,
                               const std::vector<fs::path>& projectRoots, bool pdf, bool mhl) {
  return writeReports(summary, projectRoots, pdf, mhl, true);
}

std::vector<fs::path> writeMissing(const OffloadSummary& summary,
                                   const std::vector<fs::path>& projectRoots, bool pdf, bool mhl) {
  // What the interrupted write left goes with it.
  removeAbandonedTemporaries(projectRoots);
  return writeReports(summary, projectRoots, pdf, mhl, false);
}

std::size_t countMissing(const OffloadSummary& summary, const std::vector<fs::path>& projectRoots,
                         bool pdf, bool mhl) {
  std::size_t missing = 0;
  for (const fs::path& root : projectRoots) {
    const Wanted reports = wanted(summary, root, pdf, mhl, false);
    missing += static_cast<std::size_t>(reports.mhl) + static_cast<std::size_t>(reports.pdf);
  }
  return missing;
}

}  // namespace ardentwick::ReportWriter
