#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "tests/app/support/qt_printers.h"
#include "tests/support/temp_tree.h"

namespace ardentwick::testing {

// A D-Bus daemon of the test's own, listening on a socket in a temporary folder, with a policy
// that lets anyone own any name and call anything, and no service activation (nothing of the
// real desktop can start on it). Stopped and its connections closed on destruction.
class PrivateBus {
 public:
  // `kind` ("session", "system") only names the bus in its configuration and in messages.
  explicit PrivateBus(const QString& kind = QStringLiteral("session"));
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address to hand to a client: "unix:path=…,guid=…".
  const QString& address() const { return m_address; }
  // A new connection of its own to this bus: the code under test gets one, each fake service
  // another, as separate programs would.
  QDBusConnection connect();

 private:
  TempTree m_folder;
  QProcess m_daemon;
  QString m_kind;
  QString m_address;
  QStringList m_connectionNames;
};

// The two buses of a desktop: the session bus (notifications, the file manager) and the system
// bus (logind, UDisks2).
class PrivateBuses {
 public:
  PrivateBus session{QStringLiteral("session")};
  PrivateBus system{QStringLiteral("system")};

  // This process's environment with both addresses set, for a program started by the test
  // (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS).
  QProcessEnvironment environment() const;
};

// Runs the event loop until `done` holds or `timeoutMs` passes; the bus works meanwhile.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace ardentwick::testing
