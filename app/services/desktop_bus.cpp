#include "app/services/desktop_bus.h"

namespace ardentwick::DesktopBus {

// libdbus reads the addresses from the environment when Qt first connects.
QDBusConnection session() { return QDBusConnection::sessionBus(); }
QDBusConnection system() { return QDBusConnection::systemBus(); }

}  // namespace ardentwick::DesktopBus
