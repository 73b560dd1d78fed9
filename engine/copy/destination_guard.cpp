#include "engine/copy/destination_guard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/mount_table.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// A card folder is <project root>/<media folder>/<captured folder>/<day>/<group>/<card>.
constexpr size_t kComponentsBelowProjectRoot = 5;
constexpr size_t kMountTableLimit = 4 * 1024 * 1024;

const Logger& logger() {
  static const Logger instance("copy");
  return instance;
}

// Nothing when the table cannot be read.
std::optional<std::vector<MountEntry>> readMountTable(const fs::path& table, FileCalls& calls) {
  int fd = calls.open(table.string(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  UniqueFd file(fd, calls);
  std::string text;
  char chunk[16384];
  while (true) {
    ssize_t got = calls.read(fd, chunk, sizeof chunk);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > kMountTableLimit) return std::nullopt;
  }
  return MountTable::parse(text);
}

// Whether `prefix` is `path` or one of its ancestors, component by component.
bool isPathPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  if (prefix.size() > path.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

DestinationGuard::DestinationGuard(const CopyJob& job, FileCalls& calls, fs::path mountTable,
                                   std::function<void(const fs::path&)> folderCreated)
    : m_job(job),
      m_calls(calls),
      m_mountTable(std::move(mountTable)),
      m_folderCreated(std::move(folderCreated)),
      m_toSync(job.destinations.size()) {}

fs::path DestinationGuard::nearestExisting(const fs::path& path, FileCalls& calls) {
  fs::path current = paths::standardize(path);
  while (!current.empty() && current != current.root_path()) {
    struct stat info {};
    if (calls.stat(current.string(), &info) == 0) return current;
    current = current.parent_path();
  }
  return current.empty() ? fs::path("/") : current;
}

void DestinationGuard::start() {
  for (size_t index = 0; index < m_job.destinations.size(); ++index) {
    const fs::path& folder = m_job.destinations[index];
    fs::path dest = paths::standardize(folder);
    fs::path anchor = nearestExisting(dest, m_calls);
    size_t destDepth = paths::components(dest).size();
    size_t rootDepth =
        destDepth > kComponentsBelowProjectRoot ? destDepth - kComponentsBelowProjectRoot : 0;
    if (paths::components(anchor).size() < rootDepth) {
      throw CopyFailure::destinationDisconnected(folder);
    }
    struct stat info {};
    if (m_calls.stat(anchor.string(), &info) < 0)
      throw CopyFailure::destinationDisconnected(folder);
    m_anchors.push_back(anchor);
    m_devices.push_back(info.st_dev);
    m_mounts.push_back(mountOf(anchor));
    if (anchor == dest) m_ready.insert(static_cast<int>(index));
  }
}

void DestinationGuard::checkDest(int index) const {
  const fs::path& folder = m_job.destinations[static_cast<size_t>(index)];
  const fs::path& probe = isReady(index) ? folder : m_anchors[static_cast<size_t>(index)];
  struct stat info {};
  if (m_calls.stat(probe.string(), &info) < 0 ||
      info.st_dev != m_devices[static_cast<size_t>(index)]) {
    throw CopyFailure::destinationDisconnected(folder);
  }
  const std::optional<int>& mount = m_mounts[static_cast<size_t>(index)];
  if (mount && !mountPresent(*mount)) throw CopyFailure::destinationDisconnected(folder);
}

bool DestinationGuard::prepareFolder(int index) {
  if (isReady(index)) return true;
  checkDest(index);
  const fs::path& folder = m_job.destinations[static_cast<size_t>(index)];
  fs::path dest = paths::standardize(folder);
  // A parent that cannot be made shows up as the card folder's own mkdir failing below.
  makeChain(index, m_anchors[static_cast<size_t>(index)], dest.parent_path());

  int result = m_calls.mkdir(dest.string(), 0755);
  if (result == 0) {
    struct stat info {};
    if (m_calls.stat(dest.string(), &info) < 0 ||
        info.st_dev != m_devices[static_cast<size_t>(index)]) {
      m_calls.rmdir(dest.string());
      throw CopyFailure::destinationDisconnected(folder);
    }
    m_ready.insert(index);
    m_madeHere.insert(index);
    noteCreated(index, dest);
    if (m_folderCreated) m_folderCreated(folder);
    return true;
  }
  if (result == -EEXIST) {
    struct stat info {};
    if (m_calls.stat(dest.string(), &info) == 0 &&
        info.st_dev != m_devices[static_cast<size_t>(index)]) {
      throw CopyFailure::destinationDisconnected(folder);
    }
    std::error_code error;
    fs::directory_iterator entries(dest, error);
    bool empty = !error && entries == fs::directory_iterator();
    if (isOwnFolder(index) && empty) {
      m_ready.insert(index);
      return true;
    }
    throw CopyFailure::destinationExists(folder);
  }
  checkDest(index);
  return false;
}

bool DestinationGuard::makeFolders(int index, const fs::path& folder) {
  return makeChain(index, paths::standardize(m_job.destinations[static_cast<size_t>(index)]),
                   paths::standardize(folder));
}

bool DestinationGuard::makeChain(int index, const fs::path& from, const fs::path& to) {
  std::vector<std::string> fromParts = paths::components(from);
  std::vector<std::string> toParts = paths::components(to);
  if (!isPathPrefix(fromParts, toParts)) return false;
  const fs::path& folder = m_job.destinations[static_cast<size_t>(index)];
  fs::path current = from;
  for (size_t part = fromParts.size(); part < toParts.size(); ++part) {
    current /= toParts[part];
    int result = m_calls.mkdir(current.string(), 0755);
    if (result != 0 && result != -EEXIST) return false;
    struct stat info {};
    bool present = m_calls.stat(current.string(), &info) == 0;
    if (present && info.st_dev != m_devices[static_cast<size_t>(index)]) {
      // The drive went away between the check and the mkdir: undo what landed elsewhere.
      if (result == 0) m_calls.rmdir(current.string());
      throw CopyFailure::destinationDisconnected(folder);
    }
    if (!present) return false;
    if (result == 0) noteCreated(index, current);
  }
  return true;
}

bool DestinationGuard::onDrive(int index, int fd) const {
  struct stat info {};
  return m_calls.fstat(fd, &info) == 0 && info.st_dev == m_devices[static_cast<size_t>(index)];
}

void DestinationGuard::noteCreated(int index, const fs::path& folder) {
  m_toSync[static_cast<size_t>(index)].insert(folder.parent_path());
}

void DestinationGuard::noteRename(int index, const fs::path& folder) {
  m_toSync[static_cast<size_t>(index)].insert(paths::standardize(folder));
}

std::vector<DestinationGuard::FolderSyncFailure> DestinationGuard::syncFolders() {
  std::vector<FolderSyncFailure> failures;
  for (size_t index = 0; index < m_toSync.size(); ++index) {
    std::vector<fs::path> folders(m_toSync[index].begin(), m_toSync[index].end());
    m_toSync[index].clear();
    // Deepest first: a folder's own entries are on disk before the entry naming it.
    std::stable_sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
      return paths::components(a).size() > paths::components(b).size();
    });
    for (const fs::path& folder : folders) {
      int result = m_calls.fsyncFolder(folder.string());
      if (result == 0) continue;
      if (files::folderSyncUnsupported(-result)) {
        logger().info("The file system of " + folder.string() +
                      " cannot sync folders: " + std::strerror(-result));
        continue;
      }
      logger().error("Couldn't sync the folder " + folder.string() + ": " + std::strerror(-result));
      failures.push_back({static_cast<int>(index), folder, -result});
    }
  }
  return failures;
}

