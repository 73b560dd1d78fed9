#include "engine/reports/report_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <random>

#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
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

// Unique per write, also across processes writing to one drive.
std::string uniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(generator() % 1000000000ULL);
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
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder / ("." + fileName + "." + uniqueSuffix() + ".tmp");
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
