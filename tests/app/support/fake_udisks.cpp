#include "tests/app/support/fake_udisks.h"

#include <utility>

namespace ardentwick::testing {

namespace {

const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");

// "/dev/loop3" → "loop3", as UDisks2 names its block objects.
QString blockPath(const QString& device) {
  return kRoot + QStringLiteral("/block_devices/") + device.section(QLatin1Char('/'), -1);
}

QString drivePath(const QString& name) { return kRoot + QStringLiteral("/drives/") + name; }

}  // namespace

UDisksManagerAdaptor::UDisksManagerAdaptor(FakeObject* object, FakeUDisks& udisks)
    : QDBusAbstractAdaptor(object), m_udisks(udisks) {}

QList<QDBusObjectPath> UDisksManagerAdaptor::ResolveDevice(const QVariantMap& devspec,
                                                           const QVariantMap&) {
  const QString device = devspec.value(QStringLiteral("path")).toString();
  m_udisks.m_calls.append(QStringLiteral("ResolveDevice ") + device);
  auto found = m_udisks.m_blocks.find(device);
  if (found == m_udisks.m_blocks.end()) return {};
  return {QDBusObjectPath(found->second)};
}

UDisksBlockAdaptor::UDisksBlockAdaptor(FakeObject* object, QDBusObjectPath drive)
    : QDBusAbstractAdaptor(object), m_drive(std::move(drive)) {}

UDisksFilesystemAdaptor::UDisksFilesystemAdaptor(FakeObject* object, FakeUDisks& udisks,
                                                 QString device)
    : QDBusAbstractAdaptor(object),
      m_object(object),
      m_udisks(udisks),
      m_device(std::move(device)) {}

void UDisksFilesystemAdaptor::Unmount(const QVariantMap&) {
  m_udisks.m_calls.append(QStringLiteral("Unmount ") + m_device);
  if (m_udisks.refused(m_object, QStringLiteral("Unmount"))) return;
  if (m_udisks.onUnmount) m_udisks.onUnmount(m_device);
}

UDisksDriveAdaptor::UDisksDriveAdaptor(FakeObject* object, FakeUDisks& udisks, QString name,
                                       bool ejectable, bool canPowerOff)
    : QDBusAbstractAdaptor(object),
      m_object(object),
      m_udisks(udisks),
      m_name(std::move(name)),
      m_ejectable(ejectable),
      m_canPowerOff(canPowerOff) {}

void UDisksDriveAdaptor::Eject(const QVariantMap&) {
  m_udisks.m_calls.append(QStringLiteral("Eject ") + m_name);
  m_udisks.refused(m_object, QStringLiteral("Eject"));
}

void UDisksDriveAdaptor::PowerOff(const QVariantMap&) {
  m_udisks.m_calls.append(QStringLiteral("PowerOff ") + m_name);
  m_udisks.refused(m_object, QStringLiteral("PowerOff"));
}

FakeUDisks::FakeUDisks(PrivateBus& systemBus)
    : FakeService(systemBus, QStringLiteral("org.freedesktop.UDisks2")) {
  new UDisksManagerAdaptor(&m_manager, *this);
  registerObject(kRoot + QStringLiteral("/Manager"), &m_manager);
}

FakeUDisks::~FakeUDisks() = default;

void FakeUDisks::addDrive(const QString& name, bool ejectable, bool canPowerOff) {
  auto object = std::make_unique<FakeObject>();
  new UDisksDriveAdaptor(object.get(), *this, name, ejectable, canPowerOff);
  registerObject(drivePath(name), object.get());
  m_objects.emplace(drivePath(name), std::move(object));
}

void FakeUDisks::addBlock(const QString& device, const std::optional<QString>& drive) {
  auto object = std::make_unique<FakeObject>();
  new UDisksBlockAdaptor(object.get(),
                         QDBusObjectPath(drive ? drivePath(*drive) : QStringLiteral("/")));
  new UDisksFilesystemAdaptor(object.get(), *this, device);
  const QString path = blockPath(device);
  registerObject(path, object.get());
  m_objects.emplace(path, std::move(object));
  m_blocks.insert_or_assign(device, path);
}

void FakeUDisks::refuse(const QString& method, const QString& errorName, const QString& message) {
  m_refusals.insert_or_assign(method, std::make_pair(errorName, message));
}

bool FakeUDisks::refused(FakeObject* object, const QString& method) {
  auto found = m_refusals.find(method);
  if (found == m_refusals.end()) return false;
  object->sendErrorReply(found->second.first, found->second.second);
  return true;
}

}  // namespace ardentwick::testing
