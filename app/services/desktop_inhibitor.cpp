/*
 * Asks the desktop over D-Bus not to suspend, and gives each grant back when it is no longer
 * wanted. hold(true) calls the portal; a failure there leads to the two fallback services, and the
 * reply slots either store a grant in m_grants or release it as late. m_waiting is raised before a
 * call is sent and lowered by answered() once per call. The mutex guards this state but is let go
 * before any message is sent.
 */
#include "app/services/desktop_inhibitor.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>
#include <QVariantMap>

#include <string>
#include <utility>

#include "engine/platform/log.h"

namespace ardentwick {

namespace {

const Logger& logger() {
  static const Logger instance("sleep");
  return instance;
}

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kPowerPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
const QString kPowerInhibit = QStringLiteral("org.freedesktop.PowerManagement.Inhibit");
const QString kSessionPath = QStringLiteral("/org/gnome/SessionManager");
const QString kSessionManager = QStringLiteral("org.gnome.SessionManager");

QDBusMessage call(const char* service, const QString& path, const QString& interface,
                  const QString& method) {
  return QDBusMessage::createMethodCall(QString::fromUtf8(service), path, interface, method);
}

// An empty or non-numeric reply gives nothing rather than 0, since toUInt also returns 0 on
// failure and a real 0 passes as a cookie.
std::optional<std::uint32_t> cookieOf(const QDBusMessage& reply) {
  if (reply.arguments().isEmpty()) return std::nullopt;
  bool ok = false;
  const std::uint32_t cookie = reply.arguments().constFirst().toUInt(&ok);
  if (!ok) return std::nullopt;
  return cookie;
}

}  // namespace

DesktopInhibitor::DesktopInhibitor(QString reason, QDBusConnection sessionBus)
    : m_reason(std::move(reason)), m_bus(std::move(sessionBus)) {}

// Does not ask again while an answer is due. With hold(true), hold(false), hold(true) before the
// portal answers, the third call finds m_waiting at 1 and sends nothing; m_wanted is true again,
// so the first answer's grant is kept.
void DesktopInhibitor::hold(bool on) {
  Grants released;
  bool askPortal = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_retired) return;
    m_wanted = on;
    if (on && !m_grants.any() && m_waiting == 0 && m_bus.isConnected()) {
      m_waiting = 1;
      askPortal = true;
    }
    if (!on) released = std::exchange(m_grants, Grants{});
  }
  release(released);
  if (!askPortal) return;
  QDBusMessage inhibit = call(kPortalService, kPortalPath, kPortalInhibit, "Inhibit");
  // No window to name: the inhibition is the application's.
  inhibit << QString() << QVariant::fromValue(kSuspend)
          << QVariantMap{{QStringLiteral("reason"), m_reason}};
  // No slot runs for a call that was not sent. Without this answered(), m_waiting would stay at 1
  // and later hold(true) calls would never ask.
  if (!ask(inhibit, SLOT(portalReplied(QDBusMessage)), SLOT(portalFailed(QDBusError)))) {
    answered();
  }
}

DesktopInhibitor::Held DesktopInhibitor::held() const {
  std::lock_guard lock(m_mutex);
  if (m_grants.portalRequest) return Held::portal;
  if (m_grants.powerCookie || m_grants.sessionCookie) return Held::fallbacks;
  return Held::nothing;
}

// The caller must not touch the object afterwards, as it may already be gone.
void DesktopInhibitor::retire() {
  Grants released;
  bool idle = false;
  {
    std::lock_guard lock(m_mutex);
    m_retired = true;
    m_wanted = false;
    released = std::exchange(m_grants, Grants{});
    idle = m_waiting == 0;
  }
  release(released);
  if (idle) {
    delete this;
    return;
  }
  // Kept for the answers on their way; should they never come, it goes with the application.
  if (QCoreApplication* application = QCoreApplication::instance();
      application != nullptr && application->thread() == thread()) {
    setParent(application);
  }
}

bool DesktopInhibitor::ask(const QDBusMessage& message, const char* replied, const char* failed) {
  return m_bus.callWithCallback(message, this, replied, failed, DesktopBus::kCallTimeoutMs);
}

