#include "app/services/folder_display.h"

#include "engine/sources/destination_names.h"

namespace ardentwick::FolderDisplay {

std::string driveName(const std::filesystem::path& folder) {
  return DestinationNames::Place::of(folder).volumeName;
}

}  // namespace ardentwick::FolderDisplay
