/*
 * Ejects a mounted volume through a chain of D-Bus calls, each sent from the reply to the one
 * before. The mount table gives the device, UDisks2 its block object and drive; after the unmount,
 * the drive's properties decide between ejecting, powering off or stopping there. One send
 * function carries every step and ends the chain with a sentence when a call fails. The caller's
 * callback is copied from step to step, and deleting the object drops the steps still pending.
 */
#include "app/services/drive_ejector.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QList>
#include <QVariantMap>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/services/gui_thread.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace {

const Logger& logger() {
  static const Logger instance("volumes");
  return instance;
}

const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManager = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QDBusMessage methodCall(const QString& path, const QString& interface, const QString& method) {
  return QDBusMessage::createMethodCall(QString::fromUtf8(DriveEjector::kService), path, interface,
                                        method);
}

using Problem = DriveEjector::Problem;

// The device mounted on exactly this folder (of mounts stacked there, the one on top), or the
// reason there is none that UDisks2 could eject.
struct MountedDevice {
  std::optional<QString> device;
  Problem problem = Problem::other;
};

MountedDevice deviceAt(const std::filesystem::path& mountPoint, const SystemLocations& locations) {
  std::vector<MountEntry> table;
  try {
    table = MountTable::read(locations);
  } catch (const std::exception& error) {
    logger().error(std::string("Ejecting: the mount table could not be read: ") + error.what());
    return {std::nullopt, Problem::unreadableMounts};
  }
  // The requested folder and each table entry are standardized the same way and then compared as
  // whole paths, so a folder inside a volume does not match it.
  const std::filesystem::path wanted = paths::standardize(mountPoint);
  std::optional<MountEntry> top;
  for (const MountEntry& entry : table) {
    // No break here: each later match replaces the earlier one. With /dev/sda1 and then /dev/sdb1
    // mounted on the same folder, the result is /dev/sdb1, the mount on top.
    if (paths::standardize(entry.mountPoint) == wanted) top = entry;
  }
  if (!top) return {std::nullopt, Problem::notMounted};
  // A source such as tmpfs or server:/export fails this test, while /dev/sdb1 has the prefix at
  // position 0 and passes.
  if (top->source.rfind("/dev/", 0) != 0) {
    logger().info("Ejecting " + mountPoint.string() + ": mounted from " + top->source +
                  ", not a disk");
    return {std::nullopt, Problem::notADisk};
  }
  return {QString::fromStdString(top->source), {}};
}

// What the user can do about a refusal of the disk service, told by the error's name.
Problem problemOf(const QDBusError& error) {
  const QString name = error.name();
  // The name is tested before the type because QDBusError has no type of its own for UDisks2's
  // errors and classes them as Other.
  if (name.endsWith(QStringLiteral(".DeviceBusy"))) return Problem::busy;
  // Searched for within the name, since UDisks2 also has longer forms such as
  // NotAuthorizedDismissed.
  if (name.contains(QStringLiteral(".NotAuthorized"))) return Problem::notAllowed;
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
      return Problem::noDiskService;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return Problem::noAnswer;
    default:
      return Problem::other;
  }
}

}  // namespace

QString DriveEjector::sentence(Problem problem) {
  switch (problem) {
    case Problem::noDiskService:
      return QStringLiteral(
          "The desktop's disk service isn't running. Eject it from the file "
          "manager.");
    case Problem::busy:
      return QStringLiteral(
          "It's in use. Close the files and windows that use it, then eject it "
          "again.");
    case Problem::notAllowed:
      return QStringLiteral(
          "The system didn't allow ejecting it. Eject it from the file "
          "manager.");
    case Problem::noAnswer:
      return QStringLiteral(
          "The disk service didn't answer in time. Wait a moment, then eject it "
          "again.");
    case Problem::unknownDevice:
      return QStringLiteral(
          "The desktop's disk service doesn't know it. Eject it from the file "
          "manager.");
    case Problem::notMounted:
      return QStringLiteral("It's no longer mounted.");
    case Problem::notADisk:
      return QStringLiteral(
          "It isn't on a disk that can be ejected. Unmount it from the file "
          "manager.");
    case Problem::unreadableMounts:
      return QStringLiteral(
          "The list of mounted drives couldn't be read. Eject it from the file "
          "manager.");
    case Problem::other:
      return QStringLiteral("It couldn't be ejected. Eject it from the file manager.");
  }
  return {};
}

DriveEjector::DriveEjector(QDBusConnection systemBus, SystemLocations locations, QObject* parent)
    : QObject(parent), m_bus(std::move(systemBus)), m_locations(std::move(locations)) {}

