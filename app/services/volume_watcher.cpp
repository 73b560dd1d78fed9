/*
 * Compares the topmost mounts of each reading of the mount table with those of the reading before.
 * rescan() reports what has gone directly and passes what is new to describe(), which queues it in
 * m_pending and reads its facts on another thread. The answer returns through described() to
 * reportAnswered(), which picks what may be reported next, and mountCheck() filters it before the
 * callback. Callbacks may stop the watcher, so the reporting loops compare m_generation after each
 * one.
 */
#include "app/services/volume_watcher.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "app/services/gui_thread.h"
#include "engine/platform/error.h"
#include "engine/platform/log.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
  static const Logger instance("volumes");
  return instance;
}

}  // namespace

// `locations` is copied into m_locations first and then moved into m_volumes, which depends on
// m_locations being declared earlier. The store is read here and not kept.
VolumeWatcher::VolumeWatcher(const SettingsStore& store, DestinationUUIDs destinationUUIDs,
                             OnMount onMount, OnUnmount onUnmount, SystemLocations locations,
                             std::vector<fs::path> browsableRoots, QObject* parent)
    : QObject(parent),
      m_destinationUUIDs(std::move(destinationUUIDs)),
      m_onMount(std::move(onMount)),
      m_onUnmount(std::move(onUnmount)),
      m_ignoredNames(ignoredNames(store)),
      m_locations(locations),
      m_volumes(std::move(locations), std::move(browsableRoots)) {}

VolumeWatcher::~VolumeWatcher() { stop(); }

std::set<std::string> VolumeWatcher::ignoredNames(const SettingsStore& store) {
  std::optional<std::vector<std::string>> names = store.stringList("ignoredVolumeNames");
  if (!names) return {};
  return std::set<std::string>(names->begin(), names->end());
}

void VolumeWatcher::start() {
  GuiThread::require("VolumeWatcher::start");
  if (isStarted()) return;
  ++m_generation;
  // Opened before the first reading, so a change in between still marks the descriptor.
  m_tableFd = ::open(m_locations.mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_tableFd >= 0) {
    // The kernel signals a changed table as an exceptional condition, not as new data to read,
    // hence the Exception type.
    m_notifier = new QSocketNotifier(m_tableFd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &VolumeWatcher::rescan);
  } else {
    logger().error("Cannot watch the mount table " + m_locations.mountInfo.string() + ": " +
                   std::strerror(errno));
  }
  // Set even when the table could not be opened for watching; changes are then found only when
  // rescan() is called. It must come before rescan(), which returns at once while not started.
  // With m_tops empty, that first reading treats every mount as new.
  m_started = true;
  m_tops.clear();
  rescan();
}

void VolumeWatcher::stop() {
  GuiThread::require("VolumeWatcher::stop");
  if (!isStarted()) return;
  ++m_generation;
  m_started = false;
  // The notifier goes before its descriptor is closed, so it never watches a number that the
  // system may hand out again.
  delete m_notifier;
  m_notifier = nullptr;
  if (m_tableFd >= 0) ::close(m_tableFd);
  m_tableFd = -1;
  m_tops.clear();
  // What the threads bring back for these is dropped.
  m_pending.clear();
}

std::vector<MountEntry> VolumeWatcher::topEntries(const std::vector<MountEntry>& table) {
  // Of entries stacked on one mount point, the last listed is on top.
  std::map<fs::path, size_t> top;
  // Later entries overwrite earlier ones. With /a at positions 0 and 2, top holds 2, so the loop
  // below skips position 0 and keeps position 2.
  for (size_t i = 0; i < table.size(); ++i) top[table[i].mountPoint] = i;
  std::vector<MountEntry> tops;
  for (size_t i = 0; i < table.size(); ++i) {
    if (top[table[i].mountPoint] == i) tops.push_back(table[i]);
  }
  return tops;
}

void VolumeWatcher::rescan() {
  GuiThread::require("VolumeWatcher::rescan");
  if (!isStarted()) return;
  std::vector<MountEntry> table;
  try {
    table = MountTable::read(m_locations);
  } catch (const Error& error) {
    // Never take an unreadable table for every volume gone.
    logger().error(std::string("Cannot read the mount table: ") + error.what());
    return;
  }
  std::vector<MountEntry> tops = topEntries(table);
  std::map<fs::path, int> before;
  for (const MountEntry& entry : m_tops) before[entry.mountPoint] = entry.mountId;
  std::map<fs::path, int> after;
  for (const MountEntry& entry : tops) after[entry.mountPoint] = entry.mountId;
  // m_tops is replaced before any callback runs, so a rescan() made from within a callback
  // compares with this reading and does not report the same unmount twice.
  std::vector<MountEntry> previous = std::exchange(m_tops, tops);

  // A callback may stop this watcher or delete it (later); stop reporting then.
  QPointer<VolumeWatcher> self(this);
  const unsigned generation = m_generation;
  // `self` is tested first, since m_generation cannot be read once the watcher is gone.
  auto stillWatching = [&] { return self && m_generation == generation; };

  for (const MountEntry& entry : previous) {
    auto now = after.find(entry.mountPoint);
    // The mount id tells a replaced volume from an unchanged one. If /media/card goes from id 40
    // to id 52, it is reported as unmounted here and described as new in the loop below.
    if (now != after.end() && now->second == entry.mountId) continue;
    // Never a mount reported after its unmount.
    std::erase_if(m_pending, [&](const Pending& pending) {
      return pending.entry.mountPoint == entry.mountPoint && pending.entry.mountId == entry.mountId;
    });
    if (m_onUnmount) m_onUnmount(entry.mountPoint);
    if (!stillWatching()) return;
  }
  for (const MountEntry& entry : tops) {
    auto was = before.find(entry.mountPoint);
    if (was != before.end() && was->second == entry.mountId) continue;
    describe(entry, table);
  }
  // A cancelled volume may have held back others that answered.
  reportAnswered();
}

