#include "app/views/common/folder_listing.h"

#include <dirent.h>

#include <cerrno>
#include <memory>

#include "engine/platform/files.h"

namespace ardentwick::FolderListing {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<Names> namesIn(const fs::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  Names names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return names;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The kind the folder's own listing records; the entry itself (a drive mounted on it, what a
    // link leads to) is not looked at here.
    switch (entry->d_type) {
      case DT_DIR:
        names.folders.emplace_back(name);
        break;
      case DT_LNK:
      case DT_UNKNOWN:
        names.toLookAt.emplace_back(name);
        break;
      default:
        break;  // a file, a device, a socket, a pipe
    }
  }
}

bool leadsToFolder(const fs::path& path) { return files::isFolderFollowing(path); }

bool isHidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

}  // namespace ardentwick::FolderListing
