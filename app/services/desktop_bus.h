#pragma once

#include <QDBusConnection>

// The desktop's D-Bus buses. Logind (and UDisks2) live on the system bus, notifications and the
// file manager on the session bus. Each bus is the one its environment variable names
// (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS, else the system's standard socket),
// connected on first use and kept for the process. A bus that cannot be reached gives a
// connection that is not connected: every service over it is then a quiet no-op. The services
// take their connection as an argument, so tests hand them private buses.
namespace ardentwick::DesktopBus {

QDBusConnection session();
QDBusConnection system();

// How long a call to a desktop service may take before it counts as failed. Calls are always
// asynchronous; this only bounds how long a reply is waited for in the background.
inline constexpr int kCallTimeoutMs = 3000;

}  // namespace ardentwick::DesktopBus
