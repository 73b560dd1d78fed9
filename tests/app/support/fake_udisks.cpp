/*
 * Answers UDisks2 calls from a second thread while the test sets up devices and refusals on its
 * own. publish moves an object with its adaptors to that thread and then exports it. An Unmount,
 * Eject or PowerOff call is recorded first and then checked against the refusals, and only an
 * accepted Unmount goes on to the test's callback. Both threads share the block map, the refusals
 * and the call list under m_mutex; the adaptors never touch the object map, which therefore needs
 * no lock.
 */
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
  m_udisks.record(QStringLiteral("ResolveDevice ") + device);
  // Locked only after record(), which takes the same mutex: std::mutex is not recursive, so
  // holding it there would deadlock.
  std::lock_guard lock(m_udisks.m_mutex);
  auto found = m_udisks.m_blocks.find(device);
  // An unknown device gives an empty list, not an error.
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
  m_udisks.record(QStringLiteral("Unmount ") + m_device);
  if (m_udisks.refused(m_object, QStringLiteral("Unmount"))) return;
  // Runs without m_mutex held, so the callback may itself use calls() or refuse().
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
  m_udisks.record(QStringLiteral("Eject ") + m_name);
  // The result is not needed: with no refusal the empty reply goes out as success.
  m_udisks.refused(m_object, QStringLiteral("Eject"));
}

void UDisksDriveAdaptor::PowerOff(const QVariantMap&) {
  m_udisks.record(QStringLiteral("PowerOff ") + m_name);
  m_udisks.refused(m_object, QStringLiteral("PowerOff"));
}

FakeUDisks::FakeUDisks(PrivateBus& systemBus)
    : FakeService(systemBus, QStringLiteral("org.freedesktop.UDisks2")) {
  m_answering.start();
  // Created before publish, because moveToThread takes existing children along and Qt allows no
  // child whose parent lives in another thread.
  new UDisksManagerAdaptor(&m_manager, *this);
  publish(kRoot + QStringLiteral("/Manager"), m_manager);
}

FakeUDisks::~FakeUDisks() {
  // No call reaches the objects once they are gone from the bus; only then does their thread end.
  connection().unregisterObject(kRoot + QStringLiteral("/Manager"));
  // The base destructor unregisters these paths too, but it runs after the members are destroyed,
  // which is too late here.
  for (const auto& [path, object] : m_objects) connection().unregisterObject(path);
  m_answering.quit();
  // Destroying a QThread that still runs aborts the program.
  m_answering.wait();
}

void FakeUDisks::publish(const QString& path, FakeObject& object) {
  // Moved before the export, so that no call is handled on the test's thread.
  object.moveToThread(&m_answering);
  registerObject(path, &object);
}

void FakeUDisks::addDrive(const QString& name, bool ejectable, bool canPowerOff) {
  auto object = std::make_unique<FakeObject>();
  new UDisksDriveAdaptor(object.get(), *this, name, ejectable, canPowerOff);
  publish(drivePath(name), *object);
  m_objects.emplace(drivePath(name), std::move(object));
}

void FakeUDisks::addBlock(const QString& device, const std::optional<QString>& drive) {
  auto object = std::make_unique<FakeObject>();
  // The drive name is not looked up: a drive that was never added still yields a path, with no
  // object there.
  new UDisksBlockAdaptor(object.get(),
                         QDBusObjectPath(drive ? drivePath(*drive) : QStringLiteral("/")));
  new UDisksFilesystemAdaptor(object.get(), *this, device);
  const QString path = blockPath(device);
  {
    std::lock_guard lock(m_mutex);
    m_blocks.insert_or_assign(device, path);
  }
  publish(path, *object);
  m_objects.emplace(path, std::move(object));
}

void FakeUDisks::refuse(const QString& method, const QString& errorName, const QString& message) {
  std::lock_guard lock(m_mutex);
  m_refusals.insert_or_assign(method, std::make_pair(errorName, message));
}

void FakeUDisks::allow(const QString& method) {
  std::lock_guard lock(m_mutex);
  m_refusals.erase(method);
}

QStringList FakeUDisks::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void FakeUDisks::record(const QString& call) {
  std::lock_guard lock(m_mutex);
  m_calls.append(call);
}

bool FakeUDisks::refused(FakeObject* object, const QString& method) {
  std::pair<QString, QString> error;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_refusals.find(method);
    if (found == m_refusals.end()) return false;
    // Copied so that the error reply is sent after the lock is released, and a refuse() or allow()
    // in between cannot change it.
    error = found->second;
  }
  object->sendErrorReply(error.first, error.second);
  return true;
}

}  // namespace ardentwick::testing
