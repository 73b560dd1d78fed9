// The Sync tab's presenters: the content area, the header, the day rows and the report detail.

#include "app/views/sync/sync_view_presenter.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdlib>
#include <ctime>

#include "app/views/sync/sync_dates.h"
#include "app/views/sync/sync_day_row_presenter.h"
#include "app/views/sync/sync_report_detail_presenter.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

using namespace testing;
using DayRow = SyncRows::DayRow;
using Status = SyncRows::Status;
using Progress = SyncRows::Progress;
using StatusView = SyncDayRowPresenter::StatusView;
namespace fs = std::filesystem;

// The parse result is dereferenced with no check, so iso has to be a well-formed ISO 8601 time.
// The tests pass UTC literals ending in Z, which keeps the instants independent of the zone the
// fixture sets.
Date at(const char* iso) { return *dates::parseIso8601(iso); }

// Label and date come from SyncRows' own parsing of the folder name, so the presenters get rows
// with the text and date that such a name really yields. A row made without lastSync counts as
// unsynced in loaded(); status, groups and report keep their defaults until a test sets them.
DayRow day(const std::string& name, std::optional<Date> lastSync = std::nullopt) {
  DayRow row;
  row.name = name;
  row.label = SyncRows::dayLabel(name);
  row.date = SyncRows::dayDate(name);
  row.lastSync = lastSync;
  return row;
}

// English dates in New York for every test here.
class SyncPresenterTest : public ::testing::Test {
 protected:
  // m_zone is built before the constructor body runs, so TZ already names New York when tzset()
  // makes the C library read it again. The expected weekdays and clock times below depend on that
  // zone.
  SyncPresenterTest() : m_zone("TZ", "America/New_York") {
    ::tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  ~SyncPresenterTest() override {
    // The default locale is shared by the whole process, and some tests here switch it midway, so
    // it is set back to the system's rather than left for tests outside this fixture.
    QLocale::setDefault(QLocale::system());
    ::tzset();
  }

  ScopedEnvironmentVariable m_zone;
};

// Builds the state after a refresh that found a readable drive, with nothing running and nothing
// blocked. Tests that need a blocked, driveless or running state change the fields afterwards, and
// must then clear canSync themselves, since it is worked out only here.
SyncViewState loaded(std::vector<DayRow> days) {
  SyncViewState state;
  state.isLoaded = true;
  state.hasReadableRoot = true;
  state.days = std::move(days);
  // Goes over state.days, not the parameter, which was moved from just above. The unsynced names
  // keep the order of the days.
  for (const DayRow& row : state.days) {
    if (!row.lastSync) state.unsyncedDays.push_back(row.name);
  }
  // True as soon as there is one day, even if all of them are synced. The "all synced" header case
  // relies on this: its button is off because there are no targets, not because canSync is false.
  state.canSync = !state.days.empty();
  return state;
}

// One state is filled in step by step, and each step moves the content on by one: not loaded, no
// readable root, no days, rows. The order matters, since an earlier condition hides the later
// ones.
TEST_F(SyncPresenterTest, ContentArea) {
  using Content = SyncViewPresenter::Content;
  SyncViewState state;
  EXPECT_EQ(SyncViewPresenter::content(state), Content::empty) << "before the first refresh";
  state.isLoaded = true;
  EXPECT_EQ(SyncViewPresenter::content(state), Content::noDrive);
  EXPECT_EQ(SyncViewPresenter::unavailable(Content::noDrive)->title,
            QStringLiteral("Connect the project drive to sync."));
  EXPECT_EQ(SyncViewPresenter::unavailable(Content::noDrive)->symbol,
            QStringLiteral("externaldrive"));
  state.hasReadableRoot = true;
  EXPECT_EQ(SyncViewPresenter::content(state), Content::noFootage);
  EXPECT_EQ(SyncViewPresenter::unavailable(Content::noFootage)->title,
            QStringLiteral("No footage yet"));
  EXPECT_EQ(SyncViewPresenter::unavailable(Content::noFootage)->symbol, QStringLiteral("waveform"));
  state.days = {day("Day01_2024-05-17")};
  EXPECT_EQ(SyncViewPresenter::content(state), Content::rows);
  // Rows need no placeholder, so the optional is empty; the checks above dereference it for the
  // other two kinds of content.
  EXPECT_FALSE(SyncViewPresenter::unavailable(Content::rows));
}

TEST_F(SyncPresenterTest, TitlesWithAndWithoutADate) {
  EXPECT_EQ(SyncViewPresenter::title(day("Day01_2024-05-17")),
            QStringLiteral("Day01 \u00b7 Fri, May 17"));
  // The short label needs the capital "Day": with "day01" the whole folder name stays as the
  // label. The date is read separately, so it is still found and appended.
  EXPECT_EQ(SyncViewPresenter::title(day("day01_2024-05-17")),
            QStringLiteral("day01_2024-05-17 \u00b7 Fri, May 17"));
  // Without a date in the name the separator is left out too, and the title is the label alone.
  EXPECT_EQ(SyncViewPresenter::title(day("Day02_notes")), QStringLiteral("Day02"));
  // The title follows the default locale at the time of the call, so the same row now gives a
  // German weekday, with the day number before the month.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(SyncViewPresenter::title(day("Day01_2024-05-17")),
            QStringLiteral("Day01 \u00b7 Fr., 17. Mai"));
}

