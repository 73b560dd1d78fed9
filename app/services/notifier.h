#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "app/services/desktop_bus.h"

class QDBusError;
class QDBusMessage;

namespace ardentwick {

// Posts the desktop's notifications (org.freedesktop.Notifications on the session bus): a title
// with the default notification sound, shown at once, never replacing an earlier notice. A
// courtesy: nothing waits for it, and a missing server or bus is silent. Notification servers
// show notices while the application is in front as well, and ask no permission, so there is
// no presentation delegate and no permission request. Used on the GUI thread.
class Notifier : public QObject {
  Q_OBJECT

 public:
  explicit Notifier(QDBusConnection sessionBus = DesktopBus::session(), QObject* parent = nullptr);

  // The one instance over the desktop's session bus, made on first use and kept for the
  // process.
  static Notifier& shared();

  void post(const QString& title);

 private slots:
  void notified(const QDBusMessage& reply);
  void notifyFailed(const QDBusError& error);

 private:
  QDBusConnection m_bus;
};

}  // namespace ardentwick
