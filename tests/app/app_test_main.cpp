#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/services/owned_threads.h"
#include "tests/support/test_environment.h"

// The main of every application test program: one QApplication on the offscreen platform, a
// temporary home for the whole process (tests make their own inside it) and bus addresses that
// lead nowhere, so no test reaches the real desktop's services. Tests that need a bus start
// private ones (tests/app/support/private_buses.h).
int main(int argc, char** argv) {
  // ARDENTWICK_TEST_PLATFORM=xcb runs them on a display (Xvfb) to take screenshots.
  const char* platform = std::getenv("ARDENTWICK_TEST_PLATFORM");
  ::setenv("QT_QPA_PLATFORM", platform != nullptr ? platform : "offscreen", 1);
  ardentwick::testing::TestEnvironment environment;
  // Qt wants a runtime folder only its user can enter.
  std::filesystem::path runtime = environment.root() / "runtime";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ardentwick::testing::ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime.string());
  std::string nowhere = "unix:path=" + (environment.root() / "no-bus").string();
  ardentwick::testing::ScopedEnvironmentVariable sessionBus("DBUS_SESSION_BUS_ADDRESS", nowhere);
  ardentwick::testing::ScopedEnvironmentVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", nowhere);

  QApplication application(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // Reads the tests' owners left behind end before the statics they use go; one that does not
  // (a drive a test never let answer) fails the program, which then ends without them.
  if (!ardentwick::OwnedThreads::settleAbandoned(std::chrono::seconds(60))) {
    std::fputs("app tests: a thread left reading never ended\n", stderr);
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return status;
}