void DriveEjector::eject(const std::filesystem::path& mountPoint, Done done) {
  GuiThread::require("DriveEjector::eject");
  MountedDevice mounted = deviceAt(mountPoint, m_locations);
  if (!mounted.device) {
    // Posted, not called directly, so that the callback runs only after eject has returned, as it
    // does when the failure comes from the bus.
    GuiThread::post(
        this, [done = std::move(done), problem = mounted.problem] { done(sentence(problem)); });
    return;
  }
  QDBusMessage resolve = methodCall(kManagerPath, kManager, QStringLiteral("ResolveDevice"));
  resolve << QVariantMap{{QStringLiteral("path"), *mounted.device}} << QVariantMap{};
  // The callback is handed over twice: the reply handler holds a copy for the later steps, and
  // send uses the other if this call fails.
  send(
      resolve, DesktopBus::kCallTimeoutMs,
      [this, done, device = *mounted.device](const QDBusMessage& reply) {
        QList<QDBusObjectPath> blocks;
        if (!reply.arguments().isEmpty()) {
          blocks = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst());
        }
        // Covers both a reply without arguments and an empty list. When several blocks match, the
        // first is taken.
        if (blocks.isEmpty()) {
          logger().info("UDisks2 does not know " + device.toStdString());
          done(sentence(Problem::unknownDevice));
          return;
        }
        unmount(blocks.constFirst().path(), done);
      },
      done);
}

void DriveEjector::unmount(const QString& block, const Done& done) {
  // The drive is asked for first: unmounting may take the block device away (a disk image).
  QDBusMessage getDrive = methodCall(block, kProperties, QStringLiteral("Get"));
  getDrive << kBlock << QStringLiteral("Drive");
  send(
      getDrive, DesktopBus::kCallTimeoutMs,
      [this, block, done](const QDBusMessage& reply) {
        QString drive;
        if (!reply.arguments().isEmpty()) {
          // Properties.Get wraps its result in a variant, so the object path is unwrapped in two
          // steps. Without arguments in the reply, drive stays empty and is treated below like no
          // drive.
          QVariant value = qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
          drive = qdbus_cast<QDBusObjectPath>(value).path();
        }
        QDBusMessage call = methodCall(block, kFilesystem, QStringLiteral("Unmount"));
        call << QVariantMap{};
        // The drive is used only in the reply handler, so a failed unmount, for example of a busy
        // volume, ends the chain and the drive is never ejected.
        send(
            call, kUnmountTimeoutMs,
            [this, drive, done](const QDBusMessage&) {
              // "/" is UDisks2's word for no drive: nothing more to do.
              if (drive.isEmpty() || drive == QStringLiteral("/")) {
                done(std::nullopt);
                return;
              }
              ejectDrive(drive, done);
            },
            done);
      },
      done);
}

void DriveEjector::ejectDrive(const QString& drive, const Done& done) {
  QDBusMessage getAll = methodCall(drive, kProperties, QStringLiteral("GetAll"));
  getAll << kDrive;
  send(
      getAll, DesktopBus::kCallTimeoutMs,
      [this, drive, done](const QDBusMessage& reply) {
        QVariantMap properties;
        if (!reply.arguments().isEmpty()) {
          properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        }
        QString method;
        // Ejecting is preferred when the drive offers both. A property missing from the map reads
        // as an invalid QVariant, whose toBool is false, so an empty reply leads to neither method
        // and counts as success.
        if (properties.value(QStringLiteral("Ejectable")).toBool()) {
          method = QStringLiteral("Eject");
        } else if (properties.value(QStringLiteral("CanPowerOff")).toBool()) {
          method = QStringLiteral("PowerOff");
        } else {
          done(std::nullopt);  // unmounted is all this drive offers
          return;
        }
        QDBusMessage call = methodCall(drive, kDrive, method);
        call << QVariantMap{};
        // The file system is already unmounted here, so a failure leaves the volume unmounted and
        // only the drive's own step undone.
        send(
            call, kUnmountTimeoutMs, [done](const QDBusMessage&) { done(std::nullopt); }, done);
      },
      done);
}

// Runs either next with the reply or done with a failure, and neither before send has returned.
// The watcher is a child of this object, which is also the context of the connection, so deleting
// the ejector drops the pending step.
void DriveEjector::send(const QDBusMessage& call, int timeoutMs, Next next, const Done& done) {
  if (!m_bus.isConnected()) {
    logger().info("Ejecting without a system bus: " + m_bus.lastError().message().toStdString());
    GuiThread::post(this, [done] { done(sentence(Problem::noDiskService)); });
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, timeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [next = std::move(next), done, member = call.member()](QDBusPendingCallWatcher* pending) {
            // Deferred, because the watcher is still emitting the signal that runs this handler.
            pending->deleteLater();
            if (pending->isError()) {
              const QDBusError error = pending->error();
              logger().info("UDisks2 " + member.toStdString() + " failed: " +
                            error.name().toStdString() + ": " + error.message().toStdString());
              done(sentence(problemOf(error)));
              return;
            }
            next(pending->reply());
          });
}

}  // namespace ardentwick
