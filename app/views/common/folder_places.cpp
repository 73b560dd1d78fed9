#include "app/views/common/folder_places.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/platform/volume_info.h"
#include "engine/sources/card_volume.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// The mount table as read, and the mounts on top of their folders below a browsable root.
struct Mounted {
  std::vector<MountEntry> table;
  std::vector<MountEntry> tops;
};

bool isUnder(const fs::path& path, const fs::path& root) {
  const std::vector<std::string> inner = paths::components(path);
  const std::vector<std::string> outer = paths::components(root);
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

Mounted readMounted(const DriveLocations& locations) {
  Mounted mounted;
  try {
    mounted.table = MountTable::read(locations.system);
  } catch (const std::exception&) {
    return mounted;  // no places but home
  }
  std::vector<fs::path> roots;
  for (const fs::path& root : locations.browsableRoots) {
    roots.push_back(paths::resolveExistingPrefix(root));
  }
  // Of mounts stacked on one folder, the last listed is on top.
  std::map<fs::path, std::size_t> top;
  for (std::size_t index = 0; index < mounted.table.size(); ++index) {
    top[mounted.table[index].mountPoint] = index;
  }
  for (std::size_t index = 0; index < mounted.table.size(); ++index) {
    const MountEntry& entry = mounted.table[index];
    if (top[entry.mountPoint] != index) continue;
    if (std::any_of(roots.begin(), roots.end(),
                    [&](const fs::path& root) { return isUnder(entry.mountPoint, root); })) {
      mounted.tops.push_back(entry);
    }
  }
  return mounted;
}

// The place of a mounted volume, when the application would take the volume as a source.
std::optional<FolderPlace> placeOf(const Volumes& volumes, const MountEntry& entry,
                                   const std::vector<MountEntry>& table) {
  try {
    const std::optional<VolumeInfo> info = VolumeFilter::info(volumes.describe(entry, table));
    if (!info || VolumeFilter::sources({*info}, {}).empty()) return std::nullopt;
    return FolderPlace{FolderPlace::Kind::drive, info->url, info->name};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool listedBefore(const FolderPlace& left, const FolderPlace& right) {
  if ((left.kind == FolderPlace::Kind::home) != (right.kind == FolderPlace::Kind::home)) {
    return left.kind == FolderPlace::Kind::home;
  }
  const int order =
      unicode::compare(unicode::lowercased(left.name), unicode::lowercased(right.name));
  if (order != 0) return order < 0;
  return left.folder < right.folder;
}

}  // namespace

FolderPlaces::FolderPlaces(DriveLocations locations, const fs::path& home, QObject* parent)
    : QObject(parent), m_locations(std::move(locations)) {
  m_places.push_back(FolderPlace{FolderPlace::Kind::home, home, {}});
}

FolderPlaces::~FolderPlaces() = default;

void FolderPlaces::read() {
  const std::uint64_t reading = ++m_reading;
  const std::size_t before = m_places.size();
  std::erase_if(m_places,
                [](const FolderPlace& place) { return place.kind != FolderPlace::Kind::home; });
  if (m_places.size() != before) emit changed();
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [locations = m_locations](std::stop_token) { return readMounted(locations); },
      [this, reading](Mounted mounted) {
        if (reading != m_reading) return;
        const Volumes volumes(m_locations.system, m_locations.browsableRoots);
        for (const MountEntry& entry : mounted.tops) {
          // Each volume apart: describing one may wait on its device.
          m_work.run(
              BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
              [volumes, entry, table = mounted.table](std::stop_token) {
                return placeOf(volumes, entry, table);
              },
              [this, reading](std::optional<FolderPlace> place) {
                described(reading, std::move(place));
              });
        }
      });
}

void FolderPlaces::described(std::uint64_t reading, std::optional<FolderPlace> place) {
  if (reading != m_reading || !place) return;
  m_places.insert(std::upper_bound(m_places.begin(), m_places.end(), *place, listedBefore), *place);
  emit changed();
  // Whether it is a card needs a look at the drive itself, which may not answer.
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder = place->folder](std::stop_token) { return CardVolume::looksLikeCard(folder); },
      [this, reading, folder = place->folder](bool card) { looked(reading, folder, card); });
}

void FolderPlaces::looked(std::uint64_t reading, const fs::path& folder, bool card) {
  if (reading != m_reading || !card) return;
  for (FolderPlace& place : m_places) {
    if (place.folder == folder && place.kind == FolderPlace::Kind::drive) {
      place.kind = FolderPlace::Kind::card;
      emit changed();
    }
  }
}

}  // namespace ardentwick
