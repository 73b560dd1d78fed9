#pragma once

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/model/model_values.h"
#include "app/views/common/menu_entry.h"
#include "engine/offload/offload_history.h"
#include "engine/proxies/proxy_tally.h"
#include "engine/sources/detected_source.h"

namespace ardentwick {
class AppModel;
}

// What a row of the Proxies tab shows and offers, as values: its title, detail line, progress
// bar and status, whether "Make Proxies" is offered, its context menu, and the list of clips
// whose proxies failed. A current row is a card listed in this window; an earlier row a card
// known only from the project record.
namespace ardentwick::ProxyRows {

inline constexpr const char* kMakeProxies = "Make Proxies";
inline constexpr const char* kMakeProxiesHelp =
    "Make the proxies that are missing. Proxies already made are kept.";
inline constexpr const char* kShowInFileManager = "Show in File Manager";
inline constexpr const char* kWaitingDetail = "Waiting for other cards to finish";
inline constexpr const char* kFailuresHelp = "Show which clips couldn't be made into proxies";
inline constexpr const char* kFailureHelp = "The footage is safe. Only the proxies are affected.";
inline constexpr const char* kFailuresNote =
    "Your footage is safe. Make Proxies tries these clips again.";
inline constexpr const char* kClipHeader = "Clip";
inline constexpr const char* kProblemHeader = "Problem";
// The earlier row's icon.
inline constexpr const char* kEarlierSymbol = "sdcard";

// Layout, in logical pixels.
inline constexpr int kSpacing = 16;
inline constexpr int kHorizontalInset = 14;
inline constexpr int kVerticalInset = 12;
inline constexpr int kCornerRadius = 14;
inline constexpr int kIconSide = 48;
inline constexpr int kIconCornerRadius = 12;
inline constexpr int kTextMinimumWidth = 160;
inline constexpr int kBarMinimumWidth = 120;
inline constexpr int kBarIdealWidth = 240;
inline constexpr int kBarMaximumWidth = 260;
inline constexpr int kStatusMinimumWidth = 110;
inline constexpr int kFailuresWidth = 420;
inline constexpr int kFailuresMaximumHeight = 260;

// Colour roles, drawn by the widgets in the palette's colours.
enum class Tone { primary, secondary, red, green };
enum class BarColor { accent, red, green };

struct Bar {
  double value = 0;  // of 1
  BarColor color = BarColor::accent;
  friend bool operator==(const Bar&, const Bar&) = default;
};

// The status column's text or label.
struct Status {
  QString text{};
  QString symbol{};  // a symbol before the text; empty for plain text
  Tone tone = Tone::secondary;
  bool medium = false;         // medium weight
  bool equalDigits = false;    // digits of equal width
  bool opensFailures = false;  // a button that shows the clips that failed
  QString help{};              // the tooltip; empty for none
  friend bool operator==(const Status&, const Status&) = default;
};

struct Row {
  QString title;
  QString detail;
  std::optional<Bar> bar;  // none: empty space in its place
  Status status;
  bool offersMake = false;  // the "Make Proxies" button, and the menu item enabled
  friend bool operator==(const Row&, const Row&) = default;
};

// What the rows read of the model for one card.
struct CurrentCard {
  DetectedSource source;
  std::optional<ProxyState> state;  // the model's entry, without a fallback
  std::optional<ProxyTally> tally;
  std::optional<std::string> cardFolderName;  // of its first queued half
  bool isProxyCard = false;
  bool isQueued = false;
};
struct EarlierCard {
  OffloadedCard card;
  std::optional<EarlierProxyInfo> info;
  std::optional<ProxyState> state;
  std::optional<ProxyTally> tally;
  bool canMake = false;
};

CurrentCard currentCard(const AppModel& model, const DetectedSource& source);
EarlierCard earlierCard(const AppModel& model, const OffloadedCard& card);

// The card's name, then ", Card 03" for the card folder of its first queued half.
QString title(const DetectedSource& source, const std::optional<std::string>& cardFolderName);
// The state a current row shows: its own, else "unsupported" for a family without proxies.
std::optional<ProxyState> shownState(const CurrentCard& card);
// The clip count while making, failed or done with a tally; the wait; else the contents line.
QString detail(const std::optional<ProxyState>& state, const std::optional<ProxyTally>& tally,
               const DetectedSource& source);
// "No proxies" without a state, else the status label.
Status trailing(const std::optional<ProxyState>& state, const std::optional<ProxyTally>& tally);
// The status label of a state: its summary, drawn by state.
Status statusLabel(const ProxyState& state, const std::optional<ProxyTally>& tally);
// A failure whose tally lists the clips that failed under the same message can show them.
bool opensFailures(const ProxyState& state, const std::optional<ProxyTally>& tally);
// "<day> · 3 of 10 clips", "<day> · 10 clips" or the day.
QString earlierDetail(const OffloadedCard& card, const std::optional<EarlierProxyInfo>& info,
                      const std::optional<ProxyState>& state,
                      const std::optional<ProxyTally>& tally);
// The status of an earlier card without a proxy state, from what was found on the drives.
Status earlierStatus(const std::optional<EarlierProxyInfo>& info);
// The progress column: none (empty space) without a state or for "unsupported".
std::optional<Bar> bar(const std::optional<ProxyState>& state);
// Whether the current row offers "Make Proxies".
bool offersMake(const CurrentCard& card);

Row row(const CurrentCard& card);
Row row(const EarlierCard& card);

// The context menu: "Make Proxies" (enabled when offered), then "Show in File Manager" when the
// card's proxy folder exists.
enum class MenuAction { makeProxies, showInFileManager };
using MenuEntry = ardentwick::MenuEntry<MenuAction>;
std::vector<MenuEntry> menu(bool offersMake, bool hasProxyFolder);

// "1 proxy couldn't be made", "3 proxies couldn't be made".
QString failuresHeadline(std::size_t count);

}  // namespace ardentwick::ProxyRows
