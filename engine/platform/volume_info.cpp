/*
 * Turns the facts that Volumes gathers into VolumeInfo records, then narrows a list of such
 * records to possible sources. Both ways of building a record refuse a volume without a name. The
 * filter works on the records alone and reads nothing from the system.
 */
#include "engine/platform/volume_info.h"

namespace ardentwick::VolumeFilter {

std::optional<VolumeInfo> info(const std::filesystem::path& url) { return info(url, Volumes()); }

std::optional<VolumeInfo> info(const std::filesystem::path& url, const Volumes& volumes) {
  std::optional<Volume> volume = volumes.holding(url);
  if (!volume || volume->name.empty()) return std::nullopt;
  // The record keeps the caller's path, not the mount point, so two paths on one volume give
  // records that compare unequal.
  return VolumeInfo(url, volume->name, volume->uuid, volume->isRootFileSystem, volume->isInternal,
                    volume->isBrowsable);
}

std::optional<VolumeInfo> info(const Volume& volume) {
  if (volume.name.empty()) return std::nullopt;
  return VolumeInfo(volume.mountPoint, volume.name, volume.uuid, volume.isRootFileSystem,
                    volume.isInternal, volume.isBrowsable);
}

const std::set<std::string, std::less<>>& excludedNames() {
  static const std::set<std::string, std::less<>> names = {"Macintosh HD", "Recovery", "Preboot",
                                                           "VM", "Data"};
  return names;
}

std::vector<VolumeInfo> sources(const std::vector<VolumeInfo>& volumes,
                                const std::set<std::string>& destinationVolumeUUIDs) {
  std::vector<VolumeInfo> kept;
  for (const VolumeInfo& volume : volumes) {
    if (volume.isRootFileSystem || !volume.isBrowsable || volume.isInternal) continue;
    if (excludedNames().count(volume.name) != 0) continue;
    // Presence is tested before the UUID is read.
    if (volume.uuid && destinationVolumeUUIDs.count(*volume.uuid) != 0) continue;
    kept.push_back(volume);
  }
  return kept;
}

}  // namespace ardentwick::VolumeFilter
