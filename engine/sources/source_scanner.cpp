#include "engine/sources/source_scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/unicode.h"

namespace ardentwick::SourceScanner {

namespace fs = std::filesystem;

namespace {
constexpr std::array<std::string_view, 7> kJunkNames = {
    ".DS_Store", ".Spotlight-V100",        ".fseventsd", ".Trashes", ".TemporaryItems",
    ".apdisk",   ".DocumentRevisions-V100"};

// Folders held open at once. A deeper tree reopens a folder from the nearest one still open,
// so a card of any depth scans within a few descriptors instead of one per level.
constexpr size_t kOpenFolders = 16;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder of the walk: its sub-folders still to walk, and its descriptor while it stays open.
struct Level {
  std::string name;      // below its parent; empty for the root
  std::string relative;  // below the root; empty for the root
  UniqueFd dir;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> folders;  // in listing order
  size_t next = 0;
};

std::string childPath(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

int openFolderAt(int parentFd, const std::string& name) {
  int fd;
  do {
    fd = ::openat(parentFd, name.c_str(), kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Lists one open folder: its regular files join `files`, its sub-folders are kept to walk.
Level readLevel(int fd, std::string name, std::string relative, const fs::path& root,
                std::vector<SourceFile>& files) {
  Level level;
  level.name = std::move(name);
  level.relative = std::move(relative);
  level.dir = UniqueFd(fd, systemFileCalls());
  const std::vector<std::string> names = files::listFolder(fd, root / level.relative);
  struct stat self {};
  if (::fstat(fd, &self) != 0) throw PosixError("stat", root / level.relative, errno);
  level.device = self.st_dev;
  level.inode = self.st_ino;
  for (const std::string& child : names) {
    if (isJunk(child)) continue;
    std::string path = childPath(level.relative, child);
    struct stat info {};
    if (::fstatat(fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      throw PosixError("stat", root / path, errno);
    }
    if (S_ISDIR(info.st_mode)) {
      level.folders.push_back(child);
    } else if (S_ISREG(info.st_mode)) {
      std::int64_t size = info.st_size >= 0 ? static_cast<std::int64_t>(info.st_size) : 0;
      Date modified = dates::fromTimespec(info.st_mtim).value_or(dates::distantPast());
      files.push_back(SourceFile{path, size, modified});
    }
    // Links, sockets, FIFOs and devices are neither listed nor followed.
  }
  // A folder with nothing left to walk needs no descriptor.
  if (level.folders.empty()) level.dir.close();
  return level;
}

// The descriptor of the walk's folder at `index`, reopened from the nearest open folder above
// it, one component at a time and without following links, when it was closed.
int folderFd(std::vector<Level>& stack, size_t index, const fs::path& root) {
  if (stack[index].dir) return stack[index].dir.get();
  size_t open = index;
  while (!stack[open].dir) --open;  // the root is never closed
  int parent = stack[open].dir.get();
  int current = -1;
  for (size_t at = open + 1; at <= index; ++at) {
    int fd = openFolderAt(parent, stack[at].name);
    int error = errno;
    if (current >= 0) ::close(current);
    if (fd < 0) throw PosixError("open", root / stack[at].relative, error);
    struct stat info {};
    // A folder moved away during the scan is not the one that was listed.
    if (::fstat(fd, &info) != 0 || info.st_dev != stack[at].device ||
        info.st_ino != stack[at].inode) {
      ::close(fd);
      throw PosixError("open", root / stack[at].relative, ENOENT);
    }
    current = parent = fd;
  }
  stack[index].dir = UniqueFd(current, systemFileCalls());
  return current;
}

// Closes the highest open folders below the root until at most kOpenFolders stay open; the
// deepest one, still being walked, keeps its descriptor.
void closeBeyondBound(std::vector<Level>& stack) {
  size_t open = 0;
  for (const Level& level : stack) open += level.dir ? 1 : 0;
  for (size_t index = 1; open > kOpenFolders && index + 1 < stack.size(); ++index) {
    if (!stack[index].dir) continue;
    stack[index].dir.close();
    --open;
  }
}

// Walks the folders depth first, each folder's files listed before its sub-folders are
// entered, so the first error met is the one the recursive walk would meet.
void walk(const fs::path& root, std::vector<SourceFile>& files) {
  int fd = openFolderAt(AT_FDCWD, root.string());
  if (fd < 0) throw PosixError("open", root, errno);
  std::vector<Level> stack;
  stack.push_back(readLevel(fd, "", "", root, files));
  if (!stack.front().dir) return;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.folders.size()) {
      stack.pop_back();
      continue;
    }
    std::string name = top.folders[top.next++];
    std::string relative = childPath(top.relative, name);
    int parent = folderFd(stack, stack.size() - 1, root);
    int child = openFolderAt(parent, name);
    if (child < 0) throw PosixError("open", root / relative, errno);
    Level level = readLevel(child, std::move(name), std::move(relative), root, files);
    if (level.folders.empty()) continue;
    stack.push_back(std::move(level));
    closeBeyondBound(stack);
  }
}
}  // namespace

bool isJunk(std::string_view name) {
  std::string composed = unicode::nfc(name);
  if (composed.rfind("._", 0) == 0) return true;
  return std::find(kJunkNames.begin(), kJunkNames.end(), composed) != kJunkNames.end();
}

std::vector<SourceFile> scan(const fs::path& root) {
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) throw PosixError("stat", root, errno);

  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved) == nullptr) throw PosixError("realpath", root, errno);
  fs::path resolvedRoot(resolved);

  std::vector<SourceFile> files;
  walk(resolvedRoot, files);

  unicode::sortByName(
      files, [](const SourceFile& file) -> const std::string& { return file.relativePath; });
  return files;
}

}  // namespace ardentwick::SourceScanner
