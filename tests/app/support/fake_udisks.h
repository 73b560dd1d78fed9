#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "tests/app/support/fake_service.h"

namespace ardentwick::testing {

class FakeUDisks;

// org.freedesktop.UDisks2.Manager, as much of it as the application calls.
class UDisksManagerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Manager")

 public:
  UDisksManagerAdaptor(FakeObject* object, FakeUDisks& udisks);

 public slots:
  QList<QDBusObjectPath> ResolveDevice(const QVariantMap& devspec, const QVariantMap& options);

 private:
  FakeUDisks& m_udisks;
};

// org.freedesktop.UDisks2.Block: the drive a block device belongs to ("/" for none).
class UDisksBlockAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Block")
  Q_PROPERTY(QDBusObjectPath Drive READ drive)

 public:
  UDisksBlockAdaptor(FakeObject* object, QDBusObjectPath drive);
  QDBusObjectPath drive() const { return m_drive; }

 private:
  QDBusObjectPath m_drive;
};

// org.freedesktop.UDisks2.Filesystem: unmounting.
class UDisksFilesystemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Filesystem")

 public:
  UDisksFilesystemAdaptor(FakeObject* object, FakeUDisks& udisks, QString device);

 public slots:
  void Unmount(const QVariantMap& options);

 private:
  FakeObject* m_object;
  FakeUDisks& m_udisks;
  QString m_device;
};

// org.freedesktop.UDisks2.Drive: what the drive offers and ejecting or powering it off.
class UDisksDriveAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UDisks2.Drive")
  Q_PROPERTY(bool Ejectable READ ejectable)
  Q_PROPERTY(bool CanPowerOff READ canPowerOff)

 public:
  UDisksDriveAdaptor(FakeObject* object, FakeUDisks& udisks, QString name, bool ejectable,
                     bool canPowerOff);
  bool ejectable() const { return m_ejectable; }
  bool canPowerOff() const { return m_canPowerOff; }

 public slots:
  void Eject(const QVariantMap& options);
  void PowerOff(const QVariantMap& options);

 private:
  FakeObject* m_object;
  FakeUDisks& m_udisks;
  QString m_name;
  bool m_ejectable;
  bool m_canPowerOff;
};

// A fake UDisks2 on the system bus (org.freedesktop.UDisks2): block devices with a file system,
// each on a drive or on none, and drives that can be ejected or powered off. It does what the
// test asks when a file system is unmounted (for a test mount: unmount it for real), and
// answers a refused method with the error the test gave.
//
// It answers on a thread of its own, as the real service answers from its own process: the
// caller's call timeouts then run against the service alone, never against the test's thread,
// which the code under test keeps busy for as long as the machine's load makes it take.
class FakeUDisks : public FakeService {
  Q_OBJECT

 public:
  explicit FakeUDisks(PrivateBus& systemBus);
  ~FakeUDisks() override;

  // A drive, by the last part of its object path.
  void addDrive(const QString& name, bool ejectable, bool canPowerOff);
  // A block device with a file system ("/dev/loop3"), on a drive added before, or on none.
  void addBlock(const QString& device, const std::optional<QString>& drive);

  // What Filesystem.Unmount does besides answering, on the fake's thread; called with the
  // device. Set it while no eject is under way.
  std::function<void(const QString& device)> onUnmount;
  // Answers every further call of this method ("Unmount", "Eject", "PowerOff") with an error.
  void refuse(const QString& method, const QString& errorName, const QString& message);
  // Answers the method again.
  void allow(const QString& method);

  // Every call the fake answered, in order: "ResolveDevice /dev/loop3", "Unmount /dev/loop3",
  // "Eject CardReader", "PowerOff Disk".
  QStringList calls() const;

 private:
  friend class UDisksManagerAdaptor;
  friend class UDisksFilesystemAdaptor;
  friend class UDisksDriveAdaptor;

  // Moves `object` (and its adaptors) to the answering thread and exports it at `path`.
  void publish(const QString& path, FakeObject& object);
  void record(const QString& call);
  // True, after sending the error reply, when the method is refused.
  bool refused(FakeObject* object, const QString& method);

  // Declared before the objects that live in it, so it outlives them.
  QThread m_answering;
  FakeObject m_manager;
  std::map<QString, std::unique_ptr<FakeObject>> m_objects;  // by object path
  // Guards what both the test's thread and the answering thread use.
  mutable std::mutex m_mutex;
  std::map<QString, QString> m_blocks;                        // device → block object path
  std::map<QString, std::pair<QString, QString>> m_refusals;  // method → error name, message
  QStringList m_calls;
};

}  // namespace ardentwick::testing