// The targets are the chosen day if there is one, even when it is already synced, and otherwise
// the unsynced days. The button needs both canSync and at least one target, and the help text
// gives the reason when a sync is blocked.
TEST_F(SyncPresenterTest, HeaderSyncButton) {
  const Date synced = at("2024-05-18T10:00:00Z");
  struct Case {
    const char* name;
    SyncViewState state;
    std::optional<std::string> selected;
    bool enabled;
    QString help;
    std::vector<std::string> targets;
  };
  SyncViewState allSynced =
      loaded({day("Day01_2024-05-17", synced), day("Day02_2024-05-18", synced)});
  // A block turns the button off but leaves the targets alone, so Day01 is still expected in the
  // list while copying goes on.
  SyncViewState blocked = loaded({day("Day01_2024-05-17")});
  blocked.blockedReason = QStringLiteral("Sync starts when copying finishes.");
  blocked.canSync = false;
  SyncViewState noDrive = loaded({});
  noDrive.hasReadableRoot = false;
  noDrive.blockedReason = QStringLiteral("Connect the project drive to sync.");
  noDrive.canSync = false;
  // A running sync has no blockedReason, so the button is off yet keeps its usual help text.
  SyncViewState running = loaded({day("Day01_2024-05-17"), day("Day02_2024-05-18", synced)});
  running.isRunning = true;
  running.canSync = false;
  const QString lineUp = QStringLiteral(
      "Line up the clips by timecode and audio, and save the sequences for Premiere");
  const Case cases[] = {
      {"all synced",
       allSynced,
       std::nullopt,
       false,
       QStringLiteral("All days are synced. Use Sync Again on a day to redo it."),
       {}},
      {"one synced day chosen", allSynced, "Day02_2024-05-18", true, lineUp, {"Day02_2024-05-18"}},
      {"copying",
       blocked,
       std::nullopt,
       false,
       QStringLiteral("Sync starts when copying finishes."),
       {"Day01_2024-05-17"}},
      {"no drive",
       noDrive,
       std::nullopt,
       false,
       QStringLiteral("Connect the project drive to sync."),
       {}},
      {"unsynced days", running, std::nullopt, false, lineUp, {"Day01_2024-05-17"}},
      {"idle",
       loaded({day("Day01_2024-05-17"), day("Day02_2024-05-18", synced)}),
       std::nullopt,
       true,
       lineUp,
       {"Day01_2024-05-17"}},
  };
  for (const Case& test : cases) {
    const SyncViewPresenter::Header header = SyncViewPresenter::header(test.state, test.selected);
    EXPECT_EQ(header.syncEnabled, test.enabled) << test.name;
    EXPECT_EQ(header.syncHelp, test.help) << test.name;
    EXPECT_EQ(header.syncTargets, test.targets) << test.name;
    // Only a running sync locks the pickers; while copying or without a drive they can still be
    // changed.
    EXPECT_EQ(header.pickersEnabled, !test.state.isRunning) << test.name;
  }
}

