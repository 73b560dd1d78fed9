/*
 * Turns the sync controller's state into the texts, flags and indexes that the Sync tab shows,
 * without touching a widget. SyncViewState::of copies the values once, and the presenter functions
 * compute their results from their arguments. header() gathers the results of title, targets,
 * headerHelp and progressLine, while content() picks what fills the area below and unavailable()
 * gives the panel for it.
 */
#include "app/views/sync/sync_view_presenter.h"

#include <algorithm>

#include "app/model/sync_controller.h"
#include "app/views/sync/sync_dates.h"

namespace ardentwick {

// All values are copied, so a state does not follow later changes of the controller and has to be
// taken anew for each use. Of the readable root only its presence is kept.
SyncViewState SyncViewState::of(const SyncController& controller) {
  SyncViewState state;
  state.days = controller.days();
  state.rate = controller.rate();
  state.isRunning = controller.isRunning();
  state.progress = controller.progress();
  state.hasReadableRoot = controller.readableRoot().has_value();
  state.isLoaded = controller.isLoaded();
  state.blockedReason = controller.blockedReason();
  state.canSync = controller.canSync();
  state.unsyncedDays = controller.unsyncedDays();
  return state;
}

namespace SyncViewPresenter {

namespace {

// progressLine compares the phase with this text to hide Cancel, so it has to stay equal to the
// phase name the progress carries while saving.
constexpr const char* kSaving = "Saving";

QString qtext(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// The order of the tests matters: a project that is still loading must not be reported as lacking
// its drive, nor a missing drive as a lack of footage.
Content content(const SyncViewState& state) {
  if (!state.isLoaded) return Content::empty;
  if (!state.hasReadableRoot) return Content::noDrive;
  if (state.days.empty()) return Content::noFootage;
  return Content::rows;
}

std::optional<Unavailable> unavailable(Content content) {
  switch (content) {
    case Content::noDrive:
      return Unavailable{QStringLiteral("Connect the project drive to sync."),
                         QStringLiteral("externaldrive")};
    case Content::noFootage:
      return Unavailable{QStringLiteral("No footage yet"), QStringLiteral("waveform")};
    case Content::empty:
    case Content::rows:
      return std::nullopt;
  }
  return std::nullopt;
}

QString title(const SyncRows::DayRow& row) {
  if (!row.date) return qtext(row.label);
  return qtext(row.label) + QStringLiteral(" \u00b7 ") + SyncDates::dayTitle(*row.date);
}

QString headerHelp(const SyncViewState& state, const std::optional<std::string>& selected) {
  // "All days are synced" needs at least one day, since the unsynced list is empty for a project
  // without days too. A blocked reason takes precedence over both other texts.
  if (!state.blockedReason && !selected && !state.days.empty() && state.unsyncedDays.empty()) {
    return QStringLiteral("All days are synced. Use Sync Again on a day to redo it.");
  }
  if (state.blockedReason) return *state.blockedReason;
  return QStringLiteral(
      "Line up the clips by timecode and audio, and save the sequences for Premiere");
}

std::vector<std::string> targets(const SyncViewState& state,
                                 const std::optional<std::string>& selected) {
  // The selected day is not looked up in state.days; the view drops stale selections through
  // keptSelection beforehand.
  if (selected) return {*selected};
  return state.unsyncedDays;
}

std::optional<std::string> keptSelection(const SyncViewState& state,
                                         const std::optional<std::string>& selected) {
  if (!selected) return std::nullopt;
  const bool present = std::any_of(state.days.begin(), state.days.end(),
                                   [&](const auto& row) { return row.name == *selected; });
  return present ? selected : std::nullopt;
}

Header header(const SyncViewState& state, const std::optional<std::string>& selected) {
  Header header;
  header.dayItems.push_back({QStringLiteral("All Days"), std::nullopt, false});
  if (!state.days.empty()) header.dayItems.push_back({{}, std::nullopt, true});
  for (const SyncRows::DayRow& row : state.days) {
    // The index is read before the entry is added, so it is that entry's own: the first day gets
    // 2, after "All Days" and the divider. Without a match it stays 0, "All Days".
    if (selected && row.name == *selected) header.selectedItem = int(header.dayItems.size());
    header.dayItems.push_back({title(row), row.name, false});
  }
  for (FrameRate rate : FrameRates::kAllCases) {
    if (rate == state.rate) header.rateItem = int(header.rateItems.size());
    header.rateItems.push_back(QString::fromUtf8(FrameRates::label(rate)) + QStringLiteral(" fps"));
  }
  header.pickersEnabled = !state.isRunning;
  header.rateHelp = QStringLiteral("The frame rate of the synced sequences, for this sync only");

  const ProgressLine line = progressLine(state.progress);
  header.showsProgress = line.shows;
  header.progressText = line.text;
  header.progressValue = line.value;
  header.showsCancel = line.showsCancel;
  header.cancelHelp = line.cancelHelp;

  header.syncTargets = targets(state, selected);
  // With no day selected and nothing unsynced there are no targets, which disables Sync even when
  // the controller could run.
  header.syncEnabled = state.canSync && !header.syncTargets.empty();
  header.syncHelp = headerHelp(state, selected);
  return header;
}

ProgressLine progressLine(const std::optional<SyncRows::Progress>& progress) {
  ProgressLine line;
  if (!progress) return line;
  line.shows = true;
  line.text = progress->text();
  // A total of 0 gives 0 instead of a division by zero, and the cap keeps the bar in range: 3 of
  // 12 gives 0.25, 5 of 4 gives 1.
  line.value =
      progress->total <= 0 ? 0 : std::min(1.0, double(progress->done) / double(progress->total));
  line.showsCancel = progress->phase != kSaving;
  line.cancelHelp = QStringLiteral("Stop after the current clip. Days already synced are kept.");
  return line;
}

}  // namespace SyncViewPresenter
}  // namespace ardentwick
