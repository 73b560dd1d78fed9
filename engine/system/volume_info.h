#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace VolumeFilter
}  // namespace ardentwick
