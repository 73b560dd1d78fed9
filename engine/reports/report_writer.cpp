#include "engine/reports/report_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Walk up to the nearest folder that exists, then create downwards.
  std::vector<fs::path> missing;
  fs::path current = paths::standardize(folder);
  while (!current.empty()) {
    struct stat info {};
    int result = calls.stat(current.string(), &info);
    if (result == 0) {
      if (!S_ISDIR(info.st_mode)) throw PosixError("mkdir", folder, ENOTDIR);
      break;
    }
    if (result != -ENOENT) throw PosixError("stat", current, -result);
    missing.push_back(current);
    fs::path parent = current.parent_path();
    if (parent == current) break;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    int result = calls.mkdir(it->string(), 0755);
    if (result < 0 && result != -EEXIST) throw PosixError("mkdir", *it, -result);
    if (result == -EEXIST) {
      // Made meanwhile by someone else: fine when it is a folder.
      struct stat info {};
      if (calls.stat(it->string(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw PosixError("mkdir", *it, EEXIST);
      }
      continue;
    }
    fs::path parent = it->parent_path();
    files::syncFolder(parent.empty() ? fs::path(".") : parent, calls);
  }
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

std::vector<fs::path> writeAll(const OffloadSummary& summary,
                               const std::vector<fs::path>& projectRoots, bool pdf, bool mhl) {
  std::vector<fs::path> written;
  for (const fs::path& root : projectRoots) {
    const fs::path folder = Layout::reportsDir(root);
    try {
      createFolder(folder);
    } catch (...) {
      logger().error("Cannot create reports dir " + folder.string() + ": " +
                     describe(std::current_exception()));
      continue;
    }
    if (mhl) {
      try {
        written.push_back(MHLWriter::write(summary, folder));
      } catch (...) {
        logger().error("MHL write failed in " + folder.string() + ": " +
                       describe(std::current_exception()));
      }
    }
    if (pdf) {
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

}  // namespace ardentwick::ReportWriter
