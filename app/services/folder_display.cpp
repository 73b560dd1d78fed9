#include "app/services/folder_display.h"

#include <system_error>

#include "engine/platform/paths.h"
#include "engine/sources/destination_names.h"

namespace ardentwick::FolderDisplay {

namespace fs = std::filesystem;

namespace {

// The folder's own name: the volume's name for the folder a volume is mounted on (as a file
// manager shows a drive), else its last path component.
std::string displayName(const fs::path& folder, const DestinationNames::Place& place) {
  fs::path standard = paths::standardize(folder);
  std::error_code error;
  fs::path real = fs::canonical(standard, error);
  if ((!error && real == place.volumeRoot) || standard == paths::standardize(place.volumeRoot)) {
    return place.volumeName;
  }
  std::string last = standard.filename().string();
  return last.empty() ? standard.string() : last;
}

std::string joined(const fs::path& folder, const DestinationNames::Place& place) {
  std::string own = displayName(folder, place);
  if (own == place.volumeName) return own;
  return place.volumeName + " \u203A " + own;
}

}  // namespace

std::string driveName(const fs::path& folder) {
  return DestinationNames::Place::of(folder).volumeName;
}

std::string driveName(const fs::path& folder, const Volumes& volumes) {
  return DestinationNames::Place::of(folder, volumes).volumeName;
}

std::string name(const fs::path& folder) {
  return joined(folder, DestinationNames::Place::of(folder));
}

std::string name(const fs::path& folder, const Volumes& volumes) {
  return joined(folder, DestinationNames::Place::of(folder, volumes));
}

}  // namespace ardentwick::FolderDisplay