void DestinationGuard::removeMadeFolders() {
  for (int index : m_madeHere) {
    const fs::path& folder = m_job.destinations[static_cast<size_t>(index)];
    struct stat info {};
    // Never tidy up a path that now lies on another disk.
    if (m_calls.stat(folder.string(), &info) < 0 ||
        info.st_dev != m_devices[static_cast<size_t>(index)]) {
      continue;
    }
    removeEmptyFolders(folder);
  }
}

void DestinationGuard::removeEmptyFolders(const fs::path& folder) {
  std::vector<fs::path> below;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    below.push_back(walk->path());
  }
  std::stable_sort(below.begin(), below.end(), [](const fs::path& a, const fs::path& b) {
    return paths::components(a).size() > paths::components(b).size();
  });
  for (const fs::path& path : below) m_calls.rmdir(path.string());
  m_calls.rmdir(folder.string());
}

std::string DestinationGuard::standardPath(int index) const {
  return paths::standardize(m_job.destinations[static_cast<size_t>(index)]).string();
}

bool DestinationGuard::isOwnFolder(int index) const {
  return m_job.ownFolders.count(standardPath(index)) != 0;
}

std::optional<int> DestinationGuard::mountOf(const fs::path& path) const {
  std::optional<std::vector<MountEntry>> table = readMountTable(m_mountTable, m_calls);
  if (!table) return std::nullopt;
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  std::optional<MountEntry> entry = MountTable::holding(*table, error ? path : real);
  if (!entry) return std::nullopt;
  return entry->mountId;
}

bool DestinationGuard::mountPresent(int mountId) const {
  std::optional<std::vector<MountEntry>> table = readMountTable(m_mountTable, m_calls);
  // An unreadable table proves nothing either way; the path and device checks still hold.
  if (!table) return true;
  return std::any_of(table->begin(), table->end(),
                     [mountId](const MountEntry& entry) { return entry.mountId == mountId; });
}

}  // namespace ardentwick
