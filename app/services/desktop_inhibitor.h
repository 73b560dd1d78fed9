#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/services/desktop_bus.h"

class QDBusError;
class QDBusMessage;

namespace ardentwick {

// Keeps the desktop's own power management from suspending the machine while long work runs:
// desktops that suspend on their own idle logic do not all honour logind's inhibitor. Only
// suspend is inhibited, never idle, so the screen still blanks and locks on a machine left
// alone. On the session bus, the desktop portal's Inhibit (flag suspend) is asked first; where
// the portal is missing or refuses, org.freedesktop.PowerManagement and the session manager
// (org.gnome.SessionManager, flag suspend) are both asked, and each that grants one
// is held. hold(false) releases everything held. Every call is asynchronous with a short
// timeout; an answer that comes after a release is released at once. No bus, no service or a
// refusal is silent (logged): the work goes on, and the next hold(true) asks again.
//
// Made with new and never deleted by its owner: retire() releases what is held and lets the
// object go once no answer is on its way, so an inhibition granted late is still released.
// hold() and held() may be called from any thread; answers arrive on the object's thread.
class DesktopInhibitor : public QObject {
  Q_OBJECT

 public:
  enum class Held { nothing, portal, fallbacks };

  static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPowerService = "org.freedesktop.PowerManagement";
  static constexpr const char* kSessionService = "org.gnome.SessionManager";
  // The portal's and the session manager's flag suspend (4); idle (8) would also keep the
  // screen from locking.
  static constexpr std::uint32_t kSuspend = 4;

  DesktopInhibitor(QString reason, QDBusConnection sessionBus);

  void hold(bool on);
  Held held() const;
  // Releases what is held; the object deletes itself once no answer is on its way (at the
  // latest with the application object).
  void retire();

 private slots:
  void portalReplied(const QDBusMessage& reply);
  void portalFailed(const QDBusError& error);
  void powerReplied(const QDBusMessage& reply);
  void powerFailed(const QDBusError& error);
  void sessionReplied(const QDBusMessage& reply);
  void sessionFailed(const QDBusError& error);

 private:
  ~DesktopInhibitor() override = default;

  // What is held, taken out under the lock and released after it.
  struct Grants {
    std::optional<QString> portalRequest;
    std::optional<std::uint32_t> powerCookie;
    std::optional<std::uint32_t> sessionCookie;
    bool any() const { return portalRequest || powerCookie || sessionCookie; }
  };

  // Sends `call`; false when it could not be sent (it then counts as answered).
  bool ask(const QDBusMessage& call, const char* replied, const char* failed);
  void askFallbacks();
  // An answer of the power manager or the session manager, granting the cookie in `cookie`.
  void cookieReplied(std::optional<std::uint32_t> Grants::*cookie, const QDBusMessage& reply);
  void fallbackFailed(const char* service, const QDBusError& error);
  void release(const Grants& grants);
  // With the lock held: whether a new grant is still wanted.
  bool keepsLocked() const { return m_wanted && !m_retired && !m_grants.any(); }
  // Called after each answer: a retired object goes when none is left on its way.
  void answered();

  const QString m_reason;
  QDBusConnection m_bus;
  mutable std::mutex m_mutex;
  bool m_wanted = false;   // guarded by m_mutex
  bool m_retired = false;  // guarded by m_mutex
  int m_waiting = 0;       // guarded by m_mutex: calls whose answer has not come
  Grants m_grants;         // guarded by m_mutex
};

}  // namespace ardentwick
