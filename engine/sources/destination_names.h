#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/volumes.h"

namespace ardentwick::DestinationNames {

// Where a project folder lives: the volume that holds it, or a folder above it that stands in for
// the volume when the volume cannot be read.
struct Place {
  std::filesystem::path projectRoot;
  std::string volumeName;
  std::filesystem::path volumeRoot;

  Place() = default;
  Place(std::filesystem::path projectRoot, std::string volumeName, std::filesystem::path volumeRoot)
      : projectRoot(std::move(projectRoot)),
        volumeName(std::move(volumeName)),
        volumeRoot(std::move(volumeRoot)) {}

  // Reads the folder's volume; never fails. When the volume cannot be read (the drive is gone), a
  // path below /media/<user>/<name>, /run/media/<user>/<name> or /mnt/<name> names that mount
  // place, and any other path its parent folder.
  static Place of(const std::filesystem::path& projectRoot);
  static Place of(const std::filesystem::path& projectRoot, const Volumes& volumes);

  friend bool operator==(const Place&, const Place&) = default;
};

// One display name per place, in order: the volume's name for a project at the top of its volume,
// else the parent folder's name; names that clash get as many trailing folders of the parent in
// parentheses as tell them apart.
std::vector<std::string> names(const std::vector<Place>& places);

// The first root that is `url` or contains it (compared as the source guard compares folders), or
// none.
std::optional<std::filesystem::path> root(const std::filesystem::path& url,
                                          const std::vector<std::filesystem::path>& roots);

}  // namespace ardentwick::DestinationNames
