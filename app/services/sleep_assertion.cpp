/*
 * Holds logind's idle inhibition as an open descriptor, beside the desktop's own inhibitor.
 * hold(true) sends an asynchronous Inhibit call, and its answer comes to inhibitReplied() or
 * inhibitFailed(). m_wanted, m_asking and m_fd link the calling threads with the GUI thread under
 * m_mutex; hold() sends the call and closes the descriptor outside that lock.
 */
#include "app/services/sleep_assertion.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "engine/platform/log.h"

namespace ardentwick {

namespace {

const Logger& logger() {
  static const Logger instance("sleep");
  return instance;
}

}  // namespace

// The desktop inhibitor is given m_reason because `reason` has been moved from by then; this
// relies on m_reason being declared before m_desktop.
SleepAssertion::SleepAssertion(QString reason, QDBusConnection systemBus,
                               QDBusConnection sessionBus, QObject* parent)
    : QObject(parent),
      m_reason(std::move(reason)),
      m_bus(std::move(systemBus)),
      m_desktop(new DesktopInhibitor(m_reason, std::move(sessionBus))) {}

SleepAssertion::~SleepAssertion() {
  m_desktop->retire();
  std::lock_guard lock(m_mutex);
  if (m_fd >= 0) ::close(m_fd);
}

void SleepAssertion::hold(bool on) {
  m_desktop->hold(on);
  int release = -1;
  bool ask = false;
  {
    std::lock_guard lock(m_mutex);
    m_wanted = on;
    // Test and mark share one lock, so two threads cannot both ask. After hold(true), hold(false),
    // hold(true) with no answer yet, a single call is on its way and its answer serves the last
    // request.
    if (on && m_fd < 0 && !m_asking && m_bus.isConnected()) {
      m_asking = true;
      ask = true;
    }
    // Taking the descriptor out and leaving -1 means that no other thread can close the same
    // number again.
    if (!on) release = std::exchange(m_fd, -1);
  }
  if (release >= 0) ::close(release);
  if (!ask) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("idle") << QStringLiteral("Ardentwick") << m_reason
       << QStringLiteral("block");
  // False means the call was not sent and neither slot will run. m_asking must be cleared here, or
  // no later hold(true) would ask again.
  if (!m_bus.callWithCallback(call, this, SLOT(inhibitReplied(QDBusMessage)),
                              SLOT(inhibitFailed(QDBusError)), DesktopBus::kCallTimeoutMs)) {
    std::lock_guard lock(m_mutex);
    m_asking = false;
  }
}

bool SleepAssertion::isHeld() const {
  std::lock_guard lock(m_mutex);
  return m_fd >= 0;
}

void SleepAssertion::inhibitReplied(const QDBusMessage& reply) {
  // Our own copy: the message closes its descriptor when it goes.
  int own = -1;
  if (!reply.arguments().isEmpty()) {
    auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // Close-on-exec keeps a program started by this process from inheriting the descriptor and so
    // prolonging the inhibition.
    if (descriptor.isValid()) own = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  }
  if (own < 0) logger().warning("logind answered Inhibit without a usable descriptor");
  {
    std::lock_guard lock(m_mutex);
    m_asking = false;
    // The exchange sets `own` to -1 when the descriptor is kept, so the close below applies only
    // to one that is not wanted.
    if (own >= 0 && m_wanted && m_fd < 0) m_fd = std::exchange(own, -1);
  }
  // Released before the answer came.
  if (own >= 0) ::close(own);
}

void SleepAssertion::inhibitFailed(const QDBusError& error) {
  logger().info("The machine may sleep while \"" + m_reason.toStdString() +
                "\": logind refused to inhibit idle sleep (" + error.message().toStdString() + ")");
  std::lock_guard lock(m_mutex);
  m_asking = false;
}

}  // namespace ardentwick
