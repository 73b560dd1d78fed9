#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/services/owned_threads.h"
#include "tests/app/day/day_buses.h"
#include "tests/app/day/day_window.h"
#include "tests/app/day/day_x11.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_environment.h"
#include "tests/support/xvfb_display.h"

namespace ardentwick::testing {

namespace {
PrivateBuses* g_buses = nullptr;
}  // namespace

PrivateBuses& dayBuses() { return *g_buses; }

}  // namespace ardentwick::testing

// The day's program: the application as it runs on a desktop. Its windows go to an X server of
// its own (Xvfb) managed by openbox, as a user's are (ARDENTWICK_TEST_PLATFORM=offscreen runs
// them without either), its home is a temporary one, the built-in resources are those of the
// build tree (as for the program run from there), both D-Bus buses are private ones that only
// the tests' fake services answer on, and the desktop has no applications set up (nothing of
// the machine's opens a report or a folder).
int main(int argc, char** argv) {
  using namespace ardentwick::testing;
  TestEnvironment environment;
  std::filesystem::path runtime = environment.root() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime.string());
  ScopedEnvironmentVariable resources("ARDENTWICK_RESOURCES", (buildRoot() / "resources").string());
  // Until the private buses run, nothing may reach a real one.
  std::string nowhere = "unix:path=" + (environment.root() / "no-bus").string();
  ScopedEnvironmentVariable sessionBus("DBUS_SESSION_BUS_ADDRESS", nowhere);
  ScopedEnvironmentVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", nowhere);

  const char* requested = std::getenv("ARDENTWICK_TEST_PLATFORM");
  const std::string platform = requested != nullptr ? requested : "xcb";
  std::unique_ptr<XvfbDisplay> display;
  std::unique_ptr<WindowManager> windowManager;
  std::optional<ScopedEnvironmentVariable> displayName;
  if (platform == "xcb") {
    try {
      display = std::make_unique<XvfbDisplay>();
      std::filesystem::create_directories(screenshotFolder());
      windowManager =
          std::make_unique<WindowManager>(display->name(), screenshotFolder() / "openbox.log");
    } catch (const std::exception& error) {
      std::cerr << "app_day_tests: " << error.what() << "\n";
      return 1;
    }
    displayName.emplace("DISPLAY", display->name());
  }
  // Openbox has read its themes; the application finds no desktop entries anywhere.
  std::filesystem::create_directory(environment.root() / "share");
  ScopedEnvironmentVariable dataDirs("XDG_DATA_DIRS", (environment.root() / "share").string());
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
  // Reads the application left behind end before the statics they use go; one that does not
  // fails the day, which then ends without them once its display is gone.
  if (!ardentwick::OwnedThreads::settleAbandoned(std::chrono::seconds(60))) {
    std::cerr << "app_day_tests: a thread left reading never ended\n";
    windowManager.reset();
    display.reset();
    std::_Exit(1);
  }
  return status;
}
