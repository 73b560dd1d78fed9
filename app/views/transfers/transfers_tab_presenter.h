#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/model_values.h"
#include "engine/offload/offload_history.h"
#include "engine/offload/queued_card.h"
#include "engine/platform/uuid.h"
#include "engine/project/layout.h"
#include "engine/sources/detected_source.h"

// What the Transfers tab lists, as values: which sources get a row, the path line of today's
// footage folder, the earlier cards and what each earlier row says.
namespace ardentwick::TransfersTab {

inline constexpr const char* kEmptyTitle = "Insert a card";
inline constexpr const char* kEmptySymbol = "sdcard";
inline constexpr const char* kEmptyDescription =
    "Cards appear here as soon as they're connected. You can also drop a folder here.";
inline constexpr const char* kHint = "Insert a card, or drop a folder here, to offload it.";
inline constexpr const char* kEarlierHeading = "Offloaded earlier";
inline constexpr const char* kVerified = "Verified";
inline constexpr const char* kNotVerified = "Not verified on every drive";
inline constexpr const char* kNotVerifiedHelp =
    "Some files didn't verify on every drive. Offload the card again to finish it.";
inline constexpr const char* kShowInFileManager = "Show in File Manager";

// Layout, in logical pixels.
inline constexpr int kListSpacing = 10;
inline constexpr int kListInset = 20;
inline constexpr int kEarlierHeadingSpace = 12;
inline constexpr int kSideInset = 4;
inline constexpr int kIconTile = 48;
inline constexpr int kIconTileRadius = 12;

// The sources shown as transfer rows, in list order: cards that are connected or have started.
std::vector<const DetectedSource*> rows(const std::vector<DetectedSource>& sources);

// The project's name, "01_Footage", "01_Captured" and the current day's folder; nothing
// without an open project or a current day.
std::optional<std::vector<std::string>> dayPath(const std::optional<OpenProject>& project,
                                                const std::optional<Layout::DayFolder>& day);

// One component of the path line as it is drawn: its width, and where its text is shortened.
enum class Shortened { no, atEnd, atStart, inMiddle };
struct PathPart {
  int width = 0;
  Shortened shortened = Shortened::no;

  friend bool operator==(const PathPart&, const PathPart&) = default;
};

// The components of the path line, from the width each needs whole and the width free for them
// all: whole when they fit. Else the path is shortened in its middle, as one text would be: a cut
// widens from the middle of the line, each component it reaches shortened on the cut's side and
// an ellipsis wide (`least`) at the narrowest, and the cut slides towards the start rather than
// reach the day folder, the part a wrangler looks for. The day folder is shortened, in its
// middle, only when nothing else is left to shorten.
std::vector<PathPart> pathParts(const std::vector<int>& whole, int available, int least);

enum class Content { empty, list };
Content content(std::size_t rowCount, std::size_t earlierCount);
// The hint above the earlier cards when no card is listed.
bool showsHint(std::size_t rowCount, std::size_t earlierCount);

// One row of "Offloaded earlier".
struct EarlierRow {
  std::string symbol;  // "sdcard", "waveform" or "photo"
  bool audio = false;  // secondary colour on the plain fill; accent otherwise
  std::string title;   // "A-Cam, Card03"
  std::string detail;  // "Day01_2024-05-01 · 12 files · 1.2 GB"
  bool verified = false;
  std::string status;
  std::string statusHelp;  // only when not verified

  friend bool operator==(const EarlierRow&, const EarlierRow&) = default;
};
EarlierRow earlierRow(const OffloadedCard& card);

}  // namespace ardentwick::TransfersTab
