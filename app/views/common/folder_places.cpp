/*
 * Follows the system's mount table and turns it into a list of places. read() starts a reading and
 * watches the table's file; each reading is compared with the last one, m_tops. Mounts that went
 * are taken out, and each new one passes through placeOf(), described() and looked(), the slow
 * part of each step running as background work. That work gets copies of what it needs, and only
 * the functions that take its results touch the members. An answer may come after its mount is
 * gone, so described() and looked() check the mount id first.
 */
#include "app/views/common/folder_places.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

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

// Whole components are compared, so "/media2" is not under "/media", while a root counts as under
// itself. The size test keeps std::equal() from reading past the end of `inner`.
bool isUnder(const fs::path& path, const fs::path& root) {
  const std::vector<std::string> inner = paths::components(path);
  const std::vector<std::string> outer = paths::components(root);
  return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace

// The mount table as read, and the mounts on top of their folders below a browsable root.
struct FolderPlaces::Mounted {
  std::vector<MountEntry> table;
  std::vector<MountEntry> tops;
};

FolderPlaces::Mounted FolderPlaces::readMounted(const DriveLocations& locations) {
  Mounted mounted;
  try {
    mounted.table = MountTable::read(locations.system);
  } catch (const std::exception&) {
    // With no tops, reread() treats the drives listed so far as unmounted.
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
    // If entries 0 and 3 are both mounted on one folder, `top` holds 3 and entry 0 is skipped.
    if (top[entry.mountPoint] != index) continue;
    if (std::any_of(roots.begin(), roots.end(),
                    [&](const fs::path& root) { return isUnder(entry.mountPoint, root); })) {
      mounted.tops.push_back(entry);
    }
  }
  return mounted;
}

namespace {

// The place of a mounted volume, when the application would take the volume as a source.
std::optional<FolderPlace> placeOf(const Volumes& volumes, const MountEntry& entry,
                                   const std::vector<MountEntry>& table) {
  // A volume whose description throws is left out just like one that is no source, so the failure
  // ends here.
  try {
    const std::optional<VolumeInfo> info = VolumeFilter::info(volumes.describe(entry, table));
    if (!info || VolumeFilter::sources({*info}, {}).empty()) return std::nullopt;
    return FolderPlace{FolderPlace::Kind::drive, info->url, info->name};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The folder settles equal names, so two volumes with the same label keep a fixed order. Drive and
// card are not told apart, which lets looked() change the kind in place without sorting again.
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

// Left to the QObject parent, the notifier would be deleted only after this body had closed the
// descriptor it watches.
FolderPlaces::~FolderPlaces() {
  delete m_notifier;  // before its descriptor is closed
  if (m_tableFd >= 0) ::close(m_tableFd);
}

// May be called again: the file is opened once, and each call asks for a reading. If it cannot be
// opened, the places are still read but not followed, and the next call tries again.
void FolderPlaces::read() {
  if (m_tableFd < 0) {
    // Opened before the first reading, so a change in between still marks it.
    m_tableFd = ::open(m_locations.system.mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_tableFd >= 0) {
      // The kernel reports a changed mount table as an exceptional condition, not as data to read.
      m_notifier = new QSocketNotifier(m_tableFd, QSocketNotifier::Exception, this);
      connect(m_notifier, &QSocketNotifier::activated, this, qOverload<>(&FolderPlaces::reread));
    }
  }
  reread();
}

void FolderPlaces::reread() {
  // One reading runs at a time. However many changes come during it, they lead to a single further
  // reading.
  if (m_reading) {
    m_again = true;
    return;
  }
  m_reading = true;
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [locations = m_locations](std::stop_token) { return readMounted(locations); },
      [this](Mounted mounted) {
        // Cleared first, or the reread() below would only set m_again and start nothing.
        m_reading = false;
        reread(std::move(mounted));
        if (std::exchange(m_again, false)) reread();
      });
}

void FolderPlaces::reread(Mounted mounted) {
  const auto has = [](const std::vector<MountEntry>& tops, const MountEntry& entry) {
    return std::any_of(tops.begin(), tops.end(), [&](const MountEntry& top) {
      // The kernel may reuse a mount id after an unmount, so the folder has to match too. The same
      // id on another folder counts as one mount gone and one come.
      return top.mountId == entry.mountId && top.mountPoint == entry.mountPoint;
    });
  };
  std::vector<fs::path> folders;
  // Unmounted: out of the list.
  for (const MountEntry& entry : m_tops) {
    if (has(mounted.tops, entry)) continue;
    folders.push_back(entry.mountPoint);
    const auto placed = m_placed.find(entry.mountId);
    // Nothing is placed for a volume that is no source or is not described yet, but its folder is
    // still told through mountsChanged().
    if (placed == m_placed.end()) continue;
    std::erase_if(m_places, [&](const FolderPlace& place) {
      return place.kind != FolderPlace::Kind::home && place.folder == placed->second;
    });
    m_placed.erase(placed);
    emit changed();
  }
  // Mounted: each volume described apart, since describing one may wait on its device.
  std::vector<MountEntry> came;
  for (const MountEntry& entry : mounted.tops) {
    if (!has(m_tops, entry)) came.push_back(entry);
  }
  // Replaced after the comparison with the old tops and before the volumes are described, since
  // isCurrent() must judge their answers by the new table.
  m_tops = std::move(mounted.tops);
  const Volumes volumes(m_locations.system, m_locations.browsableRoots);
  for (const MountEntry& entry : came) {
    folders.push_back(entry.mountPoint);
    m_work.run(
        BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
        [volumes, entry, table = mounted.table](std::stop_token) {
          return placeOf(volumes, entry, table);
        },
        [this, mountId = entry.mountId](std::optional<FolderPlace> place) {
          described(mountId, std::move(place));
        });
  }
  // The exchange stands first so that the first reading sets m_read even when it finds no mounts.
  if (std::exchange(m_read, true) && !folders.empty()) emit mountsChanged(folders);
}

bool FolderPlaces::isCurrent(int mountId) const {
  return std::any_of(m_tops.begin(), m_tops.end(),
                     [&](const MountEntry& top) { return top.mountId == mountId; });
}

void FolderPlaces::described(int mountId, std::optional<FolderPlace> place) {
  // Drops a volume that is no source, one unmounted while it was described, and a second answer
  // for a mount id already placed.
  if (!place || !isCurrent(mountId) || m_placed.contains(mountId)) return;
  // Inserting at the upper bound keeps the list sorted. The place is copied because its folder is
  // needed again below.
  m_places.insert(std::upper_bound(m_places.begin(), m_places.end(), *place, listedBefore), *place);
  m_placed.emplace(mountId, place->folder);
  emit changed();
  // Whether it is a card needs a look at the drive itself, which may not answer.
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder = place->folder](std::stop_token) { return CardVolume::looksLikeCard(folder); },
      [this, mountId](bool card) { looked(mountId, card); });
}

// A "no" leaves the place a drive. A mount that left the list meanwhile has no entry in m_placed,
// so its answer is dropped.
void FolderPlaces::looked(int mountId, bool card) {
  const auto placed = m_placed.find(mountId);
  if (!card || placed == m_placed.end()) return;
  for (FolderPlace& place : m_places) {
    if (place.folder == placed->second && place.kind == FolderPlace::Kind::drive) {
      place.kind = FolderPlace::Kind::card;
      emit changed();
    }
  }
}

}  // namespace ardentwick
