/*
 * Finds the removable volume that a path lies on and judges whether a volume looks like a camera
 * card. The lookup of the volume is passed in, so the rules that exclude the system disk work
 * apart from the real mounts; the one-argument volumeRoot supplies the platform's own lookup.
 */
#include "engine/sources/card_volume.h"

#include <string_view>
#include <variant>

#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/platform/volumes.h"
#include "engine/sources/source_probe.h"

namespace ardentwick::CardVolume {

namespace {

namespace fs = std::filesystem;

constexpr int kQuickDepth = 1;
constexpr int kQuickEntries = 2000;

bool hasCardName(const fs::path& volumeRoot) {
  for (const std::string& entry : files::listFolderQuietly(volumeRoot)) {
    std::string name = unicode::lowercased(unicode::toValidUtf8(entry));
    if (cardFolders().count(name) > 0) return true;
    // The length test comes first because a shorter name would wrap the subtraction round and make
    // substr throw.
    if (name.size() >= 4 && std::string_view(name).substr(name.size() - 4) == ".rdm") return true;
  }
  return false;
}

}  // namespace

const std::set<std::string, std::less<>>& cardFolders() {
  static const std::set<std::string, std::less<>> folders = {
      "dcim", "private", "contents", "xdroot", "avchd", "mp_root", "bpav", "m4root"};
  return folders;
}

std::optional<fs::path> volumeRoot(const fs::path& path, const VolumeLookup& lookup) {
  std::optional<HoldingVolume> volume = lookup(path);
  if (!volume || volume->mountPoint.empty()) return std::nullopt;
  if (volume->onSystemDisk) return std::nullopt;
  fs::path standardized = paths::standardize(volume->mountPoint);
  // Tested by path too, since a lookup may leave onSystemDisk at its default of false. The
  // standardized form serves only this comparison; the mount point is returned as the lookup gave
  // it.
  if (standardized == "/" || standardized == "/System/Volumes/Data") return std::nullopt;
  return volume->mountPoint;
}

std::optional<fs::path> volumeRoot(const fs::path& path) {
  return volumeRoot(path, [](const fs::path& held) -> std::optional<HoldingVolume> {
    std::optional<Volume> volume = Volumes().holding(held);
    if (!volume) return std::nullopt;
    return HoldingVolume{volume->mountPoint, volume->isOnSystemDisk};
  });
}

bool looksLikeCard(const fs::path& volumeRoot) {
  // The probe runs only when no top-level name settles the question.
  if (hasCardName(volumeRoot)) return true;
  return std::holds_alternative<SourceProbe::Card>(
      SourceProbe::probe(volumeRoot, kQuickDepth, kQuickEntries));
}

}  // namespace ardentwick::CardVolume
