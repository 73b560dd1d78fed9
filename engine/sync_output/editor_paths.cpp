/*
 * Turns a local file path into the one the editor is given: the location is resolved, its volume
 * looked up through the supplied function, and the mount point swapped for the volume's name under
 * "/Volumes".
 */
#include "engine/sync_output/editor_paths.h"

#include <system_error>

#include "engine/platform/paths.h"

namespace ardentwick::EditorPaths {

namespace fs = std::filesystem;

VolumeLookup systemVolumes() {
  return [](const fs::path& path) -> std::optional<Volume> {
    fs::path existing = path;
    std::error_code error;
    while (!existing.empty() && !fs::exists(existing, error)) {
      fs::path parent = existing.parent_path();
      // A root is its own parent, so without this stop the climb would not end there.
      if (parent == existing) break;
      existing = parent;
    }
    return Volumes().holding(existing);
  };
}

std::string editorPath(const fs::path& location, const VolumeLookup& volumes) {
  const fs::path real = paths::resolveExistingPrefix(paths::standardize(location));
  std::optional<Volume> volume = volumes(real);
  if (!volume || volume->isRootFileSystem || volume->isOnSystemDisk) return location.string();
  // The rest of the path after the mount point, whole components only.
  const std::vector<std::string> mount = paths::components(volume->mountPoint);
  const std::vector<std::string> parts = paths::components(real);
  // The size check comes first because std::equal reads as many parts as the mount point has.
  if (parts.size() < mount.size() || !std::equal(mount.begin(), mount.end(), parts.begin())) {
    return location.string();
  }
  std::string path = "/Volumes/" + volume->name;
  for (size_t i = mount.size(); i < parts.size(); ++i) path += "/" + parts[i];
  return path;
}

}  // namespace ardentwick::EditorPaths
