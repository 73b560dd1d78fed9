#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/path_components.h"
#include "engine/platform/volumes.h"
#include "engine/sources/detected_source.h"

namespace ardentwick {

// A project folder on a destination drive, which no source may overlap.
struct ProtectedFolder {
  std::filesystem::path url;
  // None when the folder did not exist or its volume reports no UUID.
  std::optional<std::string> volumeUUID;

  // The folder with the UUID of the volume holding it, read from the file system; never fails.
  static ProtectedFolder of(const std::filesystem::path& url);
  static ProtectedFolder of(const std::filesystem::path& url, const Volumes& volumes);

  friend bool operator==(const ProtectedFolder&, const ProtectedFolder&) = default;
};

}  // namespace ardentwick

namespace ardentwick::SourceGuard {

// The first protected folder that contains the source or lies inside it.
std::optional<std::filesystem::path> conflict(
    const std::filesystem::path& source, const std::vector<std::filesystem::path>& protectedUrls);

// The first protected folder the source overlaps. A plain folder is compared by path; a
// source on a volume conflicts with a folder on the same volume UUID, and otherwise when the
// volume's mount point and the folder nest, so a subfolder of a card never sits beside a
// project on that card.
std::optional<std::filesystem::path> conflict(const DetectedSource& source,
                                              const std::vector<ProtectedFolder>& protectedFolders);

}  // namespace ardentwick::SourceGuard
