/*
 * Answers the notification interface and appends each Notify call, with the id it was given, to
 * one list that the test reads.
 */
#include "tests/app/support/fake_notifications.h"

namespace ardentwick::testing {

NotificationsAdaptor::NotificationsAdaptor(QObject* object, FakeNotifications& server)
    : QDBusAbstractAdaptor(object), m_server(server) {}

uint NotificationsAdaptor::Notify(const QString& app_name, uint replaces_id,
                                  const QString& app_icon, const QString& summary,
                                  const QString& body, const QStringList& actions,
                                  const QVariantMap& hints, int expire_timeout) {
  // A server reuses the id of a notice it replaces and numbers new ones.
  uint id = replaces_id != 0 ? replaces_id : ++m_server.m_lastId;
  // A replacement is appended too, not written over the old notice: calls replacing 0, 1 and 0
  // answer 1, 1 and 2 and leave three entries.
  m_server.m_notices.push_back(
      {id, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
  return id;
}

// The closed notice stays in the list.
void NotificationsAdaptor::CloseNotification(uint) {}

QStringList NotificationsAdaptor::GetCapabilities() {
  return {QStringLiteral("body"), QStringLiteral("sound")};
}

// The return value and the reference parameters go out as four D-Bus results, name first.
QString NotificationsAdaptor::GetServerInformation(QString& vendor, QString& version,
                                                   QString& spec_version) {
  vendor = QStringLiteral("Ardentwick tests");
  version = QStringLiteral("1");
  spec_version = QStringLiteral("1.2");
  return QStringLiteral("fake-notifications");
}

FakeNotifications::FakeNotifications(PrivateBus& sessionBus)
    : FakeService(sessionBus, QStringLiteral("org.freedesktop.Notifications")) {
  new NotificationsAdaptor(&m_root, *this);
  registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_root);
}

}  // namespace ardentwick::testing
