/*
 * Gives a fake its own bus connection and name, exports its objects and can keep its answers back.
 * While holding, holdAnswer queues a finished reply for each call passed to it, and releaseAnswers
 * sends them in the order they were queued.
 */
#include "tests/app/support/fake_service.h"

#include <QDBusConnectionInterface>
#include <QDBusError>

#include <stdexcept>

namespace ardentwick::testing {

FakeService::FakeService(PrivateBus& bus, const QString& serviceName)
    : m_connection(bus.connect()), m_serviceName(serviceName) {
  if (!m_connection.registerService(serviceName)) {
    throw std::runtime_error("cannot own " + serviceName.toStdString() + ": " +
                             m_connection.lastError().message().toStdString());
  }
}

FakeService::~FakeService() {
  for (const QString& path : m_paths) m_connection.unregisterObject(path);
  m_connection.unregisterService(m_serviceName);
}

void FakeService::releaseAnswers() {
  // Cleared first, so calls handled from here on are answered directly.
  m_holdingAnswers = false;
  for (const QDBusMessage& answer : m_heldAnswers) m_connection.send(answer);
  m_heldAnswers.clear();
}

bool FakeService::holdAnswer(FakeObject& object, const QVariant& value) {
  if (!m_holdingAnswers) return false;
  // Stops QtDBus from sending the slot's return value as the reply; the queued message takes its
  // place.
  object.setDelayedReply(true);
  m_heldAnswers.push_back(object.message().createReply(value));
  return true;
}

void FakeService::registerObject(const QString& path, QObject* object) {
  if (!m_connection.registerObject(path, object, QDBusConnection::ExportAdaptors)) {
    throw std::runtime_error("cannot register " + path.toStdString() + " of " +
                             m_serviceName.toStdString());
  }
  m_paths.append(path);
}

}  // namespace ardentwick::testing
