#pragma once

#include "tests/support/temp_tree.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ardentwick::testing {

// Sets (or, given nothing, unsets) one environment variable and puts the old value back on
// destruction. Change the environment only while the test runs no other threads.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_previous;
};

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and ARDENTWICK_RESOURCES at
// empty folders of a temporary tree, so a test never reads or writes the real home, and puts
// the old values back on destruction.
class TestEnvironment {
 public:
  TestEnvironment();

  const std::filesystem::path& root() const { return m_tree.path(); }
  std::filesystem::path home() const { return m_tree.at("home"); }
  std::filesystem::path configHome() const { return m_tree.at("home/.config"); }
  std::filesystem::path dataHome() const { return m_tree.at("home/.local/share"); }
  std::filesystem::path cacheHome() const { return m_tree.at("home/.cache"); }
  std::filesystem::path resources() const { return m_tree.at("resources"); }

 private:
  // The tree is declared first so that it outlives the variables pointing into it.
  TempTree m_tree;
  ScopedEnvironmentVariable m_home;
  ScopedEnvironmentVariable m_configHome;
  ScopedEnvironmentVariable m_dataHome;
  ScopedEnvironmentVariable m_cacheHome;
  ScopedEnvironmentVariable m_resources;
};

// Pins the time zone (TZ, applied with tzset) and LC_ALL for tests whose results depend on
// them, and restores both on destruction.
class PinnedTimeZoneAndLocale {
 public:
  explicit PinnedTimeZoneAndLocale(const std::string& timeZone = "UTC",
                                   const std::string& locale = "C.UTF-8");
  ~PinnedTimeZoneAndLocale();
  PinnedTimeZoneAndLocale(const PinnedTimeZoneAndLocale&) = delete;
  PinnedTimeZoneAndLocale& operator=(const PinnedTimeZoneAndLocale&) = delete;

 private:
  // Optional so that the destructor can restore them before applying the old zone.
  std::optional<ScopedEnvironmentVariable> m_timeZone;
  std::optional<ScopedEnvironmentVariable> m_locale;
};

}  // namespace ardentwick::testing
