#include "app/services/notifier.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <utility>

#include "app/services/gui_thread.h"
#include "engine/platform/log.h"

namespace ardentwick {

namespace {

const Logger& logger() {
  static const Logger instance("notifications");
  return instance;
}

}  // namespace

Notifier::Notifier(QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), m_bus(std::move(sessionBus)) {}

Notifier& Notifier::shared() {
  // Never deleted: it may be used until the very end of the process.
  static Notifier* const instance = new Notifier();
  return *instance;
}

void Notifier::post(const QString& title) {
  GuiThread::require("Notifier::post");
  if (!m_bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // replaces_id 0: every notice is a new one, even with the same title. The sound is the
  // theme's sound for a new message; expire_timeout -1 leaves the time shown to the server.
  QVariantMap hints{{QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}};
  call << QStringLiteral("Ardentwick") << 0u << QString() << title << QString() << QStringList()
       << hints << -1;
  m_bus.callWithCallback(call, this, SLOT(notified(QDBusMessage)), SLOT(notifyFailed(QDBusError)),
                         DesktopBus::kCallTimeoutMs);
}

void Notifier::notified(const QDBusMessage&) {}

void Notifier::notifyFailed(const QDBusError& error) {
  logger().info("A notification was not shown: " + error.message().toStdString());
}

}  // namespace ardentwick
