/*
 * Ties each destination of a copy job to the drive it was on at the start, and makes, checks,
 * syncs and removes folders there. `start()` must run first: it fills vectors, indexed by
 * destination, with the deepest existing folder, an open descriptor on it, its device and its
 * mount id. `prepareFolder()` goes on from that descriptor to the card folder, whose own
 * descriptor then takes its place as the starting point for `makeFolders()` and
 * `reachableWithoutLinks()`. `checkDest()` compares the path as it resolves now with the recorded
 * device and mount. Folders changed by a creation or a rename gather in `m_toSync` until
 * `syncFolders()` empties it.
 */
#include "engine/copy/destination_guard.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>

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
// A table of exactly 4 MiB still passes; a larger one counts as unreadable, not as cut short.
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
    // Part of a table is worse than none: a mount missing from it would look like a pulled drive
    // in `mountPresent()`.
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > kMountTableLimit) return std::nullopt;
  }
  return MountTable::parse(text);
}

// O_NOFOLLOW guards only the last component of a path, which is why folders are opened one name at
// a time from an open parent.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What opening a folder with O_NOFOLLOW | O_DIRECTORY says of a link or a file in its place
// (Linux answers ENOTDIR for a link too).
bool isNotAFolder(int error) { return error == ELOOP || error == ENOTDIR; }

