#include "engine/project/project_roots.h"

#include <sys/stat.h>

#include "engine/project/layout.h"
#include "engine/project/project_state.h"

namespace ardentwick::ProjectRoots {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknownVolume = "path:/";

}  // namespace

bool holdsProject(const fs::path& root) {
  struct stat info {};
  return ::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::stat(Layout::stateFile(root).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

KnownVolumes identify(const std::vector<fs::path>& roots, const Volumes& volumes) {
  KnownVolumes known;
  for (const fs::path& root : roots) {
    if (!holdsProject(root)) continue;
    std::string identity = DestinationIdentity::of(root, volumes);
    if (!identity.starts_with(kUnknownVolume)) known.emplace(root, std::move(identity));
  }
  return known;
}

bool isAvailable(const fs::path& root, const KnownVolumes& known, const Volumes& volumes) {
  if (!holdsProject(root)) return false;
  auto volume = known.find(root);
  return volume == known.end() || DestinationIdentity::of(root, volumes) == volume->second;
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