void VolumeWatcher::describe(const MountEntry& entry, const std::vector<MountEntry>& table) {
  // The folder's name is checked before any thread is spent; the volume's own name is known only
  // later and is checked in mountCheck().
  if (m_ignoredNames.count(entry.mountPoint.filename().string()) != 0) return;
  // The timer and the thread refer to the volume by this number because its entry may have been
  // removed when they return; their loops then match nothing. stop() does not reset the counter,
  // so a late answer cannot hit an entry of the next start.
  const std::uint64_t id = ++m_lastId;
  Pending pending;
  pending.id = id;
  pending.entry = entry;
  m_pending.push_back(std::move(pending));
  QTimer::singleShot(kHoldBack, this, [this, id] {
    for (Pending& pending : m_pending) {
      if (pending.id == id) pending.heldBackLong = true;
    }
    reportAnswered();
  });

  // Kept apart from m_pending because an unmount removes the pending entry while its thread still
  // runs; isSettled() has to see both.
  m_outstanding.insert(id);
  try {
    // Only reads, and owns all it uses: left to end by itself when the watcher goes.
    m_work.run(
        BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
        [volumes = m_volumes, entry, table](std::stop_token) {
          std::optional<Volume> volume;
          // A failed read still returns, with no volume, so it counts as an answer and does not
          // hold back the mounts after it.
          try {
            volume = volumes.describe(entry, table);
          } catch (const std::exception& error) {
            logger().error("Cannot read the facts of " + entry.mountPoint.string() + ": " +
                           error.what());
          }
          return volume;
        },
        [this, id](std::optional<Volume> volume) { described(id, std::move(volume)); });
  } catch (const std::system_error& error) {
    // Out of threads: read the facts here rather than never report the card.
    m_outstanding.erase(id);
    logger().error(std::string("Cannot start a thread to read a volume's facts: ") + error.what());
    // Marks the answer without reporting it: rescan() calls reportAnswered() after its loop, so no
    // mount callback runs in the middle of it.
    for (Pending& pending : m_pending) {
      if (pending.id != id) continue;
      pending.answered = true;
      pending.volume = m_volumes.describe(entry, table);
    }
  }
}

void VolumeWatcher::described(std::uint64_t id, std::optional<Volume> volume) {
  m_outstanding.erase(id);
  for (Pending& pending : m_pending) {
    if (pending.id != id) continue;
    pending.answered = true;
    pending.volume = std::move(volume);
  }
  reportAnswered();
}

void VolumeWatcher::reportAnswered() {
  QPointer<VolumeWatcher> self(this);
  const unsigned generation = m_generation;
  // Searches from the front again after each report, since a callback may have changed m_pending.
  // Suppose A was seen first and is silent, and B answers after 200 ms: the search stops at A.
  // When A's 1000 ms are over, its timer sets heldBackLong, and the next search steps over A and
  // reports B.
  for (;;) {
    auto next = m_pending.begin();
    while (next != m_pending.end() && !next->answered && next->heldBackLong) ++next;
    if (next == m_pending.end() || !next->answered) return;
    // Taken out before the callbacks, which may stop or restart this watcher.
    Pending pending = std::move(*next);
    m_pending.erase(next);
    // An answer without a volume is dropped here.
    if (pending.volume) mountCheck(*pending.volume);
    if (!self || m_generation != generation) return;
  }
}

void VolumeWatcher::mountCheck(const Volume& volume) {
  std::optional<VolumeInfo> info = VolumeFilter::info(volume);
  if (!info || m_ignoredNames.count(info->name) != 0) return;
  // Asked anew for each volume at the time of reporting, so drives added to the project meanwhile
  // count. Without the callback no volume is treated as a destination.
  std::set<std::string> destinations =
      m_destinationUUIDs ? m_destinationUUIDs() : std::set<std::string>{};
  for (const VolumeInfo& source : VolumeFilter::sources({*info}, destinations)) {
    if (m_onMount) m_onMount(source);
  }
}

}  // namespace ardentwick
