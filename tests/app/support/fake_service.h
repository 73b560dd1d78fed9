#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <vector>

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

  // Keeps further answers back until releaseAnswers(), to test what happens meanwhile.
  void setHoldingAnswers(bool holding) { m_holdingAnswers = holding; }
  void releaseAnswers();

 protected:
  // Exports the adaptors of `object` at `path`; throws when the path is taken.
  void registerObject(const QString& path, QObject* object);
  // While answers are held: keeps the answer `value` to the call `object` is answering, and
  // true (the adaptor then returns anything: it is not sent).
  bool holdAnswer(FakeObject& object, const QVariant& value);

 private:
  QDBusConnection m_connection;
  QString m_serviceName;
  QStringList m_paths;
  std::vector<QDBusMessage> m_heldAnswers;
  bool m_holdingAnswers = false;
};

}  // namespace ardentwick::testing
