#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include "tests/app/support/private_bus.h"

namespace ardentwick::testing {

// The object a fake's adaptors hang on. QtDBus gives the context of a call (its message, a
// delayed or an error reply) to this object, not to the adaptor: adaptors reach it through
// their parent.
class FakeObject : public QObject, public QDBusContext {
  Q_OBJECT
};

// One fake desktop service on a private bus, as its own program would be: a connection of its
// own that owns the service's well-known name. A fake derives from it, creates its adaptors
// (QDBusAbstractAdaptor subclasses with the real interface's name and methods) on an object,
// and registers that object at the real object path. It lives on the test's thread and answers
// while the test runs the event loop (waitUntil).
class FakeService : public QObject {
  Q_OBJECT

 public:
  FakeService(PrivateBus& bus, const QString& serviceName);
  ~FakeService() override;

  QDBusConnection& connection() { return m_connection; }
  const QString& serviceName() const { return m_serviceName; }

 protected:
  // Exports the adaptors of `object` at `path`; throws when the path is taken.
  void registerObject(const QString& path, QObject* object);

 private:
  QDBusConnection m_connection;
  QString m_serviceName;
  QStringList m_paths;
};

}  // namespace ardentwick::testing
