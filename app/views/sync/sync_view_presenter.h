#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/model/sync_controller_rows.h"
#include "engine/timecode/timecode.h"

namespace ardentwick {

class SyncController;

// What the Sync tab shows of the sync controller: the values it reads, taken at once.
struct SyncViewState {
  std::vector<SyncRows::DayRow> days;
  FrameRate rate = FrameRate::fps23_976;
  bool isRunning = false;
  std::optional<SyncRows::Progress> progress;
  bool hasReadableRoot = false;
  bool isLoaded = false;
  std::optional<QString> blockedReason;
  bool canSync = false;
  std::vector<std::string> unsyncedDays;

  static SyncViewState of(const SyncController& controller);
};

// The Sync tab's texts and flags: its content area and its header bar.
namespace SyncViewPresenter {

enum class Content {
  empty,      // the project is not loaded yet
  noDrive,    // "Connect the project drive to sync."
  noFootage,  // "No footage yet"
  rows,       // one row per day
};

struct Unavailable {
  QString title;
  QString symbol;
};

// One entry of the "Day" picker: a day (none: "All Days") or a divider.
struct DayItem {
  QString title;
  std::optional<std::string> day;
  bool divider = false;
  friend bool operator==(const DayItem&, const DayItem&) = default;
};

// The running sync's line in the header bar: its text and bar, and "Cancel" beside them.
struct ProgressLine {
  bool shows = false;
  QString text;
  double value = 0;  // 0 … 1
  bool showsCancel = false;
  QString cancelHelp;
  friend bool operator==(const ProgressLine&, const ProgressLine&) = default;
};

struct Header {
  std::vector<DayItem> dayItems;
  int selectedItem = 0;            // index into dayItems
  std::vector<QString> rateItems;  // "23.976 fps" … "60 fps", in FrameRate order
  int rateItem = 0;
  bool pickersEnabled = true;
  QString rateHelp;

  bool showsProgress = false;
  QString progressText;
  double progressValue = 0;  // 0 … 1
  bool showsCancel = false;
  QString cancelHelp;

  bool syncEnabled = false;
  QString syncHelp;
  std::vector<std::string> syncTargets;
};

Content content(const SyncViewState& state);
// The panel shown for noDrive and noFootage.
std::optional<Unavailable> unavailable(Content content);

// The row's label, or "Day01 · Fri 17 May" with its date.
QString title(const SyncRows::DayRow& row);
// The help of the header's "Sync" button.
QString headerHelp(const SyncViewState& state, const std::optional<std::string>& selected);
Header header(const SyncViewState& state, const std::optional<std::string>& selected);
// The part of the header that follows the progress alone, redrawn for every progress value.
ProgressLine progressLine(const std::optional<SyncRows::Progress>& progress);
// The days the header's "Sync" button syncs: the selected one, else the unsynced ones.
std::vector<std::string> targets(const SyncViewState& state,
                                 const std::optional<std::string>& selected);
// The selection after the rows changed: cleared when its day is gone.
std::optional<std::string> keptSelection(const SyncViewState& state,
                                         const std::optional<std::string>& selected);

}  // namespace SyncViewPresenter
}  // namespace ardentwick