// The caller has already added both calls to m_waiting, so each failed send takes its own one off.
void DesktopInhibitor::askFallbacks() {
  QDBusMessage power = call(kPowerService, kPowerPath, kPowerInhibit, "Inhibit");
  power << QStringLiteral("Ardentwick") << m_reason;
  if (!ask(power, SLOT(powerReplied(QDBusMessage)), SLOT(powerFailed(QDBusError)))) answered();
  QDBusMessage session = call(kSessionService, kSessionPath, kSessionManager, "Inhibit");
  // The application's desktop entry names it; no top-level window is given.
  session << QStringLiteral("ardentwick") << QVariant::fromValue(std::uint32_t(0)) << m_reason
          << QVariant::fromValue(kSuspend);
  if (!ask(session, SLOT(sessionReplied(QDBusMessage)), SLOT(sessionFailed(QDBusError)))) {
    answered();
  }
}

// Sends without waiting for a reply, so m_waiting is untouched. The portal's grant is ended on the
// request object it returned, the others by handing the cookie back to its service.
void DesktopInhibitor::release(const Grants& grants) {
  if (grants.portalRequest) {
    m_bus.send(call(kPortalService, *grants.portalRequest, kPortalRequest, "Close"));
  }
  if (grants.powerCookie) {
    QDBusMessage uninhibit = call(kPowerService, kPowerPath, kPowerInhibit, "UnInhibit");
    uninhibit << QVariant::fromValue(*grants.powerCookie);
    m_bus.send(uninhibit);
  }
  if (grants.sessionCookie) {
    // D-Bus method names are case-sensitive: this call spells it Uninhibit, the power manager's
    // UnInhibit.
    QDBusMessage uninhibit = call(kSessionService, kSessionPath, kSessionManager, "Uninhibit");
    uninhibit << QVariant::fromValue(*grants.sessionCookie);
    m_bus.send(uninhibit);
  }
}

void DesktopInhibitor::portalReplied(const QDBusMessage& reply) {
  std::optional<QString> request;
  if (!reply.arguments().isEmpty()) {
    const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (!path.isEmpty()) request = path;
  }
  if (!request) logger().warning("The desktop portal answered Inhibit without a request");
  Grants late;
  {
    std::lock_guard lock(m_mutex);
    if (request && keepsLocked()) {
      m_grants.portalRequest = request;
    } else {
      late.portalRequest = request;
    }
  }
  release(late);
  answered();
}

void DesktopInhibitor::portalFailed(const QDBusError& error) {
  logger().info("The desktop portal did not inhibit suspend (" + error.message().toStdString() +
                "); asking the power manager and the session manager");
  bool fallBack = false;
  {
    std::lock_guard lock(m_mutex);
    if (keepsLocked()) {
      // Raised before this answer's own decrement: 1 becomes 3, answered() makes it 2, and the two
      // fallback answers bring it to 0. Were it to reach 0 in between, a retired object would be
      // deleted with calls still under way.
      m_waiting += 2;
      fallBack = true;
    }
  }
  // Outside the lock, because a failed send calls answered(), which takes the same non-recursive
  // mutex.
  if (fallBack) askFallbacks();
  answered();
}

void DesktopInhibitor::powerReplied(const QDBusMessage& reply) {
  cookieReplied(&Grants::powerCookie, reply);
}

void DesktopInhibitor::powerFailed(const QDBusError& error) {
  fallbackFailed("power manager", error);
}

void DesktopInhibitor::sessionReplied(const QDBusMessage& reply) {
  cookieReplied(&Grants::sessionCookie, reply);
}

void DesktopInhibitor::sessionFailed(const QDBusError& error) {
  fallbackFailed("session manager", error);
}

void DesktopInhibitor::cookieReplied(std::optional<std::uint32_t> Grants::*cookie,
                                     const QDBusMessage& reply) {
  Grants late;
  late.*cookie = cookieOf(reply);
  {
    std::lock_guard lock(m_mutex);
    // keepsLocked() would not do here: it refuses once anything is held, so the second fallback's
    // cookie would be turned away after the first.
    if (late.*cookie && m_wanted && !m_retired && !m_grants.portalRequest && !(m_grants.*cookie)) {
      // The exchange empties `late`, so release(late) sends nothing for a cookie that was kept.
      m_grants.*cookie = std::exchange(late.*cookie, std::nullopt);
    }
  }
  release(late);
  answered();
}

void DesktopInhibitor::fallbackFailed(const char* service, const QDBusError& error) {
  logger().info(std::string("The ") + service + " did not inhibit sleep (" +
                error.message().toStdString() + ")");
  answered();
}

void DesktopInhibitor::answered() {
  bool gone = false;
  {
    std::lock_guard lock(m_mutex);
    --m_waiting;
    gone = m_retired && m_waiting == 0;
  }
  // Deferred, because this can run inside a slot that Qt is still calling on the object.
  if (gone) deleteLater();
}

}  // namespace ardentwick