TEST_F(SyncPresenterTest, HeaderPickers) {
  SyncViewState state = loaded({day("Day01_2024-05-17"), day("Day02_x")});
  state.rate = FrameRate::fps29_97;
  const SyncViewPresenter::Header header = SyncViewPresenter::header(state, "Day02_x");
  // Two days give four items: "All Days", the divider and one for each day. This is an ASSERT
  // because the lines below index into the list.
  ASSERT_EQ(header.dayItems.size(), 4U);
  EXPECT_EQ(header.dayItems[0],
            (SyncViewPresenter::DayItem{QStringLiteral("All Days"), std::nullopt, false}));
  EXPECT_TRUE(header.dayItems[1].divider);
  EXPECT_EQ(header.dayItems[2].title, QStringLiteral("Day01 \u00b7 Fri, May 17"));
  EXPECT_EQ(header.dayItems[3].day, "Day02_x");
  // The index counts the divider, so the second day is item 3, not 2.
  EXPECT_EQ(header.selectedItem, 3);
  EXPECT_EQ(header.rateItems.front(), QStringLiteral("23.976 fps"));
  EXPECT_EQ(header.rateItems.back(), QStringLiteral("60 fps"));
  EXPECT_EQ(header.rateItems.size(), 8U);
  // An index into the eight rate items, where 29.97 is the fourth, counted from 0.
  EXPECT_EQ(header.rateItem, 3);
  EXPECT_EQ(header.rateHelp,
            QStringLiteral("The frame rate of the synced sequences, for this sync only"));

  const SyncViewPresenter::Header empty = SyncViewPresenter::header(loaded({}), std::nullopt);
  ASSERT_EQ(empty.dayItems.size(), 1U) << "no divider without days";
  EXPECT_EQ(empty.selectedItem, 0);

  // A chosen day that vanishes goes back to "All Days".
  EXPECT_EQ(SyncViewPresenter::keptSelection(state, "Day02_x"), "Day02_x");
  EXPECT_FALSE(SyncViewPresenter::keptSelection(state, "Day03_y"));
}

// The two numbers are the steps done and the total. 3 of 12 gives 0.25; a total of 0 gives 0
// instead of a division by zero; 5 of 4 is capped at 1 for the bar while the text keeps the raw
// numbers. The count is left out for totals of 0 and 1, and "Saving" is the one stage here without
// Cancel.
TEST_F(SyncPresenterTest, HeaderProgress) {
  struct Case {
    Progress progress;
    QString text;
    double value;
    bool cancel;
  } const cases[] = {
      {{"Day01", "Starting", 0, 0}, QStringLiteral("Day01 \u00b7 Starting"), 0, true},
      {{"Day01", "Matching audio", 3, 12},
       QStringLiteral("Day01 \u00b7 Matching audio \u00b7 3 of 12"),
       0.25,
       true},
      {{"Day01", "Building timeline", 1, 1},
       QStringLiteral("Day01 \u00b7 Building timeline"),
       1,
       true},
      {{"Day01", "Reading timecode", 5, 4},
       QStringLiteral("Day01 \u00b7 Reading timecode \u00b7 5 of 4"),
       1,
       true},
      {{"Day01", "Saving", 0, 0}, QStringLiteral("Day01 \u00b7 Saving"), 0, false},
  };
  for (const Case& test : cases) {
    SyncViewState state = loaded({day("Day01_2024-05-17")});
    state.isRunning = true;
    state.progress = test.progress;
    const SyncViewPresenter::Header header = SyncViewPresenter::header(state, std::nullopt);
    EXPECT_TRUE(header.showsProgress);
    EXPECT_EQ(header.progressText, test.text);
    EXPECT_DOUBLE_EQ(header.progressValue, test.value) << test.text.toStdString();
    EXPECT_EQ(header.showsCancel, test.cancel) << test.text.toStdString();
    EXPECT_EQ(header.cancelHelp,
              QStringLiteral("Stop after the current clip. Days already synced are kept."));
  }
  // With no sync running there is no progress to show, whatever else the state holds.
  EXPECT_FALSE(SyncViewPresenter::header(loaded({}), std::nullopt).showsProgress);
}

