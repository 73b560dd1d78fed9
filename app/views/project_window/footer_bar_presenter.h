#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/model/model_values.h"
#include "engine/copy/space_check.h"

// The footer's summary line and the rules of its controls.
namespace ardentwick::FooterBar {

inline constexpr const char* kMakeProxies = "Make proxies";
inline constexpr const char* kProxyFormat = "Proxy format";
inline constexpr const char* kProxySize = "Proxy size";
inline constexpr const char* kProxySizeHelp =
    "Sizes are shown for 4K footage. Each is a fraction of the original, so 1080p footage at "
    "Half comes out at 540p.";
inline constexpr const char* kSaveReport = "Save report";

// Layout, in logical pixels.
inline constexpr int kSpacing = 18;
inline constexpr int kHorizontalInset = 20;
inline constexpr int kVerticalInset = 12;

struct Summary {
  std::string text;
  bool isWarning = false;  // red when some drive is short of space

  friend bool operator==(const Summary&, const Summary&) = default;
};

// What is left to copy and whether the connected drives have room for it. Nothing to copy
// makes no space check.
Summary summary(std::int64_t bytesToCopy, const std::vector<DestinationInfo>& destinations,
                const std::vector<DestinationSpace>& spaces);

// The format and size menus follow the "Make proxies" switch.
inline bool proxyChoicesEnabled(bool makeProxies) { return makeProxies; }

}  // namespace ardentwick::FooterBar
