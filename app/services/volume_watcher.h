#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/services/settings_store.h"
#include "engine/platform/mount_table.h"
#include "engine/platform/volume_info.h"
#include "engine/platform/volumes.h"

class QSocketNotifier;

namespace ardentwick {

// Tells the open project of every volume mounted and unmounted while it is open. Reads the
// mount table (/proc/self/mountinfo), whose file descriptor the kernel marks POLLPRI at every
// change, and reports the difference to the last reading. A mounted volume is reported only if
// its mount folder's name and its volume name are not ignored and the volume filter keeps it
// (never a pseudo file system, an internal disk or one of the project's drives); an unmounted
// one is always reported, and the model decides what it means. Used on the GUI thread only:
// the callbacks run there.
class VolumeWatcher : public QObject {
  Q_OBJECT

 public:
  using DestinationUUIDs = std::function<std::set<std::string>()>;
  using OnMount = std::function<void(const VolumeInfo&)>;
  using OnUnmount = std::function<void(const std::filesystem::path&)>;

  // Reads the names to ignore from the store's "ignoredVolumeNames" once: a change takes
  // effect with the next watcher. `locations` and `browsableRoots` say where the mount table
  // and device facts are read and where users' drives appear (tests point them elsewhere).
  VolumeWatcher(
      const SettingsStore& store, DestinationUUIDs destinationUUIDs, OnMount onMount,
      OnUnmount onUnmount, SystemLocations locations = {},
      std::vector<std::filesystem::path> browsableRoots = Volumes::defaultBrowsableRoots(),
      QObject* parent = nullptr);
  ~VolumeWatcher() override;

  // The list of strings under "ignoredVolumeNames"; empty when missing or of another type.
  static std::set<std::string> ignoredNames(const SettingsStore& store);

  // Starts watching and reports every volume already mounted, in the mount table's order.
  // Does nothing when started.
  void start();
  // Stops watching; nothing is reported until the next start. Does nothing when stopped.
  void stop();
  bool isStarted() const { return m_started; }

  // Reads the mount table again and reports what changed since the last reading: unmounts
  // first, in the old table's order, then mounts, in the new one's. A mount point whose volume
  // was replaced is reported as unmounted and mounted. When the table cannot be read, nothing
  // is reported. The kernel's change mark calls it; tests call it after rewriting a fixture.
  void rescan();

 private:
  // The volume on top at each mount point, in the order the table lists the tops.
  static std::vector<MountEntry> topEntries(const std::vector<MountEntry>& table);
  // Reports one newly seen volume if it passes the checks. False when a callback stopped or
  // restarted the watcher, so the caller stops reporting.
  bool mountCheck(const MountEntry& entry, const std::vector<MountEntry>& table);

  DestinationUUIDs m_destinationUUIDs;
  OnMount m_onMount;
  OnUnmount m_onUnmount;
  std::set<std::string> m_ignoredNames;
  SystemLocations m_locations;
  Volumes m_volumes;
  int m_tableFd = -1;
  bool m_started = false;
  QSocketNotifier* m_notifier = nullptr;  // while started with a readable table
  std::vector<MountEntry> m_tops;         // the tops of the last reading
  // Counts starts and stops, so that a report loop notices a callback that stopped the watcher.
  unsigned m_generation = 0;
};

}  // namespace ardentwick
