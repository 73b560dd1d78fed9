/*
 * Looks up the volume holding a path and repackages its facts as a VolumeInfo; the one-argument
 * form supplies a default-constructed Volumes.
 */
#include "engine/system/volume_info.h"

namespace ardentwick::VolumeFilter {

std::optional<VolumeInfo> info(const std::filesystem::path& url) { return info(url, Volumes()); }

std::optional<VolumeInfo> info(const std::filesystem::path& url, const Volumes& volumes) {
  std::optional<Volume> volume = volumes.holding(url);
  // A volume with an empty name counts as not found.
  if (!volume || volume->name.empty()) return std::nullopt;
  return VolumeInfo(url, volume->name, volume->uuid, volume->isRootFileSystem, volume->isInternal,
                    volume->isBrowsable);
}

}  // namespace ardentwick::VolumeFilter
