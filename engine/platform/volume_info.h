#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/platform/volumes.h"

namespace ardentwick {

// A mounted volume as sources and drives carry it.
struct VolumeInfo {
  std::filesystem::path url;  // the mount point the facts were read from
  std::string name;
  std::optional<std::string> uuid;
  bool isRootFileSystem = false;
  bool isInternal = false;
  bool isBrowsable = true;

  VolumeInfo() = default;
  VolumeInfo(std::filesystem::path url, std::string name, std::optional<std::string> uuid,
             bool isRootFileSystem, bool isInternal, bool isBrowsable)
      : url(std::move(url)),
        name(std::move(name)),
        uuid(std::move(uuid)),
        isRootFileSystem(isRootFileSystem),
        isInternal(isInternal),
        isBrowsable(isBrowsable) {}

  friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

namespace VolumeFilter {

// The facts of the volume that holds `url`, with `url` kept as given. None when the path does not
// exist or the mount table cannot be read. Callable from any thread.
std::optional<VolumeInfo> info(const std::filesystem::path& url);
std::optional<VolumeInfo> info(const std::filesystem::path& url, const Volumes& volumes);
// The facts of a described volume, with its mount point as the URL; none when it has no name.
std::optional<VolumeInfo> info(const Volume& volume);

// Volume names that are never sources, whatever their flags: "Macintosh HD", "Recovery",
// "Preboot", "VM", "Data".
const std::set<std::string, std::less<>>& excludedNames();

// The volumes that may be sources, in input order: not the root file system, browsable (which
// no pseudo file system is), not internal, not an excluded name, and not one of the project's
// drives (a volume without a UUID is never taken for one). Callable from any thread.
std::vector<VolumeInfo> sources(const std::vector<VolumeInfo>& volumes,
                                const std::set<std::string>& destinationVolumeUUIDs);

}  // namespace VolumeFilter
}  // namespace ardentwick
