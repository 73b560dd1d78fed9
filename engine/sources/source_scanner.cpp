#include "engine/sources/source_scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "engine/platform/error.h"
#include "engine/platform/unicode.h"

namespace ardentwick::SourceScanner {

namespace fs = std::filesystem;

namespace {
constexpr std::array<std::string_view, 7> kJunkNames = {
    ".DS_Store", ".Spotlight-V100",        ".fseventsd", ".Trashes", ".TemporaryItems",
    ".apdisk",   ".DocumentRevisions-V100"};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Walks one folder given as a descriptor relative to its parent; `prefix` is its relative path.
void walk(int parentFd, const std::string& name, const std::string& prefix, const fs::path& root,
          std::vector<SourceFile>& files) {
  int fd;
  do {
    fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError("open", root / prefix, errno);
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    int error = errno;
    ::close(fd);
    throw PosixError("opendir", root / prefix, error);
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw PosixError("readdir", root / prefix, errno);
      break;
    }
    std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    if (isJunk(child)) continue;
    std::string relative = prefix.empty() ? child : prefix + "/" + child;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      throw PosixError("stat", root / relative, errno);
    }
    if (S_ISDIR(info.st_mode)) {
      entries.emplace_back(child, true);
    } else if (S_ISREG(info.st_mode)) {
      std::int64_t size = info.st_size >= 0 ? static_cast<std::int64_t>(info.st_size) : 0;
      Date modified = dates::fromTimespec(info.st_mtim).value_or(dates::distantPast());
      files.push_back(SourceFile{relative, size, modified});
    }
    // Links, sockets, FIFOs and devices are neither listed nor followed.
  }
  for (const auto& [child, isFolder] : entries) {
    if (isFolder)
      walk(::dirfd(dir.get()), child, prefix.empty() ? child : prefix + "/" + child, root, files);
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
  walk(AT_FDCWD, resolvedRoot.string(), "", resolvedRoot, files);

  // Sort once by precomputed keys: canonical order is costly to compute per comparison.
  std::vector<std::pair<std::u32string, size_t>> keys;
  keys.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    keys.emplace_back(unicode::codePoints(files[i].relativePath), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return files[a.second].relativePath < files[b.second].relativePath;
  });
  std::vector<SourceFile> sorted;
  sorted.reserve(files.size());
  for (const auto& key : keys) sorted.push_back(std::move(files[key.second]));
  return sorted;
}

}  // namespace ardentwick::SourceScanner