TEST_F(SyncPresenterTest, DayRowCounts) {
  using GroupCount = SyncRows::GroupCount;
  // The noun is chosen for each group, so 12 is "clips" and 1 is "clip" within the same line. The
  // second argument is shown only when the list is empty.
  EXPECT_EQ(SyncDayRowPresenter::counts({{"A-Cam", 12}, {"B-Cam", 1}}, "No cameras"),
            QStringLiteral("A-Cam 12 clips \u00b7 B-Cam 1 clip"));
  EXPECT_EQ(SyncDayRowPresenter::counts({}, "No audio"), QStringLiteral("No audio"));
  DayRow row = day("Day01_2024-05-17");
  row.groups = {GroupCount{"A-Cam", 1}, GroupCount{"F8n", 2}};
  const auto view = SyncDayRowPresenter::row(row, true, std::nullopt, dates::now());
  EXPECT_EQ(view.cameras, QStringLiteral("A-Cam 1 clip"));
  EXPECT_EQ(view.audio, QStringLiteral("F8n 2 clips"));
  // DJI clips do not count as a camera group, so a day with nothing else reads "No cameras" even
  // though it has three clips.
  row.groups = {GroupCount{"DJI", 3}};
  EXPECT_EQ(SyncDayRowPresenter::row(row, true, std::nullopt, dates::now()).cameras,
            QStringLiteral("No cameras"));
}

TEST_F(SyncPresenterTest, DayRowStatus) {
  // Noon in New York. The times below are set against it: 15:55Z is five minutes earlier, and
  // 15:00Z the day before is 25 hours earlier, which reads as "yesterday".
  const Date now = at("2024-05-18T16:00:00Z");
  DayRow failed = day("Day01_2024-05-17");
  failed.status =
      Status::failed(QStringLiteral("Couldn't read \u201cA001.MOV\u201d: Input/output error"), now);
  failed.saveNote = QStringLiteral("Saved to A; couldn't save to B");
  DayRow synced = day("Day01_2024-05-17", at("2024-05-18T15:55:00Z"));
  DayRow yesterday = day("Day01_2024-05-17", at("2024-05-17T15:00:00Z"));
  DayRow waiting = day("Day01_2024-05-17");
  waiting.status = Status::waiting();
  DayRow syncing = day("Day01_2024-05-17");
  syncing.status = Status::syncing();
  DayRow stopped = day("Day01_2024-05-17");
  stopped.status = Status::stopped();

  const StatusView failure = SyncDayRowPresenter::status(failed, now);
  EXPECT_EQ(failure.text, QStringLiteral("Couldn't sync"));
  EXPECT_EQ(failure.symbol, QStringLiteral("exclamationmark.triangle.fill"));
  EXPECT_EQ(failure.tone, StatusView::Tone::failure);
  EXPECT_EQ(failure.help, failed.status.message);

  const StatusView recent = SyncDayRowPresenter::status(synced, now);
  EXPECT_EQ(recent.text, QStringLiteral("Synced \u00b7 5 minutes ago"));
  EXPECT_EQ(recent.symbol, QStringLiteral("checkmark.circle.fill"));
  EXPECT_EQ(recent.tone, StatusView::Tone::synced);
  // A relative time goes stale as the clock moves on, so this status is marked for redrawing.
  EXPECT_TRUE(recent.redrawn);
  // 15:55Z is 11:55 in New York in May, four hours behind UTC. The space before AM is the narrow
  // no-break one (U+202F), so an ordinary space would not match.
  EXPECT_EQ(recent.help, QStringLiteral("May 18, 2024, 11:55\u202fAM"));
  EXPECT_EQ(SyncDayRowPresenter::status(yesterday, now).text,
            QStringLiteral("Synced \u00b7 yesterday"));

  EXPECT_EQ(SyncDayRowPresenter::status(day("Day01_2024-05-17"), now).text,
            QStringLiteral("Not synced"));
  EXPECT_EQ(SyncDayRowPresenter::status(waiting, now).text, QStringLiteral("Waiting"));
  const StatusView busy = SyncDayRowPresenter::status(syncing, now);
  EXPECT_EQ(busy.text, QStringLiteral("Syncing\u2026"));
  EXPECT_TRUE(busy.spinning);
  EXPECT_EQ(SyncDayRowPresenter::status(stopped, now).text, QStringLiteral("Stopped"));
  // A stopped day synced before shows its sync again once its status is carried back to idle.
  stopped.lastSync = synced.lastSync;
  // lastSync has to be filled in first, because carried() is given it along with the old status.
  stopped.status = Status::carried(stopped.status, stopped.lastSync);
  EXPECT_EQ(SyncDayRowPresenter::status(stopped, now).text,
            QStringLiteral("Synced \u00b7 5 minutes ago"));

  // The failure's message under the counts, selectable; the save note is not shown then.
  const auto failedRow = SyncDayRowPresenter::row(failed, true, std::nullopt, now);
  ASSERT_TRUE(failedRow.note);
  EXPECT_EQ(failedRow.note->text, failed.status.message);
  EXPECT_TRUE(failedRow.note->selectable);
  // With the failure cleared, the same row falls back to its save note, which unlike the failure
  // message is not selectable.
  failed.status = Status::idle();
  const auto notedRow = SyncDayRowPresenter::row(failed, true, std::nullopt, now);
  EXPECT_EQ(notedRow.note, (SyncDayRowPresenter::Note{*failed.saveNote, false}));
  EXPECT_FALSE(SyncDayRowPresenter::row(waiting, true, std::nullopt, now).note);
}

