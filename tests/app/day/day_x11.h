#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the X server knows of the day's windows, read back as a window manager reads it, and
// the window manager the day runs under.
namespace ardentwick::testing {

// What a top-level window tells the window manager.
struct X11WindowFacts {
  std::vector<std::string> types;               // _NET_WM_WINDOW_TYPE, by atom name
  std::optional<std::uint32_t> transientFor;    // WM_TRANSIENT_FOR
  std::optional<std::uint32_t> motifFunctions;  // _MOTIF_WM_HINTS functions, when it gives any
};

// The facts of a window, on the display DISPLAY names.
X11WindowFacts windowFacts(std::uint32_t window);

// _MOTIF_WM_HINTS function bits.
inline constexpr std::uint32_t kMotifMinimize = 1u << 3;
inline constexpr std::uint32_t kMotifMaximize = 1u << 4;

// Openbox on the display, started for the day and stopped (SIGTERM) with this object. Its
// output goes to `log`. The constructor returns once openbox manages the screen (it announced
// itself on the root window); it throws std::runtime_error when openbox does not within 20 s.
class WindowManager {
 public:
  WindowManager(const std::string& display, const std::filesystem::path& log);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

 private:
  pid_t m_pid = -1;
};

}  // namespace ardentwick::testing
