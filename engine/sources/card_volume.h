#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace ardentwick::CardVolume {

// Top-level folder names, lower case, that camera cards carry.
const std::set<std::string, std::less<>>& cardFolders();

// What volumeRoot needs to know of the volume that holds a path.
struct HoldingVolume {
  std::filesystem::path mountPoint;
  bool onSystemDisk = false;  // a partition of the disk that holds "/"
};
// The volume that holds an existing path, or nothing when it cannot be told.
using VolumeLookup = std::function<std::optional<HoldingVolume>(const std::filesystem::path&)>;

// The mount point of the volume that holds `path`; nothing for "/", for the other partitions
// of the system disk, and when the volume cannot be determined (the path does not exist).
std::optional<std::filesystem::path> volumeRoot(const std::filesystem::path& path);
std::optional<std::filesystem::path> volumeRoot(const std::filesystem::path& path,
                                                const VolumeLookup& lookup);

// True when a top-level name is a card folder or ends with ".rdm", or else when a probe one
// level deep finds a card of any family. Blocking; never fails.
bool looksLikeCard(const std::filesystem::path& volumeRoot);

}  // namespace ardentwick::CardVolume