// One of a unit is singular, more are plural, whatever the machine's locale: under LANG=C.UTF-8
// (Qt's "C" locale) the texts read as in English.
TEST_F(SyncPresenterTest, SyncedAgoIsSingularForOneOfAUnit) {
  // The times lie 1 and 2 seconds, 1 and 2.5 minutes, and 1 and 3 hours before this one. The 2.5
  // minutes read as "2 minutes", not 3.
  const Date now = at("2024-05-18T16:00:00Z");
  const struct {
    const char* synced;
    const char* text;
  } cases[] = {
      {"2024-05-18T15:59:59Z", "Synced \u00b7 1 second ago"},
      {"2024-05-18T15:59:58Z", "Synced \u00b7 2 seconds ago"},
      {"2024-05-18T15:59:00Z", "Synced \u00b7 1 minute ago"},
      {"2024-05-18T15:57:30Z", "Synced \u00b7 2 minutes ago"},
      {"2024-05-18T15:00:00Z", "Synced \u00b7 1 hour ago"},
      {"2024-05-18T13:00:00Z", "Synced \u00b7 3 hours ago"},
  };
  // The C locale has no English plural rules of its own to lean on, so both locales run through
  // the same table and must give the same text.
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c()}) {
    QLocale::setDefault(locale);
    for (const auto& test : cases) {
      EXPECT_EQ(SyncDayRowPresenter::status(day("Day01_2024-05-17", at(test.synced)), now).text,
                QString::fromUtf8(test.text))
          << locale.name().toStdString() << " " << test.synced;
    }
  }
}

// The title depends on whether the day has a lastSync, the enabled state on the flag passed in,
// and a blocked reason replaces the usual help. The relative time is not checked here, so the real
// clock will do.
TEST_F(SyncPresenterTest, DayRowSyncButton) {
  const Date now = dates::now();
  const DayRow fresh = day("Day01_2024-05-17");
  const DayRow synced = day("Day01_2024-05-17", now);
  const auto idle = SyncDayRowPresenter::row(fresh, true, std::nullopt, now);
  EXPECT_EQ(idle.syncTitle, QStringLiteral("Sync"));
  EXPECT_TRUE(idle.syncEnabled);
  EXPECT_EQ(idle.syncHelp,
            QStringLiteral(
                "Line up the clips by timecode and audio, and save the sequences for Premiere"));
  const auto again = SyncDayRowPresenter::row(
      synced, false, QStringLiteral("Sync starts when copying finishes."), now);
  EXPECT_EQ(again.syncTitle, QStringLiteral("Sync Again"));
  EXPECT_FALSE(again.syncEnabled);
  EXPECT_EQ(again.syncHelp, QStringLiteral("Sync starts when copying finishes."));
  // A past sync alone does not offer a report; only row.report does, and an empty one is enough,
  // as the last check shows.
  EXPECT_FALSE(again.hasReport);
  DayRow reported = synced;
  reported.report = SyncReport{};
  EXPECT_TRUE(SyncDayRowPresenter::row(reported, true, std::nullopt, now).hasReport);
}

