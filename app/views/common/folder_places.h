#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/services/background_work.h"
#include "engine/platform/mount_table.h"
#include "engine/platform/volumes.h"

class QSocketNotifier;

namespace ardentwick {

// Where the folder chooser finds the user's drives: the mount table and the folders where a
// user's drives are mounted (the system's unless tests point them at mounts of their own), and
// the folder it opens in when it is given none (drivesFolder() unless set).
struct DriveLocations {
  SystemLocations system;
  std::vector<std::filesystem::path> browsableRoots = Volumes::defaultBrowsableRoots();
  std::optional<std::filesystem::path> drivesFolder;
};

// A place the chooser offers one click away: the home folder, or a mounted drive or card.
struct FolderPlace {
  enum class Kind { home, drive, card };

  Kind kind = Kind::drive;
  std::filesystem::path folder;
  std::string name;  // the volume's name (its label, else its mount folder's); empty for home

  friend bool operator==(const FolderPlace&, const FolderPlace&) = default;
};

// The chooser's places: home, then the drives and cards mounted where a user's drives appear
// (the volumes the application would take as sources, the project's own drives included), by
// name. The mount table is read on a thread, each volume is described on a thread of its own,
// and then looked at on another to tell a card from a drive, so a drive that does not answer
// holds back no other: it is listed as a drive (its facts come from the mount table and the
// system's device files, not from the drive), and is told a card only once it answers. The
// table is followed while the object lives (the kernel marks its file at every mount and
// unmount): a volume mounted later is described and listed, one unmounted leaves the list. The
// threads are never waited for; what they bring back after this object is gone is dropped.
class FolderPlaces : public QObject {
  Q_OBJECT

 public:
  FolderPlaces(DriveLocations locations, const std::filesystem::path& home,
               QObject* parent = nullptr);
  ~FolderPlaces() override;

  // Reads the drives now and follows the mount table from then on; each change of places() is
  // told through changed().
  void read();
  const std::vector<FolderPlace>& places() const { return m_places; }

 signals:
  void changed();
  // The mount folders, below where drives appear, of volumes mounted or unmounted since the
  // table was last read (not told for the first reading).
  void mountsChanged(const std::vector<std::filesystem::path>& folders);

 private:
  struct Mounted;
  static Mounted readMounted(const DriveLocations& locations);
  // Reads the table again; once more when it changes meanwhile.
  void reread();
  void reread(Mounted mounted);
  // A volume described: listed when the application would take it as a source.
  void described(int mountId, std::optional<FolderPlace> place);
  void looked(int mountId, bool card);
  bool isCurrent(int mountId) const;

  DriveLocations m_locations;
  std::vector<FolderPlace> m_places;  // home first, then the drives by name
  std::vector<MountEntry> m_tops;     // the mounts of the last reading, on top of their folders
  std::map<int, std::filesystem::path> m_placed;  // per mount listed, its folder
  bool m_read = false;                            // the table has been read once
  bool m_reading = false;                         // a reading is on its way
  bool m_again = false;                           // the table changed while it was read
  int m_tableFd = -1;
  QSocketNotifier* m_notifier = nullptr;
  BackgroundWork m_work{this};  // last: goes before the QObject part
};

}  // namespace ardentwick
