#pragma once

#include <sys/types.h>

#include <string>

namespace ardentwick::testing {

// An X server of the test's own (Xvfb, no TCP), on the first free display number, so that a
// test runs the application's windows on a real display without reaching the user's. Stopped
// on destruction.
class XvfbDisplay {
 public:
  // Throws std::runtime_error when Xvfb cannot be started or names no display within 20 s.
  explicit XvfbDisplay(int width = 1600, int height = 1000);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":<number>", for DISPLAY.
  const std::string& name() const { return m_name; }

 private:
  pid_t m_pid = -1;
  std::string m_name;
};

}  // namespace ardentwick::testing