TEST_F(SyncPresenterTest, ReportDetail) {
  SyncReport report;
  report.counts["A-Cam"] = {3, 1, 0};
  report.counts["DJI"] = {0, 0, 2};
  report.counts["F8n"] = {4, 0, 0};
  report.counts["B-Cam"] = {1, 2, 1};
  // The last two items are equal on purpose, as are the two warnings: the detail must list
  // repeats, not merge them.
  report.endItems = {
      {"Day01_2024-05-17/A-Cam/Card01/A_very_long_name.MOV", EndReason::uncertainMatch},
      {"X.MOV", EndReason::unreadableFormat},
      {"X.MOV", EndReason::unreadableFormat}};
  report.warnings = {"Twice", "Twice"};
  DayRow row = day("Day01_2024-05-17", dates::now());

  // Cameras come first, then F8n, then DJI. This is not alphabetical order, which would put DJI
  // before F8n.
  EXPECT_EQ(SyncReportDetailPresenter::groups(report),
            (std::vector<std::string>{"A-Cam", "B-Cam", "F8n", "DJI"}));
  SyncReportDetailPresenter::Detail detail = SyncReportDetailPresenter::detail(row, report);
  ASSERT_EQ(detail.groups.size(), 4U);
  EXPECT_EQ(detail.groups[1], (SyncReportDetailPresenter::GroupLine{"B-Cam", "1", "2", "1"}));
  ASSERT_EQ(detail.endItems.size(), 3U) << "equal items are both listed";
  // The list shows only the last part of the path, and the help keeps all of it, so files with the
  // same name in different cards can be told apart.
  EXPECT_EQ(detail.endItems[0].fileName, QStringLiteral("A_very_long_name.MOV"));
  EXPECT_EQ(detail.endItems[0].help,
            QStringLiteral("Day01_2024-05-17/A-Cam/Card01/A_very_long_name.MOV"));
  EXPECT_EQ(detail.endItems[0].reason, QStringLiteral("Waveform match too uncertain"));
  EXPECT_EQ(detail.endItems[1], detail.endItems[2]);
  EXPECT_EQ(detail.warnings.size(), 2U);
  // The row has neither a PDF nor a sync folder yet, so both buttons start off. Below, each path
  // is set alone to show that it turns on its own button and not the other.
  EXPECT_FALSE(detail.showReportEnabled);
  EXPECT_FALSE(detail.revealEnabled);
  EXPECT_EQ(detail.showReportHelp,
            QStringLiteral("Open the sync report PDF in the default PDF viewer"));
  EXPECT_EQ(detail.revealHelp, QStringLiteral("Show the day's sync folder in File Manager"));

  row.reportPDF = fs::path("/p/00_Docs/Offload Reports/Shoot Day01 Sync.pdf");
  detail = SyncReportDetailPresenter::detail(row, report);
  EXPECT_TRUE(detail.showReportEnabled);
  EXPECT_FALSE(detail.revealEnabled) << "each button on its own";
  row.reportPDF.reset();
  row.syncFolder = fs::path("/p/00_Docs/.qova-offload/sync/Day01");
  detail = SyncReportDetailPresenter::detail(row, report);
  EXPECT_FALSE(detail.showReportEnabled);
  EXPECT_TRUE(detail.revealEnabled);

  // An empty report gives empty lists, with no placeholder lines, even though the row still has
  // its sync folder.
  const SyncReportDetailPresenter::Detail bare =
      SyncReportDetailPresenter::detail(row, SyncReport{});
  EXPECT_TRUE(bare.groups.empty());
  EXPECT_TRUE(bare.endItems.empty());
  EXPECT_TRUE(bare.warnings.empty());
}

}  // namespace
}  // namespace ardentwick
