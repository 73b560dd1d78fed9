#include "app/services/drive_ejector.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QList>
#include <QVariantMap>

#include <exception>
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

// The device mounted on exactly this folder (of mounts stacked there, the one on top), or the
// reason there is none that UDisks2 could eject.
struct MountedDevice {
  std::optional<QString> device;
  QString failure;
};

MountedDevice deviceAt(const std::filesystem::path& mountPoint, const SystemLocations& locations) {
  std::vector<MountEntry> table;
  try {
    table = MountTable::read(locations);
  } catch (const std::exception& error) {
    return {std::nullopt, QString::fromUtf8(error.what())};
  }
  const std::filesystem::path wanted = paths::standardize(mountPoint);
  std::optional<MountEntry> top;
  for (const MountEntry& entry : table) {
    if (paths::standardize(entry.mountPoint) == wanted) top = entry;
  }
  if (!top) return {std::nullopt, QStringLiteral("The volume is no longer mounted.")};
  if (top->source.rfind("/dev/", 0) != 0) {
    return {std::nullopt, QStringLiteral("The volume isn't on a disk that can be ejected.")};
  }
  return {QString::fromStdString(top->source), {}};
}

}  // namespace

DriveEjector::DriveEjector(QDBusConnection systemBus, SystemLocations locations, QObject* parent)
    : QObject(parent), m_bus(std::move(systemBus)), m_locations(std::move(locations)) {}

void DriveEjector::eject(const std::filesystem::path& mountPoint, Done done) {
  GuiThread::require("DriveEjector::eject");
  MountedDevice mounted = deviceAt(mountPoint, m_locations);
  if (!mounted.device) {
    GuiThread::post(this, [done = std::move(done), failure = mounted.failure] { done(failure); });
    return;
  }
  QDBusMessage resolve = methodCall(kManagerPath, kManager, QStringLiteral("ResolveDevice"));
  resolve << QVariantMap{{QStringLiteral("path"), *mounted.device}} << QVariantMap{};
  send(
      resolve, DesktopBus::kCallTimeoutMs,
      [this, done, device = *mounted.device](const QDBusMessage& reply) {
        QList<QDBusObjectPath> blocks;
        if (!reply.arguments().isEmpty()) {
          blocks = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst());
        }
        if (blocks.isEmpty()) {
          done(QStringLiteral("The disk service doesn't know ") + device + QStringLiteral("."));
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
          QVariant value = qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
          drive = qdbus_cast<QDBusObjectPath>(value).path();
        }
        QDBusMessage call = methodCall(block, kFilesystem, QStringLiteral("Unmount"));
        call << QVariantMap{};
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
        send(
            call, kUnmountTimeoutMs, [done](const QDBusMessage&) { done(std::nullopt); }, done);
      },
      done);
}

void DriveEjector::send(const QDBusMessage& call, int timeoutMs, Next next, const Done& done) {
  if (!m_bus.isConnected()) {
    QString reason = m_bus.lastError().isValid() ? m_bus.lastError().message()
                                                 : QStringLiteral("The system bus isn't there.");
    GuiThread::post(this, [done, reason] { done(reason); });
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, timeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [next = std::move(next), done, member = call.member()](QDBusPendingCallWatcher* pending) {
            pending->deleteLater();
            if (pending->isError()) {
              logger().info("UDisks2 " + member.toStdString() +
                            " failed: " + pending->error().message().toStdString());
              done(pending->error().message());
              return;
            }
            next(pending->reply());
          });
}

}  // namespace ardentwick
