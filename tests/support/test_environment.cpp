/*
 * Redirects environment variables for the length of a test: a guard saves the old value when built
 * and puts it back when destroyed. TestEnvironment's guards are destroyed in reverse order, before
 * the tree their folders belong to.
 */
#include "tests/support/test_environment.h"

#include <cstdlib>
#include <ctime>
#include <utility>

namespace ardentwick::testing {

namespace {

std::string makeFolder(TempTree& tree, const char* relative) {
  return tree.makeFolder(relative).string();
}

}  // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     const std::optional<std::string>& value)
    : m_name(std::move(name)) {
  // Copied before the change below, since setenv may invalidate getenv's pointer. A variable that
  // was unset leaves m_previous empty, so the destructor unsets it instead of setting it to "".
  if (const char* previous = std::getenv(m_name.c_str())) {
    m_previous = previous;
  }
  if (value) {
    ::setenv(m_name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (m_previous) {
    ::setenv(m_name.c_str(), m_previous->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

TestEnvironment::TestEnvironment()
    : m_home("HOME", makeFolder(m_tree, "home")),
      m_configHome("XDG_CONFIG_HOME", makeFolder(m_tree, "home/.config")),
      m_dataHome("XDG_DATA_HOME", makeFolder(m_tree, "home/.local/share")),
      m_cacheHome("XDG_CACHE_HOME", makeFolder(m_tree, "home/.cache")),
      m_resources("ARDENTWICK_RESOURCES", makeFolder(m_tree, "resources")) {}

PinnedTimeZoneAndLocale::PinnedTimeZoneAndLocale(const std::string& timeZone,
                                                 const std::string& locale) {
  m_timeZone.emplace("TZ", timeZone);
  m_locale.emplace("LC_ALL", locale);
  ::tzset();
}

PinnedTimeZoneAndLocale::~PinnedTimeZoneAndLocale() {
  m_locale.reset();
  // Both guards go before tzset, which would otherwise read the pinned TZ again.
  m_timeZone.reset();
  ::tzset();
}

}  // namespace ardentwick::testing
