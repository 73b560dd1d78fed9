#include "engine/sync_output/day_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/platform/uuid.h"
#include "engine/sync_output/sync_manifest.h"

namespace ardentwick::SyncOutput {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingMark = "-new-";
constexpr std::string_view kParkedSuffix = "-old";
constexpr size_t kUuidLength = 36;

// The file system cannot exchange two names in one step (FUSE, NFS, old kernels).
bool noExchange(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// 0 when something is at the path, else the negated errno (-ENOENT when nothing is).
int lookAt(const fs::path& path, struct stat& info, FileCalls& calls) {
  return calls.lstat(path.string(), &info);
}

// The names in a folder, in code point order; throws PosixError when it cannot be listed.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names = files::listFolder(folder);
  std::sort(names.begin(), names.end(), unicode::less);
  return names;
}

// Removes a file or a whole folder through the seam; errors are ignored, what stays is swept
// by the next write.
void removeQuietly(const fs::path& path, FileCalls& calls) noexcept {
  struct stat info {};
  if (lookAt(path, info, calls) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    calls.unlink(path.string());
    return;
  }
  try {
    for (const std::string& name : namesIn(path)) removeQuietly(path / name, calls);
  } catch (const Error&) {
    // Unlistable: the rmdir below fails and the folder stays for the next sweep.
  }
  calls.rmdir(path.string());
}

// Moves a folder without replacing anything at `to`; throws PosixError.
void moveFolder(const fs::path& from, const fs::path& to, FileCalls& calls) {
  std::int32_t status = NoOverwriteRename::move(from.string(), to.string(),
                                                NoOverwriteRename::Calls::forFolders(calls));
  if (status != 0) throw PosixError("rename", to, status);
}

// Copies a regular file to a new name, refusing to overwrite, and syncs the copy. Throws
// PosixError; a partial copy is removed.
void copyExclusive(const fs::path& from, const fs::path& to, FileCalls& calls) {
  int source = calls.open(from.string(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (source < 0) throw PosixError("open", from, -source);
  UniqueFd input(source, calls);
  struct stat info {};
  if (int result = calls.fstat(source, &info); result < 0) throw PosixError("fstat", from, -result);
  if (!S_ISREG(info.st_mode)) throw PosixError("open", from, EINVAL);
  int target = calls.open(to.string(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (target < 0) throw PosixError("open", to, -target);
  UniqueFd output(target, calls);
  try {
    std::array<char, 65536> buffer;
    while (true) {
      ssize_t got = calls.read(source, buffer.data(), buffer.size());
      if (got < 0) throw PosixError("read", from, static_cast<int>(-got));
      if (got == 0) break;
      files::writeAll(target, std::string_view(buffer.data(), static_cast<size_t>(got)), to, calls);
    }
    if (int result = calls.fsync(target); result < 0) throw PosixError("fsync", to, -result);
    if (int result = output.close(); result < 0) throw PosixError("close", to, -result);
  } catch (...) {
    output.close();
    calls.unlink(to.string());
    throw;
  }
}

// The time an old "manifest.json" is archived under: its createdAt, else its modification
// time, else the Unix epoch.
Date archiveDate(const fs::path& manifest, FileCalls& calls) {
  std::optional<files::FileHead> head =
      files::readHead(manifest, SyncRecords::kMaxRecordBytes, calls);
  if (head && head->whole) {
    try {
      return SyncManifest::decoded(head->bytes).createdAt;
    } catch (const SyncRecordError&) {
      // Not a manifest: its file time is the next best.
    }
  }
  struct stat info {};
  if (calls.stat(manifest.string(), &info) == 0) {
    if (std::optional<Date> modified = dates::fromTimespec(info.st_mtim)) return *modified;
  }
  return Date{};
}

// The label of a day folder parked by an interrupted swap: "." + label + "-new-" + UUID +
// "-old".
std::optional<std::string> parkedLabel(std::string_view name) {
  const size_t fixed = 1 + kStagingMark.size() + kUuidLength + kParkedSuffix.size();
  if (name.size() <= fixed || name.front() != '.') return std::nullopt;
  if (name.substr(name.size() - kParkedSuffix.size()) != kParkedSuffix) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 1 - kParkedSuffix.size());
  std::string_view mark =
      rest.substr(rest.size() - kUuidLength - kStagingMark.size(), kStagingMark.size());
  if (mark != kStagingMark) return std::nullopt;
  std::string label(rest.substr(0, rest.size() - kUuidLength - kStagingMark.size()));
  if (!paths::isSafeComponent(label)) return std::nullopt;
  return label;
}

// Swaps the complete, synced staging folder in for `target`. On failure the old folder is in
// place again and the staging folder is gone; throws.
void swapIn(const fs::path& syncFolder, const fs::path& staging, const fs::path& target,
            FileCalls& calls) {
  if (!files::existsNoFollow(target, calls)) {
    try {
      moveFolder(staging, target, calls);
    } catch (...) {
      removeQuietly(staging, calls);
      throw;
    }
    try {
      files::syncFolder(syncFolder, calls);
    } catch (...) {
      // There was no old folder: the new one goes.
      removeQuietly(target, calls);
      throw;
    }
    return;
  }

  int exchanged = calls.renameExchange(staging.string(), target.string());
  if (exchanged == 0) {
    // The staging name now holds the old folder.
    try {
      files::syncFolder(syncFolder, calls);
    } catch (...) {
      // Exchanged back, the staging name holds the new folder again. Should that fail too,
      // the new folder stays whole in place and the old one at the staging name is swept.
      if (calls.renameExchange(staging.string(), target.string()) == 0) {
        removeQuietly(staging, calls);
      }
      throw;
    }
    removeQuietly(staging, calls);
    return;
  }
  if (!noExchange(-exchanged)) {
    removeQuietly(staging, calls);
    throw PosixError("renameat2", target, -exchanged);
  }

  // Park the old folder beside, move the new one in, and on failure put the old one back. A
  // parked folder whose day folder is missing is restored by the next sweep.
  const fs::path parked = staging.string() + std::string(kParkedSuffix);
  try {
    moveFolder(target, parked, calls);
  } catch (...) {
    removeQuietly(staging, calls);
    throw;
  }
  try {
    moveFolder(staging, target, calls);
    files::syncFolder(syncFolder, calls);
  } catch (...) {
    try {
      if (!files::existsNoFollow(staging, calls)) moveFolder(target, staging, calls);
      moveFolder(parked, target, calls);
    } catch (const Error&) {
      // Whatever stands at the day's name is whole; the next sweep restores the parked
      // folder if that place is empty.
    }
    // The staging name holds the new folder, if anything.
    removeQuietly(staging, calls);
    throw;
  }
  removeQuietly(parked, calls);
}

}  // namespace

std::string dayLabel(std::string_view day) {
  constexpr std::string_view kPrefix = "Day";
  if (day.substr(0, kPrefix.size()) != kPrefix) return std::string(day);
  size_t end = kPrefix.size();
  while (end < day.size() && day[end] >= '0' && day[end] <= '9') ++end;
  if (end == kPrefix.size()) return std::string(day);
  return std::string(day.substr(0, end));
}

std::string stamp(const char* pattern, Date date, bool utc) {
  if (!utc) return dates::formatLocal(date, pattern);
  time_t seconds = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[128];
  size_t length = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, length);
}

void ensureDirectories(const fs::path& root, const std::vector<std::string>& names,
                       FileCalls& calls) {
  struct stat info {};
  if (int result = calls.stat(root.string(), &info); result < 0) {
    throw PosixError("stat", root, -result);
  }
  if (!S_ISDIR(info.st_mode)) throw PosixError("stat", root, ENOTDIR);
  fs::path folder = root;
  for (const std::string& name : names) {
    fs::path parent = folder;
    folder /= name;
    int result = calls.mkdir(folder.string(), 0755);
    if (result == 0) {
      files::syncFolder(parent, calls);
      continue;
    }
    if (result != -EEXIST) throw PosixError("mkdir", folder, -result);
    if (calls.stat(folder.string(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw PosixError("mkdir", folder, EEXIST);
    }
  }
}

void sweepStaleTemps(const fs::path& syncFolder, FileCalls& calls) {
  std::vector<std::string> names;
  try {
    names = namesIn(syncFolder);
  } catch (const Error&) {
    return;
  }
  // First the day folders an interrupted swap left parked, so the sweep cannot take them.
  bool restored = false;
  for (const std::string& name : names) {
    std::optional<std::string> label = parkedLabel(name);
    if (!label || files::existsNoFollow(syncFolder / *label, calls)) continue;
    try {
      moveFolder(syncFolder / name, syncFolder / *label, calls);
      restored = true;
    } catch (const Error&) {
      // Left parked, and so swept below only if it is not the last copy: keep it.
      continue;
    }
  }
  if (restored) {
    try {
      files::syncFolder(syncFolder, calls);
      names = namesIn(syncFolder);
    } catch (const Error&) {
      return;
    }
  }
  for (const std::string& name : names) {
    if (name.rfind(".Day", 0) != 0 || name.find(kStagingMark) == std::string::npos) continue;
    // A parked folder that could not be restored is the day's only copy.
    if (std::optional<std::string> label = parkedLabel(name);
        label && !files::existsNoFollow(syncFolder / *label, calls)) {
      continue;
    }
    removeQuietly(syncFolder / name, calls);
  }
}

// Whether the day folder is there (a link is not followed). Only ENOENT reads as nothing; any
// other failure is thrown, ENOTDIR too (a sync folder that is a file), which
// files::existsNoFollowOrThrow would read as nothing.
bool dayFolderThere(const fs::path& dayFolder, FileCalls& calls) {
  struct stat info {};
  const int result = lookAt(dayFolder, info, calls);
  if (result == 0) return true;
  if (result == -ENOENT) return false;
  throw PosixError("lstat", dayFolder, -result);
}

void carryOverManifests(const fs::path& dayFolder, const fs::path& staging, FileCalls& calls) {
  if (!dayFolderThere(dayFolder, calls)) return;
  struct stat info {};
  for (const std::string& name : namesIn(dayFolder)) {
    if (name.rfind("manifest-", 0) != 0 || name.size() < 5 ||
        name.compare(name.size() - 5, 5, ".json") != 0) {
      continue;
    }
    // Only files are manifests; anything else goes with the old folder.
    if (lookAt(dayFolder / name, info, calls) != 0 || !S_ISREG(info.st_mode)) continue;
    copyExclusive(dayFolder / name, staging / name, calls);
  }

  const fs::path manifest = dayFolder / "manifest.json";
  if (lookAt(manifest, info, calls) != 0 || !S_ISREG(info.st_mode)) return;
  const std::string base = "manifest-" + stamp("%Y%m%d-%H%M%S", archiveDate(manifest, calls), true);
  for (int number = 1;; ++number) {
    fs::path archived = staging / (base + ".json");
    if (number > 1) archived = files::numberedName(archived, number);
    if (files::existsNoFollow(archived, calls)) continue;
    try {
      copyExclusive(manifest, archived, calls);
      return;
    } catch (const PosixError& error) {
      if (error.code() != EEXIST || error.path() != archived) throw;
    }
  }
}

fs::path replaceDay(const fs::path& syncFolder, const std::string& label,
                    const std::vector<DayFile>& files, const BeforeSwap& beforeSwap,
                    FileCalls& calls) {
  if (!paths::isSafeComponent(label)) throw PosixError("mkdir", syncFolder / label, EINVAL);
  sweepStaleTemps(syncFolder, calls);

  const fs::path target = syncFolder / label;
  const fs::path staging =
      syncFolder / ("." + label + std::string(kStagingMark) + Uuid::random().text());
  if (int result = calls.mkdir(staging.string(), 0755); result < 0) {
    throw PosixError("mkdir", staging, -result);
  }
  try {
    // Every file and the staging folder itself reach the disk before the swap, so the day
    // folder can never be found holding empty files after a power cut.
    for (const DayFile& file : files) {
      files::createExclusive(staging / file.name, file.bytes, calls);
    }
    carryOverManifests(target, staging, calls);
    if (beforeSwap) beforeSwap();
    files::syncFolder(staging, calls);
  } catch (...) {
    removeQuietly(staging, calls);
    throw;
  }
  swapIn(syncFolder, staging, target, calls);
  return target;
}

}  // namespace ardentwick::SyncOutput
