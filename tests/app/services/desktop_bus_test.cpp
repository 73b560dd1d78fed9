#include "app/services/desktop_bus.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdlib>

#include "app/services/notifier.h"
#include "app/services/sleep_assertion.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/fake_notifications.h"
#include "tests/app/support/private_bus.h"

namespace ardentwick {
namespace {

using testing::FakeLogind;
using testing::FakeNotifications;
using testing::PrivateBuses;
using testing::waitUntil;

// Run only by the test below, in a child program of its own whose desktop buses are not
// connected yet (ctest lists it as disabled).
TEST(DesktopBusChild, DISABLED_SharedServicesUseTheBusesTheEnvironmentNames) {
  const char* session = std::getenv("ARDENTWICK_CHILD_SESSION_BUS");
  const char* system = std::getenv("ARDENTWICK_CHILD_SYSTEM_BUS");
  ASSERT_TRUE(session != nullptr && system != nullptr);
  // The test programs' main points both buses nowhere; the child points them at the parent's.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session, 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system, 1);
  SleepAssertion assertion(QStringLiteral("Offloading camera cards"));
  assertion.hold(true);
  Notifier::shared().post(QStringLiteral("A Card 001 is safe to format"));
  EXPECT_TRUE(waitUntil([&] { return assertion.isHeld(); }));
  // Let the notice leave before the program ends.
  QDBusConnection bus = DesktopBus::session();
  EXPECT_TRUE(bus.isConnected());
}

TEST(DesktopBus, FollowsTheAddressesInTheEnvironment) {
  PrivateBuses buses;
  FakeLogind logind(buses.system);
  FakeNotifications server(buses.session);
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ARDENTWICK_CHILD_SESSION_BUS"), buses.session.address());
  environment.insert(QStringLiteral("ARDENTWICK_CHILD_SYSTEM_BUS"), buses.system.address());
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=DesktopBusChild.*"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  // The fakes answer while the event loop runs.
  ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  ASSERT_TRUE(waitUntil([&] { return !server.notices().empty(); }));
  EXPECT_EQ(server.notices()[0].summary, "A Card 001 is safe to format");
  ASSERT_EQ(logind.inhibitions().size(), 1u);
  EXPECT_EQ(logind.inhibitions()[0].why, "Offloading camera cards");
  // The child is gone, and its descriptor with it.
  EXPECT_EQ(logind.heldCount(), 0);
}

}  // namespace
}  // namespace ardentwick
