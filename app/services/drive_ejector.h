#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/services/desktop_bus.h"
#include "engine/platform/mount_table.h"

class QDBusMessage;

namespace ardentwick {

// Ejects a volume through UDisks2 on the system bus: the block device mounted at the volume's
// mount point is found with Manager.ResolveDevice, its file system unmounted with
// Filesystem.Unmount, and its drive then ejected (Drive.Eject, for removable media such as a
// card in a reader, which leaves the reader's other slots alone) or powered off
// (Drive.PowerOff, for a whole drive); a device without a drive (a disk image) is only
// unmounted. Every call is asynchronous. Used on the GUI thread.
//
// A failure is told as a sentence the user can act on, about the volume the alert's title
// names; the system's own text goes to the log only.
class DriveEjector : public QObject {
  Q_OBJECT

 public:
  // Runs once on the GUI thread after eject returned: nothing when the volume was ejected, else
  // what to tell the user.
  using Done = std::function<void(std::optional<QString> failure)>;

  // Why an eject failed, as far as the user can do something about it.
  enum class Problem {
    noDiskService,     // no system bus, or no UDisks2 on it
    busy,              // files on the volume are open
    notAllowed,        // the disk service refused this user
    noAnswer,          // the disk service did not answer in time
    unknownDevice,     // the disk service does not know the volume's device
    notMounted,        // the volume is no longer mounted
    notADisk,          // the volume is not on a block device (a memory or network file system)
    unreadableMounts,  // the mount table could not be read
    other,
  };
  // The sentence an alert shows for the problem.
  static QString sentence(Problem problem);

  static constexpr const char* kService = "org.freedesktop.UDisks2";
  // Unmounting flushes what the file system still holds; ejecting spins a drive down.
  static constexpr int kUnmountTimeoutMs = 60000;

  explicit DriveEjector(QDBusConnection systemBus = DesktopBus::system(),
                        SystemLocations locations = {}, QObject* parent = nullptr);

  // Ejects the volume mounted at `mountPoint`.
  void eject(const std::filesystem::path& mountPoint, Done done);

 private:
  using Next = std::function<void(const QDBusMessage& reply)>;
  // Sends `call` and goes on with `next` on its reply, or ends with the error's text.
  void send(const QDBusMessage& call, int timeoutMs, Next next, const Done& done);
  void unmount(const QString& block, const Done& done);
  void ejectDrive(const QString& drive, const Done& done);

  QDBusConnection m_bus;
  SystemLocations m_locations;
};

}  // namespace ardentwick
