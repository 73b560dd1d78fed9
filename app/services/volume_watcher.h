#pragma once

#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/services/background_work.h"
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
//
// A new volume's facts (device links, sysfs, its superblock) are read on a thread of its own,
// since a failing disk or a hung network mount can hold those reads for minutes; the mount is
// reported when they arrive. Mounts are reported in the order the volumes were seen, except
// that a volume that has not answered within `kHoldBack` no longer holds back those after it:
// it is reported when it answers. An unmount, or another volume at its mount point, cancels a
// report still on the way. The threads are never waited for (BackgroundWork, abandonable): they
// end by themselves, and what they bring back after stop() or destruction is dropped.
class VolumeWatcher : public QObject {
  Q_OBJECT

 public:
  using DestinationUUIDs = std::function<std::set<std::string>()>;
  using OnMount = std::function<void(const VolumeInfo&)>;
  using OnUnmount = std::function<void(const std::filesystem::path&)>;

  // How long a volume that has not answered holds back the mounts seen after it.
  static constexpr std::chrono::milliseconds kHoldBack{1000};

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

  // Starts watching and reports every volume already mounted, as rescan() reports new ones.
  // Does nothing when started.
  void start();
  // Stops watching; nothing is reported until the next start. Does nothing when stopped.
  void stop();
  bool isStarted() const { return m_started; }

  // Reads the mount table again and reports what changed since the last reading: unmounts at
  // once, in the old table's order; mounts, in the new one's, as their volumes' facts arrive.
  // A mount point whose volume was replaced is reported as unmounted and mounted. When the
  // table cannot be read, nothing is reported. The kernel's change mark calls it; tests call
  // it after rewriting a fixture.
  void rescan();

  // Whether every volume seen so far has been reported or dropped, and no thread of this
  // watcher is still reading a volume's facts. Tests wait for it, and for
  // OwnedThreads::abandonedRunning() to be none once a watcher is gone.
  bool isSettled() const { return m_pending.empty() && m_outstanding.empty(); }

 private:
  // A newly seen volume whose mount is not reported yet.
  struct Pending {
    std::uint64_t id = 0;
    MountEntry entry;
    bool answered = false;  // its facts have arrived (`volume` is empty when unreadable)
    std::optional<Volume> volume;
    bool heldBackLong = false;  // kHoldBack has passed without an answer
  };

  // The volume on top at each mount point, in the order the table lists the tops.
  static std::vector<MountEntry> topEntries(const std::vector<MountEntry>& table);
  // Reads the facts of a newly seen volume on a thread of its own, unless its folder is ignored.
  void describe(const MountEntry& entry, const std::vector<MountEntry>& table);
  // On the GUI thread, with the facts read for `id`.
  void described(std::uint64_t id, std::optional<Volume> volume);
  // Reports, in order, the answered volumes that no silent one before them holds back.
  void reportAnswered();
  // Reports one volume if it passes the checks.
  void mountCheck(const Volume& volume);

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
  std::uint64_t m_lastId = 0;
  std::deque<Pending> m_pending;          // in the order seen; emptied by stop()
  std::set<std::uint64_t> m_outstanding;  // descriptions whose thread has not come back
  BackgroundWork m_work{this};            // last: gone, delivering nothing more, before the rest
};

}  // namespace ardentwick
