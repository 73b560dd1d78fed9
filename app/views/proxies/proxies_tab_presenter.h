#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/offload/offload_history.h"
#include "engine/sources/detected_source.h"

namespace ardentwick {
class AppModel;
}

// What the Proxies tab lists and says: the cards listed in this window that have proxies or
// can get them, the earlier video cards, the empty state and the bar that makes every missing
// proxy.
namespace ardentwick::ProxiesTab {

inline constexpr const char* kEmptyTitle = "No proxies yet";
inline constexpr const char* kEmptySymbol = "film.stack";
inline constexpr const char* kEarlierHeading = "Earlier cards";
inline constexpr const char* kMakeAll = "Make All Missing Proxies";
inline constexpr const char* kMakeAllHelp =
    "Make every proxy the project is missing, card by card. Proxies already made are kept.";

// Layout, in logical pixels.
inline constexpr int kInset = 20;
inline constexpr int kSpacing = 10;
inline constexpr int kHeadingSideInset = 4;
inline constexpr int kBarSpacing = 12;
inline constexpr int kBarInset = 4;

// The listed sources, in order, that have a proxy state or are finished video cards.
std::vector<DetectedSource> rows(const AppModel& model);
// The earlier cards, in order, that are video cards.
std::vector<OffloadedCard> earlier(const AppModel& model);

// The empty state's description, which follows the make-proxies setting.
QString emptyDescription(bool makeProxies);
// "1 card needs proxies", "3 cards need proxies"; none when no card misses proxies (no bar).
std::optional<QString> barText(std::int64_t cardsMissingProxies);
// The earlier heading's top inset: 12 below current cards, none at the top of the list.
int earlierHeadingTopInset(bool hasCurrentCards);

}  // namespace ardentwick::ProxiesTab
