#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "tests/app/day/day_buses.h"
#include "tests/support/test_environment.h"
#include "tests/support/xvfb_display.h"

namespace ardentwick::testing {

namespace {
PrivateBuses* g_buses = nullptr;
}  // namespace

PrivateBuses& dayBuses() { return *g_buses; }

}  // namespace ardentwick::testing

// The day's program: the application as it runs on a desktop. Its windows go to an X server of
// its own (Xvfb; ARDENTWICK_TEST_PLATFORM=offscreen runs them without one), its home is a
// temporary one, the built-in resources are those of the build tree (as for the program run from
// there), and both D-Bus buses are private ones that only the tests' fake services answer on.
int main(int argc, char** argv) {
  using namespace ardentwick::testing;
  TestEnvironment environment;
  std::filesystem::path runtime = environment.root() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime.string());
  ScopedEnvironmentVariable resources("ARDENTWICK_RESOURCES",
                                      std::string(ARDENTWICK_BUILD_ROOT) + "/resources");
  // Until the private buses run, nothing may reach a real one.
  std::string nowhere = "unix:path=" + (environment.root() / "no-bus").string();
  ScopedEnvironmentVariable sessionBus("DBUS_SESSION_BUS_ADDRESS", nowhere);
  ScopedEnvironmentVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", nowhere);

  const char* requested = std::getenv("ARDENTWICK_TEST_PLATFORM");
  const std::string platform = requested != nullptr ? requested : "xcb";
  std::unique_ptr<XvfbDisplay> display;
  std::optional<ScopedEnvironmentVariable> displayName;
  if (platform == "xcb") {
    try {
      display = std::make_unique<XvfbDisplay>();
    } catch (const std::exception& error) {
      std::cerr << "app_day_tests: " << error.what() << "\n";
      return 1;
    }
    displayName.emplace("DISPLAY", display->name());
  }
  ScopedEnvironmentVariable qpa("QT_QPA_PLATFORM", platform);

  int status = 0;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ardentwick"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ardentwick"));
    {
      PrivateBuses buses;
      ScopedEnvironmentVariable session("DBUS_SESSION_BUS_ADDRESS",
                                        buses.session.address().toStdString());
      ScopedEnvironmentVariable system("DBUS_SYSTEM_BUS_ADDRESS",
                                       buses.system.address().toStdString());
      g_buses = &buses;
      ::testing::InitGoogleMock(&argc, argv);
      status = RUN_ALL_TESTS();
      g_buses = nullptr;
    }
  }
  return status;
}
