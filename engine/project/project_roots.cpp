#include "engine/project/project_roots.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "engine/project/layout.h"
#include "engine/project/project_state.h"

namespace ardentwick::ProjectRoots {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknownVolume = "path:/";

bool isFolder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The project's folders: the documentation folder and a captured-media folder.
bool holdsLayout(const fs::path& root) {
  if (!isFolder(Layout::reportsDir(root).parent_path())) return false;
  for (MediaKind kind : {MediaKind::video, MediaKind::audio, MediaKind::photo}) {
    if (isFolder(Layout::capturedRoot(root, kind))) return true;
  }
  return false;
}

// The root lies on a drive: its file system carries a UUID (tmpfs, overlays and the like do
// not) and is mounted on a folder of another file system, the one a mount folder left behind
// by its drive lies on (some folder above the root's real path is on another device).
bool onMountedDrive(const fs::path& root, const Volumes& volumes) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(root.c_str(), nullptr), &std::free);
  if (!real) return false;
  struct stat rootInfo {};
  if (::stat(real.get(), &rootInfo) != 0) return false;
  for (fs::path above = fs::path(real.get()).parent_path();; above = above.parent_path()) {
    struct stat info {};
    if (::stat(above.c_str(), &info) != 0) return false;
    if (info.st_dev != rootInfo.st_dev) break;
    if (above == above.parent_path()) return false;
  }
  std::optional<Volume> volume = volumes.holding(real.get());
  return volume && volume->uuid && !volume->isRootFileSystem;
}

}  // namespace

bool holdsProject(const fs::path& root, const Volumes& volumes) {
  if (!isFolder(root)) return false;
  struct stat info {};
  if (::stat(Layout::stateFile(root).c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
  return holdsLayout(root) && onMountedDrive(root, volumes);
}

KnownVolumes identify(const std::vector<fs::path>& roots, const Volumes& volumes) {
  KnownVolumes known;
  for (const fs::path& root : roots) {
    if (!holdsProject(root, volumes)) continue;
    std::string identity = DestinationIdentity::of(root, volumes);
    if (!identity.starts_with(kUnknownVolume)) known.emplace(root, std::move(identity));
  }
  return known;
}

bool isAvailable(const fs::path& root, const KnownVolumes& known, const Volumes& volumes) {
  auto volume = known.find(root);
  if (volume == known.end()) return holdsProject(root, volumes);
  // A project folder on the drive it was on is the project's, with or without its record.
  return isFolder(root) && DestinationIdentity::of(root, volumes) == volume->second;
}

std::vector<fs::path> available(const std::vector<fs::path>& roots, const KnownVolumes& known,
                                const Volumes& volumes) {
  std::vector<fs::path> present;
  for (const fs::path& root : roots) {
    if (isAvailable(root, known, volumes)) present.push_back(root);
  }
  return present;
}

}  // namespace ardentwick::ProjectRoots