// Whether `prefix` is `path` or one of its ancestors, component by component.
bool isPathPrefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  // `std::equal` reads as many parts of `path` as `prefix` has, so the length check must come
  // first. Comparing parts keeps /a/bc from passing as something inside /a/b.
  if (prefix.size() > path.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

// The job and the calls are kept by reference and must outlive the guard. `m_toSync` gets its full
// size here, while the other vectors grow in `start()`.
DestinationGuard::DestinationGuard(const CopyJob& job, FileCalls& calls, fs::path mountTable,
                                   std::function<void(const fs::path&)> folderCreated)
    : m_job(job),
      m_calls(calls),
      m_mountTable(std::move(mountTable)),
      m_folderCreated(std::move(folderCreated)),
      m_toSync(job.destinations.size()) {}

// Each round appends one element to every vector, so an element's position is its destination's
// index. That holds only if this runs once.
void DestinationGuard::start() {
  for (size_t index = 0; index < m_job.destinations.size(); ++index) {
    const fs::path& folder = m_job.destinations[index];
    const fs::path dest = paths::standardize(folder);
    const std::vector<std::string> parts = paths::components(dest);
    // A path of eight components gives a depth of 3, so its first three form the root and the
    // other five are walked below. With five components or fewer the root is "/".
    const size_t rootDepth =
        parts.size() > kComponentsBelowProjectRoot ? parts.size() - kComponentsBelowProjectRoot : 0;
    fs::path root = "/";
    for (size_t part = 0; part < rootDepth; ++part) root /= parts[part];
    // The project root may be reached through links (a mount folder may be one); a missing
    // root is a drive that is gone.
    int opened = m_calls.open(root.string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) throw CopyFailure::destinationDisconnected(folder);
    UniqueFd current(opened, m_calls);
    fs::path anchor = root;
    for (size_t part = rootDepth; part < parts.size(); ++part) {
      // A component that is merely missing ends the walk, and the folder above it stays the
      // anchor.
      int child = m_calls.openat(current.get(), parts[part], kFolderFlags);
      if (child < 0) {
        // Calls return a negated errno, hence `-child`. A blocked destination is still recorded
        // below, which keeps the vectors in step.
        if (isNotAFolder(-child)) block(static_cast<int>(index), anchor / parts[part]);
        break;
      }
      current = UniqueFd(child, m_calls);
      anchor /= parts[part];
    }
    struct stat info {};
    // Asking the open descriptor, not the path, ties the device number to the very folder that is
    // kept open.
    if (m_calls.fstat(current.get(), &info) < 0) {
      throw CopyFailure::destinationDisconnected(folder);
    }
    m_roots.push_back(root);
    m_anchors.push_back(anchor);
    m_devices.push_back(info.st_dev);
    m_mounts.push_back(mountOf(anchor));
    m_folders.push_back(std::move(current));
    // The whole path existed already. Such a folder never enters `m_madeHere`, so a cancellation
    // leaves it in place.
    if (anchor == dest) m_ready.insert(static_cast<int>(index));
  }
}

void DestinationGuard::checkDest(int index) const {
  const fs::path& folder = m_job.destinations[static_cast<size_t>(index)];
  const fs::path& probe = isReady(index) ? folder : m_anchors[static_cast<size_t>(index)];
  struct stat info {};
  // The path is looked up afresh because a held descriptor would go on naming the old folder even
  // when something else now lies at its path.
  if (m_calls.stat(probe.string(), &info) < 0 ||
      info.st_dev != m_devices[static_cast<size_t>(index)]) {
    throw CopyFailure::destinationDisconnected(folder);
  }
  // Without a mount id from the start, the device comparison alone decides.
  const std::optional<int>& mount = m_mounts[static_cast<size_t>(index)];
  if (mount && !mountPresent(*mount)) throw CopyFailure::destinationDisconnected(folder);
}

// Ends in one of three ways: an open descriptor, an empty one with a positive errno in `error`, or
// an exception for another device. `path` must name the same folder as `name` inside `parent`; it
// serves only for the undo.
DestinationGuard::Entered DestinationGuard::enterFolder(int index, int parent,
                                                        const std::string& name,
                                                        const fs::path& path) {
  Entered entered;
  int made = m_calls.mkdirat(parent, name, 0755);
  // EEXIST is no failure yet: the open below finds out whether a folder stands there, and
  // `created` stays false for it.
  if (made < 0 && made != -EEXIST) {
    entered.error = -made;
    return entered;
  }
  int fd = m_calls.openat(parent, name, kFolderFlags);
  if (fd < 0) {
    entered.error = -fd;
    return entered;
  }
  entered.fd = UniqueFd(fd, m_calls);
  entered.created = made == 0;
  struct stat info {};
  if (m_calls.fstat(fd, &info) < 0 || info.st_dev != m_devices[static_cast<size_t>(index)]) {
    // The drive went away between the check and the mkdir: undo what landed elsewhere.
    entered.fd.close();
    if (entered.created) m_calls.rmdir(path.string());
    throw CopyFailure::destinationDisconnected(m_job.destinations[static_cast<size_t>(index)]);
  }
  return entered;
}

void DestinationGuard::block(int index, const fs::path& path) {
  // The insert reports false for an index already present, so each destination is logged once.
  // Nothing takes an index out again.
  if (!m_blocked.insert(index).second) return;
  logger().error("Nothing is written to " +
                 m_job.destinations[static_cast<size_t>(index)].string() + ": " + path.string() +
                 " is a link or a file where a folder belongs");
}

bool DestinationGuard::prepareFolder(int index) {
  if (isBlocked(index)) return false;
  // A ready folder is not checked again here; `openOutputs()` calls `checkDest()` itself
  // beforehand.
  if (isReady(index)) return true;
  checkDest(index);
  const fs::path& folder = m_job.destinations[static_cast<size_t>(index)];
  const fs::path dest = paths::standardize(folder);
  const std::vector<std::string> destParts = paths::components(dest);
  fs::path path = m_anchors[static_cast<size_t>(index)];
  // Keeps the descriptor behind `parent` open during the walk. It is replaced only after the child
  // has been opened through it.
  UniqueFd held;
  int parent = m_folders[static_cast<size_t>(index)].get();
  // Stops one short of the card folder, which has stricter rules. With an anchor of 4 components
  // and a destination of 8, parts 4, 5 and 6 are entered here and part 7 after the loop.
  for (size_t part = paths::components(path).size(); part + 1 < destParts.size(); ++part) {
    path /= destParts[part];
    Entered entered = enterFolder(index, parent, destParts[part], path);
    if (!entered.fd) {
      if (isNotAFolder(entered.error)) {
        block(index, path);
      } else {
        // Throws if the drive has gone. Otherwise the call just answers false, and since nothing
        // is blocked a later call tries again.
        checkDest(index);
      }
      return false;
    }
    if (entered.created) noteCreated(index, path);
    held = std::move(entered.fd);
    parent = held.get();
  }

  Entered card = enterFolder(index, parent, destParts.back(), dest);
  if (!card.fd) {
    struct stat info {};
    // `lstat` looks at the link itself; `stat` would describe what it points to.
    if (isNotAFolder(card.error) && m_calls.lstat(dest.string(), &info) == 0) {
      // Made meanwhile: a file is someone else's, a link leads off the drive.
      if (!S_ISLNK(info.st_mode)) throw CopyFailure::destinationExists(folder);
      block(index, dest);
      return false;
    }
    checkDest(index);
    return false;
  }
  if (!card.created) {
    // Made meanwhile: only the project's own empty folder may be used.
    std::error_code error;
    // A folder that cannot be listed counts as not empty and is refused.
    fs::directory_iterator entries(dest, error);
    bool empty = !error && entries == fs::directory_iterator();
    if (!isOwnFolder(index) || !empty) throw CopyFailure::destinationExists(folder);
  } else {
    // Only a folder made by this run is listed for removal; an own folder that was already there
    // is not.
    m_madeHere.insert(index);
    noteCreated(index, dest);
    if (m_folderCreated) m_folderCreated(folder);
  }
  m_ready.insert(index);
  // From here on the later walks start at the card folder instead of the anchor.
  m_folders[static_cast<size_t>(index)] = std::move(card.fd);
  return true;
}

// Asking for the card folder itself succeeds without making anything, because the loop has no
// parts left to enter.
bool DestinationGuard::makeFolders(int index, const fs::path& folder) {
  if (isBlocked(index) || !isReady(index)) return false;
  const fs::path from = paths::standardize(m_job.destinations[static_cast<size_t>(index)]);
  const fs::path to = paths::standardize(folder);
  std::vector<std::string> fromParts = paths::components(from);
  std::vector<std::string> toParts = paths::components(to);
  // A folder outside the card folder is refused before anything is created.
  if (!isPathPrefix(fromParts, toParts)) return false;
  fs::path path = from;
  UniqueFd held;
  int parent = m_folders[static_cast<size_t>(index)].get();
  for (size_t part = fromParts.size(); part < toParts.size(); ++part) {
    path /= toParts[part];
    Entered entered = enterFolder(index, parent, toParts[part], path);
    if (!entered.fd) {
      // Unlike in `prepareFolder()`, the destination is not blocked: only what belongs below this
      // path fails.
      if (isNotAFolder(entered.error)) {
        logger().error("Nothing is written below " + path.string() +
                       ": it is a link or a file where a folder belongs");
      }
      return false;
    }
    if (entered.created) noteCreated(index, path);
    held = std::move(entered.fd);
    parent = held.get();
  }
  return true;
}

// Walks like `makeFolders()` but creates nothing.
bool DestinationGuard::reachableWithoutLinks(int index, const fs::path& folder) const {
  if (isBlocked(index)) return false;
  // A card folder not made yet holds nothing.
  if (!isReady(index)) return true;
  const fs::path from = paths::standardize(m_job.destinations[static_cast<size_t>(index)]);
  std::vector<std::string> fromParts = paths::components(from);
  std::vector<std::string> toParts = paths::components(paths::standardize(folder));
  if (!isPathPrefix(fromParts, toParts)) return false;
  UniqueFd held;
  int parent = m_folders[static_cast<size_t>(index)].get();
  for (size_t part = fromParts.size(); part < toParts.size(); ++part) {
    int fd = m_calls.openat(parent, toParts[part], kFolderFlags);
    // Only ELOOP and ENOTDIR answer false. With ENOENT, for example, the answer is true, since
    // nothing can stand below a missing folder.
    if (fd < 0) return !isNotAFolder(-fd);
    held = UniqueFd(fd, m_calls);
    parent = held.get();
  }
  return true;
}

// A descriptor that cannot be examined counts as being off the drive.
bool DestinationGuard::onDrive(int index, int fd) const {
  struct stat info {};
  return m_calls.fstat(fd, &info) == 0 && info.st_dev == m_devices[static_cast<size_t>(index)];
}

void DestinationGuard::noteCreated(int index, const fs::path& folder) {
  // A new folder's name is an entry in its parent, so the parent is what needs the sync.
  m_toSync[static_cast<size_t>(index)].insert(folder.parent_path());
}

void DestinationGuard::noteRename(int index, const fs::path& folder) {
  // Standardized so that different spellings of one folder fall together in the set.
  m_toSync[static_cast<size_t>(index)].insert(paths::standardize(folder));
}

std::vector<DestinationGuard::FolderSyncFailure> DestinationGuard::syncFolders() {
  std::vector<FolderSyncFailure> failures;
  for (size_t index = 0; index < m_toSync.size(); ++index) {
    std::vector<fs::path> folders(m_toSync[index].begin(), m_toSync[index].end());
    // Emptied before the syncing, so a folder that fails is reported once and not tried again
    // unless it is noted anew.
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

// Folders still holding files survive, because `rmdir` takes only empty ones.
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
  // An error ends the walk early, yet the paths gathered so far are still tried. Collecting first
  // keeps the removals from disturbing the iterator.
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    below.push_back(walk->path());
  }
  std::stable_sort(below.begin(), below.end(), [](const fs::path& a, const fs::path& b) {
    return paths::components(a).size() > paths::components(b).size();
  });
  // Results are ignored on purpose: `rmdir` refuses files, links and folders with contents. With
  // a/b/x.mov and an empty a/c, only c goes, while x.mov, b and a stay.
  for (const fs::path& path : below) m_calls.rmdir(path.string());
  m_calls.rmdir(folder.string());
}

std::string DestinationGuard::standardPath(int index) const {
  return paths::standardize(m_job.destinations[static_cast<size_t>(index)]).string();
}

bool DestinationGuard::isOwnFolder(int index) const {
  // Matches only entries that `ownFolders` holds in the same standardized spelling.
  return m_job.ownFolders.count(standardPath(index)) != 0;
}

// Returns a reference to the cached table, which a later call may overwrite.
const std::optional<std::vector<MountEntry>>& DestinationGuard::mountTable() const {
  if (!m_tableWatch) {
    // Opened before the first reading, so that a change falling between the two still shows up in
    // a later poll. If the open fails, the next call tries again.
    int fd = m_calls.open(m_mountTable.string(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      m_tableWatch = UniqueFd(fd, m_calls);
      struct statfs system {};
      // The kernel's own table marks every change; any other file is read every time.
      m_tableNotifies = ::fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
    }
  } else if (m_tableNotifies && m_table) {
    pollfd watch{m_tableWatch.get(), POLLPRI, 0};
    // The zero timeout makes this a glance, not a wait. A quiet descriptor means the cached table
    // still holds; a failed poll leads to a fresh reading.
    if (::poll(&watch, 1, 0) >= 0 && (watch.revents & (POLLPRI | POLLERR | POLLNVAL)) == 0) {
      return m_table;
    }
  }
  m_table = readMountTable(m_mountTable, m_calls);
  return m_table;
}

std::optional<int> DestinationGuard::mountOf(const fs::path& path) const {
  const std::optional<std::vector<MountEntry>>& table = mountTable();
  if (!table) return std::nullopt;
  std::error_code error;
  // The table is searched with links resolved, since the kernel lists real mount points. If
  // resolving fails, the path is used as given.
  fs::path real = fs::canonical(path, error);
  std::optional<MountEntry> entry = MountTable::holding(*table, error ? path : real);
  if (!entry) return std::nullopt;
  return entry->mountId;
}

bool DestinationGuard::mountPresent(int mountId) const {
  const std::optional<std::vector<MountEntry>>& table = mountTable();
  // An unreadable table proves nothing either way; the path and device checks still hold.
  if (!table) return true;
  // A table that was read but lacks the id, even an empty one, means the mount has gone.
  return std::any_of(table->begin(), table->end(),
                     [mountId](const MountEntry& entry) { return entry.mountId == mountId; });
}

}  // namespace ardentwick
