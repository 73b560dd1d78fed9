#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/views/transfers/card_badge_presenter.h"
#include "engine/proxies/proxy_tally.h"
#include "engine/sources/card_halves.h"
#include "engine/sources/detected_source.h"
#include "engine/sources/failed_file.h"

namespace ardentwick {
class AppModel;
}

// What one row of the Transfers tab shows for a listed card, as values: the title and summary,
// the bar and its captions, the status at the trailing end and whether "Retry" can be pressed.
namespace ardentwick::TransferRow {

inline constexpr const char* kReadingCard = "Reading card…";
inline constexpr const char* kResumedNote = " · Picking up where it left off";
// A card whose offload has started but is not queued yet: "Starting" in the status column,
// "Waiting" under the bar, and the drive it waits for in the summary.
inline constexpr const char* kStarting = "Starting";
inline constexpr const char* kStartingCaption = "Waiting";
inline constexpr const char* kReportNotSaved = "Report not saved";
inline constexpr const char* kReportNotSavedHelp =
    "The offload report couldn't be saved on every drive. The footage itself is fine.";
inline constexpr const char* kSafeToFormat = "Safe to format";
inline constexpr const char* kRetry = "Retry";
inline constexpr const char* kRetryHelp = "Copy the files that didn't verify again";
inline constexpr const char* kRetryDisconnectedHelp = "Connect the card to retry";
inline constexpr const char* kFailureListHelp = "Show which files didn't verify";
inline constexpr const char* kFailedFilesNote =
    "Retry copies these files again. Files that verified aren't copied twice.";

// Layout, in logical pixels.
inline constexpr int kSpacing = 16;
inline constexpr int kTitleMinimumWidth = 160;
inline constexpr int kProgressMinimumWidth = 120;
inline constexpr int kProgressIdealWidth = 240;
inline constexpr int kProgressMaximumWidth = 260;
// One width for the status column in every state, so the bars line up across rows whatever
// each row shows: the failure (two lines at most) and "Retry" fit in it.
inline constexpr int kStatusWidth = 180;
inline constexpr int kHorizontalInset = 14;
inline constexpr int kVerticalInset = 12;
inline constexpr int kCornerRadius = 14;
inline constexpr int kFailedFilesWidth = 440;
inline constexpr int kFailedFilesMaximumHeight = 260;

// What depends on the source's files alone: worked out again only when the sources change,
// not at every progress update.
struct FileSummary {
  std::string contents;            // TransferText::contents of the files
  CardIconPresenter::Choice icon;  // the camera's picture or the card's symbol

  friend bool operator==(const FileSummary&, const FileSummary&) = default;
};
FileSummary fileSummary(const DetectedSource& source, bool cameraIcons);

// Everything the row reads of the model for one source. The source is referred to, not copied:
// the inputs live for one refresh.
struct Inputs {
  const DetectedSource& source;
  FileSummary files;
  std::vector<HalfState> halves;               // halfStates(of:)
  std::optional<std::string> firstCardFolder;  // the first half's plan, when it is queued
  bool resumed = false;                        // resumedSources holds the source
  std::optional<ProxyState> proxyState;        // proxyStates of the source
  std::optional<ProxyTally> proxyTally;        // proxyTallies of the source
  bool reportMissing = false;                  // reportMissing(for:)
  std::int64_t destinationCount = 0;           // destinationCount(of:)
  std::vector<FailedFile> failures;            // of every half, in half order
  bool cameraIcons = true;                     // the "Show camera icons on cards" setting
  // The name of the project drive a starting card waits for, when one is slow to answer.
  std::optional<std::string> waitsFor;

  Inputs(const DetectedSource& source, FileSummary files)
      : source(source), files(std::move(files)) {}
};

// Reads the inputs of the source from the model.
Inputs inputs(const AppModel& model, const DetectedSource& source, FileSummary files);

// Ready while the duplicate question waits, else the halves folded into one status.
TransferStatus status(const Inputs& in);

// The card's name, then its card folder once queued ("FX3, Card 03"), else its label.
std::string title(const Inputs& in);
// " · Waiting for “SHUTTLE 2” to answer…": what a starting card waits for.
std::string waitNote(const std::string& driveName);
// "Reading card…", or the contents line with the wait note, the resume note or the proxy note.
std::string subtitle(const Inputs& in, const TransferStatus& status);
// The proxy summary of a verified card that has a proxy state; nothing otherwise.
std::optional<std::string> proxyNote(const Inputs& in, const TransferStatus& status);

enum class BarColor { accent, red, green };

struct Progress {
  double value = 0;  // 0 to 1
  BarColor color = BarColor::accent;
  std::string leading;
  std::string trailing;        // not shown while the report is missing
  bool reportMissing = false;  // "Report not saved" in place of the trailing caption

  friend bool operator==(const Progress&, const Progress&) = default;
};
Progress progress(const Inputs& in, const TransferStatus& status);

struct Trailing {
  enum class Kind { text, failure, safeToFormat };
  Kind kind = Kind::text;
  std::string text;               // the status text, or the failure message
  bool opensFailureList = false;  // the failure is a button that lists the failed files
  bool retryEnabled = false;
  std::string retryHelp;

  friend bool operator==(const Trailing&, const Trailing&) = default;
};
Trailing trailing(const Inputs& in, const TransferStatus& status);

// A click on the badge asks for the camera: only before the card started, and only for a
// video card or a source of unknown type.
bool badgeOpensPicker(const DetectedSource& source);

// "1 file didn't verify", "3 files didn't verify".
std::string failedFilesHeadline(std::size_t count);

// Everything at once, compared to skip rows that did not change.
struct Row {
  std::string title;
  std::string tooltip;  // the full path of the source's root
  std::string subtitle;
  Progress progress;
  Trailing trailing;
  std::vector<FailedFile> failures;
  CardBadge::Badge badge;
  bool badgeOpensPicker = false;

  friend bool operator==(const Row&, const Row&) = default;
};
Row present(const Inputs& in);

}  // namespace ardentwick::TransferRow
