#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

#include "tests/app/support/fake_service.h"

namespace ardentwick::testing {

class FakeNotifications;

// org.freedesktop.Notifications, as a notification server offers it.
class NotificationsAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  NotificationsAdaptor(QObject* object, FakeNotifications& server);

 public slots:
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expire_timeout);
  void CloseNotification(uint id);
  QStringList GetCapabilities();
  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

 private:
  FakeNotifications& m_server;
};

// A fake notification server on the session bus (org.freedesktop.Notifications at
// /org/freedesktop/Notifications) that keeps every notice it is given.
class FakeNotifications : public FakeService {
  Q_OBJECT

 public:
  struct Notice {
    uint id = 0;  // what the server answered
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
  };

  explicit FakeNotifications(PrivateBus& sessionBus);

  const std::vector<Notice>& notices() const { return m_notices; }

 private:
  friend class NotificationsAdaptor;

  FakeObject m_root;
  std::vector<Notice> m_notices;
  uint m_lastId = 0;
};

}  // namespace ardentwick::testing
