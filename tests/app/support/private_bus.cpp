/*
 * Runs a dbus-daemon on a generated configuration, reads the address it prints, and opens
 * separately named connections to it. The constructor returns only once that address is read, so
 * connect() has it from the start. The names that connect() collects let the destructor drop the
 * connections before it stops the daemon.
 */
#include "tests/app/support/private_bus.h"

#include <QDBusError>
#include <QTest>

#include <atomic>
#include <stdexcept>
#include <string>

namespace ardentwick::testing {

namespace {

QString configuration(const QString& kind, const std::filesystem::path& socket) {
  return QStringLiteral(
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>%1</type>\n"
             "  <listen>unix:path=%2</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow user=\"*\"/>\n"
             "    <allow own=\"*\"/>\n"
             "    <allow send_destination=\"*\"/>\n"
             "    <allow receive_sender=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n")
      .arg(kind, QString::fromStdString(socket.string()));
}

}  // namespace

PrivateBus::PrivateBus(const QString& kind) : m_kind(kind) {
  std::filesystem::path config =
      m_folder.writeFile("bus.conf", configuration(kind, m_folder.at("socket")).toStdString());
  m_daemon.setProgram(QStringLiteral("dbus-daemon"));
  // --nofork keeps the daemon the very process QProcess started, so that terminate() and kill()
  // reach it; --print-address=1 writes the address to standard output.
  m_daemon.setArguments({QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                         QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                         QStringLiteral("--print-address=1")});
  // Kept apart, so that a warning is not read as the address and the error text is left for the
  // exception.
  m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
  m_daemon.start();
  if (!m_daemon.waitForStarted(5000)) {
    throw std::runtime_error("cannot start dbus-daemon: " + m_daemon.errorString().toStdString());
  }
  // Output can arrive in pieces, so this waits for a whole line; the 5 seconds apply to each wait,
  // not to the total.
  while (!m_daemon.canReadLine()) {
    if (!m_daemon.waitForReadyRead(5000)) {
      throw std::runtime_error("dbus-daemon printed no address: " +
                               m_daemon.readAllStandardError().toStdString());
    }
  }
  m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
  for (const QString& name : m_connectionNames) QDBusConnection::disconnectFromBus(name);
  m_daemon.terminate();
  // A daemon that outlasts the polite request for 5 seconds is killed, then waited for so that it
  // has ended before its QProcess goes.
  if (!m_daemon.waitForFinished(5000)) {
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
  }
}

QDBusConnection PrivateBus::connect() {
  // Shared by all buses, because Qt keeps connections by name across the process:
  // "ardentwick-test-session-1" may be followed by "ardentwick-test-system-2".
  static std::atomic<int> counter = 0;
  QString name = QStringLiteral("ardentwick-test-%1-%2").arg(m_kind).arg(++counter);
  QDBusConnection connection = QDBusConnection::connectToBus(m_address, name);
  // Recorded before the check, so that a failed connection's name is dropped too.
  m_connectionNames.append(name);
  if (!connection.isConnected()) {
    throw std::runtime_error("cannot connect to the private " + m_kind.toStdString() +
                             " bus: " + connection.lastError().message().toStdString());
  }
  return connection;
}

QProcessEnvironment PrivateBuses::environment() const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), session.address());
  environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), system.address());
  return environment;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  return QTest::qWaitFor(done, timeoutMs);
}

}  // namespace ardentwick::testing
