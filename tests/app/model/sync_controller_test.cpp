// The sync controller with the real sync engine, on project drives made in temporary folders
// and shooting days made by the ffmpeg command.

#include "app/model/sync_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/asker.h"
#include "engine/sync/sync_readers.h"
#include "engine/sync_output/sync_manifest.h"
#include "engine/timecode/asset_probe.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/model/sync_day_fixture.h"
#include "tests/app/support/qt_printers.h"
#include "tests/support/mounts.h"
#include "tests/support/pdf_words.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Status = SyncController::Status;
using DayRow = SyncController::DayRow;
using GroupCount = SyncController::GroupCount;

// Builds a time from an offset in seconds, so tests compare small numbers: at(49) lies one second
// before at(50).
Date at(int seconds) { return *dates::fromSecondsSince1970(1700000000.0 + seconds); }

// Answers the questions it is asked with one button, and keeps them.
class ScriptedAsker : public Asker {
 public:
  explicit ScriptedAsker(int button) : m_button(button) {}
  std::vector<Question> asked;
  // Keeps the question during the call but queues the answer, so the caller gets it only after ask
  // has returned and the event loop has turned. The lambda holds copies of the answer function and
  // the button number and doesn't touch this object.
  void ask(const Question& question, Answered answered) override {
    asked.push_back(question);
    QMetaObject::invokeMethod(
        qApp,
        [answered = std::move(answered), button = m_button] {
          answered({button, false});
        },
        Qt::QueuedConnection);
  }

 private:
  int m_button;
};

// A gate the background readers wait at until the test lets the n-th call through.
class Gate {
 public:
  // Numbers the calls from 1 and blocks each until the released number has reached its own. After
  // release(1), call 1 returns 1 while call 2 stays in the wait. Readers run this off the GUI
  // thread, so the test can go on turning the event loop meanwhile.
  int enter() {
    std::unique_lock lock(m_mutex);
    const int call = ++m_calls;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_released >= call; });
    return call;
  }
  // Takes the number of the last call allowed through, not how many more to allow: release(2) lets
  // calls 1 and 2 pass.
  void release(int upTo) {
    std::lock_guard lock(m_mutex);
    m_released = upTo;
    m_changed.notify_all();
  }
  // Counts calls as they enter, including those still waiting. A count of 1 therefore says that
  // the first read has begun, not that it has ended.
  int calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  ~Gate() { release(1 << 20); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_calls = 0;
  int m_released = 0;
};

// Drives one controller without an AppModel: the hooks set in the constructor stand in for the
// model, and the tests steer them through m_project and m_copying and read m_written. The event
// loop has to turn for work to go on, which the tests do through waitUntil.
class SyncControllerTest : public ::testing::Test {
 protected:
  SyncControllerTest() {
    // Hands out a pointer into m_project, or null while it is empty. A test must fill m_project
    // before it opens the controller if it wants rows.
    m_sync.currentProject = [this]() -> const OpenProject* {
      return m_project ? &*m_project : nullptr;
    };
    m_sync.isCopying = [this] { return m_copying; };
    m_sync.onDayWritten = [this] { ++m_written; };
    // Answers with the fallback settings whatever folder is asked for, so no template has to exist
    // on disk. The template test puts its own reader in place of this one.
    m_sync.setTemplateReader([](const auto&, const auto&) { return TemplateSequence::fallback(); });
    m_sync.setReaders(&m_readers);
  }

  // Opens the project of two drives with the given days on its main drive, and waits for rows.
  void openWithDays(const std::vector<std::string>& days) {
    // Replaces the drives of an earlier pass. The days are written before open because open starts
    // the read that turns them into rows. The ASSERTs below return from this helper only, so a
    // caller carries on after one fails.
    m_drives.emplace(m_tree);
    for (const std::string& day : days) writeDay(m_drives->root(0), day);
    m_project = m_drives->project();
    m_sync.open(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return m_sync.isLoaded(); }));
    ASSERT_EQ(m_sync.days().size(), days.size());
  }

  // Finds a row by its full folder name, such as Day01_2024-05-17, and throws if there is none.
  // Callers look the row up again for each check, since a refresh can change the rows.
  const DayRow& row(const std::string& name) {
    for (const DayRow& day : m_sync.days()) {
      if (day.name == name) return day;
    }
    throw std::logic_error("no row " + name);
  }

  // Runs a sync to its end; `atProgress` sees every progress the controller publishes.
  void syncToEnd(const std::vector<std::string>& days,
                 const std::function<void(const SyncController::Progress&)>& atProgress = {}) {
    // Stays an empty connection when no callback is given; disconnecting it at the end then does
    // nothing.
    QMetaObject::Connection watch;
    if (atProgress) {
      watch = QObject::connect(&m_sync, &SyncController::progressChanged, [&] {
        // The signal also tells of progress being cleared, when there is no value to pass on.
        if (m_sync.progress()) atProgress(*m_sync.progress());
      });
    }
    m_sync.sync(days);
    // The controller must count as running as soon as sync returns. Without this check a refused
    // request would look like a sync that has already ended, because the wait below would succeed
    // at once.
    ASSERT_TRUE(m_sync.isRunning());
    ASSERT_TRUE(waitUntil([&] { return !m_sync.isRunning(); }, std::chrono::seconds(120)));
    QObject::disconnect(watch);
  }

  // Takes the short label, Day01, not the full folder name, because the sync folder is named by
  // the label. The drive is 0 for the main one and 1 for the backup.
  bool hasSynced(std::size_t drive, const std::string& label) {
    return fs::exists(m_drives->root(drive) / "00_Docs/.qova-offload/sync" / label / "Synced.xml");
  }

  TempTree m_tree;
  std::optional<ProjectDrives> m_drives;
  std::optional<OpenProject> m_project;
  bool m_copying = false;
  int m_written = 0;
  CountingReaders m_readers;
  // Declared last, so it is destroyed first, while the readers and the project that its hooks
  // point to still exist.
  SyncController m_sync;
};

// Any phase of the session: progress keeps only the newest value, so which of the session's
// phases the GUI thread sees first depends on its load.
constexpr const char* kInSession = "in the session";

// The wide value accepts each phase between the two ends, so "Matching audio" counts as in the
// session while "Starting" and "Saving" do not. Any other wanted phase must match exactly.
bool reached(const std::string& phase, const char* wanted) {
  if (std::string(wanted) == kInSession) return phase != "Starting" && phase != "Saving";
  return phase == wanted;
}

// --- Rows ---------------------------------------------------------------------------------------

TEST(SyncControllerRows, GroupsManifestReportAndPdfOfEachDay) {
  TempTree tree;
  const fs::path root = tree.makeFolder("Project");
  // The files hold the plain word "media", which no decoder could read. The group counts expected
  // below can therefore come only from where the files lie.
  auto media = [&](const std::string& relative) { tree.writeFile(root / relative, "media"); };
  // Day01: every kind of group, written in no particular order.
  media("01_Footage/01_Captured/Day01_2024-05-17/B-Cam/Card01/B001.MOV");
  media("02_Audio/01_Captured/Day01_2024-05-17/Audio-F8n/Card01/T1.WAV");
  media("01_Footage/01_Captured/Day01_2024-05-17/A-Cam/Card01/A001.MOV");
  media("01_Footage/01_Captured/Day01_2024-05-17/A-Cam/Card01/A002.MOV");
  media("02_Audio/01_Captured/Day01_2024-05-17/Audio-DJI/Card01/D1.WAV");
  // Day02: sound only; its manifest is sound but its report is damaged.
  media("02_Audio/01_Captured/Day02_2024-05-18/Audio-F8n/Card01/T2.WAV");
  // day03 (lower-case d): its report decodes but its manifest does not.
  media("01_Footage/01_Captured/day03_2024-05-19/A-Cam/Card01/A003.MOV");

  // The sync folders follow the day labels: Day01 and Day02 are shortened, but the lower-case
  // day03 keeps its full name and needs the full name here too.
  const fs::path sync = root / "00_Docs/.qova-offload/sync";
  SyncManifest manifest;
  manifest.syncID = "ID";
  manifest.day = "Day01_2024-05-17";
  manifest.rate = "25";
  manifest.createdAt = at(100);
  SyncReport report;
  report.day = manifest.day;
  report.rate = "25";
  report.reference = "F8n";
  report.counts["A-Cam"] = {2, 0, 0};
  tree.writeFile(sync / "Day01/manifest.json", manifest.encoded());
  tree.writeFile(sync / "Day01/report.json", report.encoded());
  // Only the day changes; the creation time stays at(100), which is why the second row is expected
  // to have the same last sync as the first.
  manifest.day = "Day02_2024-05-18";
  tree.writeFile(sync / "Day02/manifest.json", manifest.encoded());
  tree.writeFile(sync / "Day02/report.json", "{ damaged");
  tree.writeFile(sync / "day03_2024-05-19/manifest.json", "{}");
  tree.writeFile(sync / "day03_2024-05-19/report.json", report.encoded());

  // PDFs: two of Day01 at the same time (the greater name wins), a capital extension for
  // day03, and names of another project and another day.
  const fs::path reports = root / "00_Docs/Offload Reports";
  // Day012 begins with the text of Day01's label, so a match on the prefix alone would give its
  // report to the wrong day. For Day02 one name has the wrong project and the other the wrong
  // extension, which leaves that row without a PDF.
  for (const char* name :
       {"Shoot Day01 Sync 2024-05-17 1000.pdf", "Shoot Day01 Sync 2024-05-17 0900.pdf",
        "Shoot day03_2024-05-19 Sync A.PDF", "Other Day02 Sync 2024-05-18 1000.pdf",
        "Shoot Day012 Sync 2024-05-18 1000.pdf", "Shoot Day02 Sync notes.txt"}) {
    tree.writeFile(reports / name, "%PDF");
    // Equal times take the file date out of the choice. Of the two Day01 reports the name then
    // decides, and "1000" sorts after "0900".
    tree.setModified(reports / name, 1700000000);
  }

  const ProjectState state("Shoot", Date{}, Date{}, BackupScope::wholeProject, {}, {});
  const std::vector<DayRow> rows = SyncRows::loadRows(root, state, "Shoot");
  ASSERT_EQ(rows.size(), 3U);

  const DayRow& first = rows[0];
  EXPECT_EQ(first.name, "Day01_2024-05-17");
  EXPECT_EQ(first.label, "Day01");
  EXPECT_EQ(first.date, SyncRows::dayDate("Day01_2024-05-17"));
  // Cameras come before sound, and A-Cam before B-Cam although B-Cam was written first. The order
  // of the sound groups is not alphabetical: F8n stands before DJI. The "Audio-" part of the
  // folder name is dropped.
  EXPECT_EQ(first.groups,
            (std::vector<GroupCount>{{"A-Cam", 2}, {"B-Cam", 1}, {"F8n", 1}, {"DJI", 1}}));
  EXPECT_EQ(first.cameraCounts(), (std::vector<GroupCount>{{"A-Cam", 2}, {"B-Cam", 1}}));
  EXPECT_EQ(first.audioCounts(), (std::vector<GroupCount>{{"F8n", 1}, {"DJI", 1}}));
  EXPECT_EQ(first.lastSync, at(100));
  EXPECT_EQ(first.report, report);
  EXPECT_EQ(first.syncFolder, sync / "Day01");
  EXPECT_EQ(first.reportPDF, reports / "Shoot Day01 Sync 2024-05-17 1000.pdf");
  EXPECT_EQ(first.status, Status::idle());
  EXPECT_FALSE(first.saveNote);

  const DayRow& second = rows[1];
  EXPECT_TRUE(second.cameraCounts().empty());
  // The last sync comes from the manifest alone, so a damaged report doesn't take it away.
  EXPECT_EQ(second.lastSync, at(100));
  EXPECT_EQ(second.syncFolder, sync / "Day02");
  EXPECT_FALSE(second.report) << "the report file is damaged";
  EXPECT_FALSE(second.reportPDF);

  const DayRow& third = rows[2];
  EXPECT_EQ(third.label, "day03_2024-05-19");
  // The report file of this day is good, but without a readable manifest the row shows no last
  // sync, no report and no sync folder. The PDF is found on its own and stays.
  EXPECT_FALSE(third.lastSync);
  EXPECT_FALSE(third.report) << "no manifest, no report";
  EXPECT_FALSE(third.syncFolder);
  EXPECT_EQ(third.reportPDF, reports / "Shoot day03_2024-05-19 Sync A.PDF");
}

// A day of 50,000 still frames offloaded from a card, which the sync lists as left out: its
// report is over 4 MiB and its row still has it, also once the frames are moved off the day
// folder (the project record still lists them).
TEST(SyncControllerRows, TheReportOfADayOfFiftyThousandFramesIsRead) {
  TempTree tree;
  const fs::path root = tree.makeFolder("Project");
  const std::string card = "01_Footage/01_Captured/Day01_2024-05-17/A-Cam/Card01/";
  tree.writeFile(root / card / "A001.MOV", "media");
  const fs::path frames = tree.makeFolder(root / card / "SCAN");
  std::vector<std::string> skipped;
  std::vector<FileRecord> records;
  // Starting at 1,000,000 gives each number seven digits, from frame_1000000 to frame_1049999, so
  // counting order is also path order and the list needs no sorting.
  for (int frame = 0; frame < 50'000; ++frame) {
    const std::string name = "frame_" + std::to_string(1'000'000 + frame) + ".dpx";
    const int fd = ::open((frames / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
    // As the day's scan lists them, in path order.
    skipped.push_back(card + "SCAN/" + name);
    // A record holds the path within its card, beginning at SCAN/, while the skipped list holds it
    // from the project root.
    records.emplace_back("SCAN/" + name, 0, Date{}, "0123456789abcdef", "Day01_2024-05-17", "A-Cam",
                         "Card01", true, MediaKind::video, std::nullopt);
  }
  const ProjectState state("Shoot", Date{}, Date{}, BackupScope::wholeProject, {},
                           std::move(records));

  SyncManifest manifest;
  manifest.syncID = "ID";
  manifest.day = "Day01_2024-05-17";
  manifest.rate = "25";
  manifest.createdAt = at(100);
  SyncReport report;
  report.day = manifest.day;
  report.rate = "25";
  report.reference = "None";
  report.counts["A-Cam"] = {1, 0, 0};
  report.skipped = skipped;
  const std::string written = report.encoded();
  // Keeps the test meaningful. Each path has 75 characters, so 50,000 of them make 3,750,000
  // bytes, less than the 4,194,304 of 4 MiB; the encoding around them has to add the rest. If the
  // encoded form shrinks, this fails instead of the test passing on a small report.
  ASSERT_GT(written.size(), 4u * 1024 * 1024);
  const fs::path sync = root / "00_Docs/.qova-offload/sync/Day01";
  tree.writeFile(sync / "manifest.json", manifest.encoded());
  tree.writeFile(sync / "report.json", written);

  const std::vector<DayRow> rows = SyncRows::loadRows(root, state, "Shoot");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lastSync, at(100));
  ASSERT_TRUE(rows[0].report) << "the row keeps its report";
  EXPECT_EQ(rows[0].report->skipped, skipped);
  // The extension is given with its dot, and all the frames fall under one entry. A001.MOV isn't
  // in the skipped list, so .mov has no entry.
  EXPECT_EQ(rows[0].report->skippedByExtension(),
            (std::vector<std::pair<std::string, std::int64_t>>{{".dpx", 50'000}}));

  // Moves the whole folder out of the project in one step. It stays within the same temporary
  // tree, and the state passed to loadRows below is unchanged.
  fs::rename(frames, tree.path() / "SCAN");
  const std::vector<DayRow> moved = SyncRows::loadRows(root, state, "Shoot");
  ASSERT_EQ(moved.size(), 1u);
  ASSERT_TRUE(moved[0].report) << "the row keeps its report once the frames are moved away";
  EXPECT_EQ(moved[0].report->skipped, skipped);
}

// Both a project folder that doesn't exist and a captured root that can't be listed must give an
// empty list rather than an exception, since loadRows is called here without a guard.
TEST(SyncControllerRows, ADriveWithoutDaysOrReportsGivesNoRows) {
  TempTree tree;
  const ProjectState state("Shoot", Date{}, Date{}, BackupScope::wholeProject, {}, {});
  EXPECT_TRUE(SyncRows::loadRows(tree.at("missing"), state, "Shoot").empty());
  // A captured root that is a file cannot be listed.
  tree.writeFile("Project/01_Footage/01_Captured", "not a folder");
  EXPECT_TRUE(SyncRows::loadRows(tree.at("Project"), state, "Shoot").empty());
}

TEST(SyncControllerRows, StatusCarriedThroughARefresh) {
  const Status failed = Status::failed("Couldn't read", at(50));
  // A failure at 50 is cleared by a last sync at 50 or 51, but not by one at 49, which is older
  // than the failure. A stopped day is cleared by any last sync, whatever its time, and stays
  // stopped without one. Waiting and syncing pass through unchanged, so a refresh in the middle of
  // a run doesn't reset them.
  struct Case {
    Status before;
    std::optional<Date> lastSync;
    Status after;
  } const cases[] = {
      {failed, at(50), Status::idle()},
      {failed, at(51), Status::idle()},
      {failed, at(49), failed},
      {failed, std::nullopt, failed},
      {Status::idle(), at(1), Status::idle()},
      {Status::waiting(), at(1), Status::waiting()},
      {Status::syncing(), at(1), Status::syncing()},
      {Status::stopped(), std::nullopt, Status::stopped()},
      {Status::stopped(), at(1), Status::idle()},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Status::carried(test.before, test.lastSync), test.after)
        << int(test.before.kind) << " " << test.lastSync.has_value();
  }
}

TEST(SyncControllerRows, Texts) {
  // The label is cut only after a capital "Day" followed by at least one digit and an underscore.
  // "Day_2024-05-17" has no digits and "day01_2024-05-17" begins in lower case, so both come back
  // whole.
  EXPECT_EQ(SyncRows::dayLabel("Day01_2024-05-17"), "Day01");
  EXPECT_EQ(SyncRows::dayLabel("Day123_x"), "Day123");
  EXPECT_EQ(SyncRows::dayLabel("day01_2024-05-17"), "day01_2024-05-17");
  EXPECT_EQ(SyncRows::dayLabel("Day_2024-05-17"), "Day_2024-05-17");

  // Fixes the local zone, because a day's date is midnight in local time. New York is on summer
  // time in May, hence the offset of -04:00 in the expected value. The tzset call makes the C
  // library take up the changed variable.
  ScopedEnvironmentVariable zone("TZ", "America/New_York");
  ::tzset();
  EXPECT_EQ(SyncRows::dayDate("Day01_2024-05-17"),
            dates::parseIso8601("2024-05-17T00:00:00-04:00"));
  // The month needs two digits, so "5" is refused; the next name has no date part at all. Both
  // give an empty result, not a guessed date.
  EXPECT_FALSE(SyncRows::dayDate("Day01_2024-5-17"));
  EXPECT_FALSE(SyncRows::dayDate("Day01"));

  using Progress = SyncController::Progress;
  // The count is shown only when there is more than one item: 1 of 1 and 0 of 0 are left out, 3 of
  // 12 is written.
  EXPECT_EQ(Progress({"Day01", "Building timeline", 1, 1}).text(),
            QStringLiteral("Day01 \u00b7 Building timeline"));
  EXPECT_EQ(Progress({"Day01", "Matching audio", 3, 12}).text(),
            QStringLiteral("Day01 \u00b7 Matching audio \u00b7 3 of 12"));
  EXPECT_EQ(Progress({"Day01", "Starting", 0, 0}).text(), QStringLiteral("Day01 \u00b7 Starting"));

  // A file whose time can't be read gets the earliest date, so it comes out older than any real
  // file when times are compared.
  EXPECT_EQ(SyncRows::modified("/no/such/file"), dates::distantPast());
}

TEST(SyncControllerRows, SaveNoteNamesSavedAndFailedDrives) {
  // The expected text joins two drive names with the English "and", so the default locale is fixed
  // while the test runs.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const std::map<fs::path, std::string> names = {{"/m/Shoot", "Drive A"}, {"/b/Shoot", "Drive B"}};
  SyncOutput::Outcome outcome;
  outcome.saved = {"/m/Shoot"};
  // /c/Shoot has no entry among the names, so the note falls back to the last part of its path,
  // "Shoot".
  outcome.failed = {"/b/Shoot", "/c/Shoot"};
  EXPECT_EQ(SyncRows::saveNote(outcome, names),
            QStringLiteral("Saved to Drive A; couldn't save to Drive B and Shoot"));
  // A note needs both a drive that took the day and one that didn't. With no failures there is
  // nothing to tell, and with nothing saved the caller gets no note either.
  outcome.failed.clear();
  EXPECT_FALSE(SyncRows::saveNote(outcome, names));
  outcome.failed = {"/b/Shoot"};
  outcome.saved.clear();
  EXPECT_FALSE(SyncRows::saveNote(outcome, names));
  // The default locale belongs to the whole process, so it is put back for the tests that run
  // after this one.
  QLocale::setDefault(QLocale::system());
}

// --- Refreshing ---------------------------------------------------------------------------------

TEST_F(SyncControllerTest, WithoutAProjectTheRefreshEndsAtOnce) {
  EXPECT_FALSE(m_sync.isLoaded());
  EXPECT_TRUE(m_sync.days().empty());
  m_sync.open(std::nullopt);
  // Checked without waiting: with no project there is nothing to read, and open itself must finish
  // the load.
  EXPECT_TRUE(m_sync.isLoaded());
  EXPECT_FALSE(m_sync.readableRoot());
  EXPECT_EQ(m_sync.blockedReason(), QStringLiteral("Connect the project drive to sync."));
  // With both reasons present the missing drive is the one shown; copying doesn't hide it.
  m_copying = true;
  EXPECT_EQ(m_sync.blockedReason(), QStringLiteral("Connect the project drive to sync."));
  EXPECT_FALSE(m_sync.canSync());
}

// Three reloads asked for during one read must be merged into a single read after it. The gate
// holds the first read so that the reloads surely fall inside it.
TEST_F(SyncControllerTest, ReloadsDuringARefreshGiveOneMore) {
  Gate gate;
  std::atomic<int> reads = 0;
  m_sync.setRowReader(
      [&](const SyncController::Place& place, const ProjectState&, const std::string&) {
        const int call = gate.enter();
        ++reads;
        DayRow row;
        // Puts the number of the read into the day's name, so the rows on show tell which read
        // they came from.
        row.name = "Day0" + std::to_string(call) + "_2024-05-01";
        return SyncController::Rows{place.main, {row}};
      });
  m_drives.emplace(m_tree);
  m_project = m_drives->project();
  m_sync.open(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return gate.calls() == 1; }));
  EXPECT_FALSE(m_sync.isLoaded()) << "rows stay as they are while the read runs";
  for (int i = 0; i < 3; ++i) m_sync.reload();

  gate.release(1);
  ASSERT_TRUE(waitUntil([&] { return m_sync.isLoaded(); }));
  EXPECT_EQ(m_sync.days().at(0).name, "Day01_2024-05-01");
  EXPECT_EQ(m_sync.readableRoot(), m_drives->root(0));
  ASSERT_TRUE(waitUntil([&] { return gate.calls() == 2; }));
  gate.release(2);
  ASSERT_TRUE(waitUntil([&] { return m_sync.days().at(0).name == "Day02_2024-05-01"; }));
  // Gives a third read time to start if one were queued. The two counts then differ in meaning:
  // one is of reads let through, the other of reads that reached the gate.
  QTest::qWait(200);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(gate.calls(), 2);
}

// Two reads overlap here: the first, from the closed session, still waits at the gate when the
// second one enters. Opening again must therefore not wait for the old read to end.
TEST_F(SyncControllerTest, ARefreshOfAClosedProjectIsDropped) {
  Gate gate;
  m_sync.setRowReader(
      [&](const SyncController::Place& place, const ProjectState&, const std::string&) {
        DayRow row;
        row.name = "Day0" + std::to_string(gate.enter()) + "_2024-05-01";
        return SyncController::Rows{place.main, {row}};
      });
  m_drives.emplace(m_tree);
  m_project = m_drives->project();
  m_sync.open(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return gate.calls() == 1; }));
  m_sync.reload();  // pending, and dropped with the session
  m_sync.close();
  m_sync.open(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return gate.calls() == 2; }));

  // Attached only after the project is open again, so changes made by closing and opening aren't
  // counted. From here on a signal could come only from the old read, as the second is still held.
  QSignalSpy days(&m_sync, &SyncController::daysChanged);
  gate.release(1);
  QTest::qWait(300);
  EXPECT_EQ(days.count(), 0) << "the closed session's rows never appear";
  EXPECT_FALSE(m_sync.isLoaded());
  // Now the read of the open session may end, and its rows, named by call number 2, are the first
  // to appear.
  gate.release(2);
  ASSERT_TRUE(waitUntil([&] { return m_sync.isLoaded(); }));
  EXPECT_EQ(m_sync.days().at(0).name, "Day02_2024-05-01");
  QTest::qWait(200);
  EXPECT_EQ(gate.calls(), 2) << "no follow-up from the closed session";
}

TEST_F(SyncControllerTest, TheTemplateGivesRateAndSizeUnlessARateWasPicked) {
  // Both passes use the same controller. The second one expects the starting rate again although
  // the first ended at 25, so closing and opening must also reset what a template had set.
  for (bool picked : {false, true}) {
    Gate gate;
    m_sync.setTemplateReader([&](const auto& folder, const auto&) {
      // Holds the template back, so the settings used before it arrives can be checked and a rate
      // can be picked first.
      gate.enter();
      EXPECT_EQ(folder, fs::path("/templates/Crew"));
      return SequenceSettings{FrameRate::fps25, {1920, 1080}};
    });
    m_sync.open(fs::path("/templates/Crew"));
    EXPECT_EQ(m_sync.rate(), FrameRate::fps23_976);
    EXPECT_EQ(m_sync.frameSize(), (FrameSize{3840, 2160}));
    if (picked) {
      m_sync.setRate(FrameRate::fps50);
      // The choice is a separate flag next to the rate itself, and it is what keeps the template
      // from replacing the 50 set above.
      m_sync.setRateChosen(true);
    }
    ASSERT_TRUE(waitUntil([&] { return gate.calls() == 1; }));
    gate.release(1);
    // Waits for the frame size because the template changes it in both passes. The rate wouldn't
    // show when the template has arrived in the pass where it was picked.
    ASSERT_TRUE(waitUntil([&] { return m_sync.frameSize() == FrameSize{1920, 1080}; }));
    EXPECT_EQ(m_sync.rate(), picked ? FrameRate::fps50 : FrameRate::fps25) << picked;
    m_sync.close();
  }
}

// --- Syncing ------------------------------------------------------------------------------------

TEST_F(SyncControllerTest, SyncsADayOntoEveryDrive) {
  openWithDays({kDay1, kDay2});
  EXPECT_EQ(row(kDay1).groups, (std::vector<GroupCount>{{"A-Cam", 2}, {"F8n", 1}}));
  EXPECT_EQ(m_sync.unsyncedDays(), (std::vector<std::string>{kDay1, kDay2}));
  ASSERT_TRUE(m_sync.canSync());

  std::vector<SyncController::Progress> progress;
  std::vector<Status> statuses;
  QObject::connect(&m_sync, &SyncController::daysChanged, [&] {
    // The signal can come several times with the same status, so only changes are kept.
    if (statuses.empty() || statuses.back() != row(kDay1).status) {
      statuses.push_back(row(kDay1).status);
    }
  });
  syncToEnd({kDay1}, [&](const SyncController::Progress& value) { progress.push_back(value); });

  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), (SyncController::Progress{"Day01", "Starting", 0, 0}));
  EXPECT_EQ(progress.back(), (SyncController::Progress{"Day01", "Saving", 0, 0}));
  // The session's progress keeps only its newest value, so a loaded machine may skip any of
  // its phases: those seen come once each, in the order of the design.
  const std::vector<std::string> order = {
      "Starting",       "Reading timecode",  "Loading reference audio",
      "Matching audio", "Building timeline", "Saving"};
  // Points just past the last phase matched. For Starting, Matching audio, Matching audio, Saving
  // it moves to 1, then to 4, skips the repeat because the entry before it is the same, and ends
  // at 6. A phase that came back after a later one would not be found and would stop the test.
  auto next = order.begin();
  for (const auto& value : progress) {
    if (next != order.begin() && *(next - 1) == value.phase) continue;
    next = std::find(next, order.end(), value.phase);
    ASSERT_NE(next, order.end()) << value.phase << " out of order";
    ++next;
  }
  EXPECT_FALSE(m_sync.progress());
  EXPECT_EQ(statuses, (std::vector<Status>{Status::waiting(), Status::syncing(), Status::idle()}));

  EXPECT_TRUE(hasSynced(0, "Day01"));
  EXPECT_TRUE(hasSynced(1, "Day01"));
  EXPECT_FALSE(hasSynced(0, "Day02"));
  // Two drives were written but the hook ran once: it is called per day, not per drive.
  EXPECT_EQ(m_written, 1);
  // The refresh after the day shows its last sync and report.
  ASSERT_TRUE(waitUntil([&] { return row(kDay1).lastSync.has_value(); }));
  EXPECT_EQ(m_sync.unsyncedDays(), std::vector<std::string>{kDay2});
  ASSERT_TRUE(row(kDay1).report);
  EXPECT_EQ(row(kDay1).report->counts.at("A-Cam").timecode, 2);
  EXPECT_TRUE(row(kDay1).reportPDF);
  EXPECT_FALSE(row(kDay1).saveNote);
  EXPECT_EQ(row(kDay2).status, Status::idle());
}

TEST_F(SyncControllerTest, AStopEndsTheRunningDayUnlessItIsSaving) {
  struct Case {
    // Once saving has begun, a stop comes too late for that day: it is written in full and ends
    // idle, not stopped. In both cases the second day isn't started.
    const char* phase;  // where the stop comes
    Status first;
    bool written;
  } const cases[] = {
      {kInSession, Status::stopped(), false},
      {"Saving", Status::idle(), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.phase);
    // Clears the drives of the pass before, or a Synced.xml left there could be taken for output
    // of this one.
    fs::remove_all(m_tree.at("drives"));
    openWithDays({kDay1, kDay2});
    bool stopped = false;
    syncToEnd({kDay1, kDay2}, [&](const SyncController::Progress& value) {
      // Several progress values can match the phase, and the flag makes the stop happen once. It
      // is checked after the run too, as a phase that was missed would otherwise go unnoticed.
      if (!stopped && reached(value.phase, test.phase)) {
        stopped = true;
        m_sync.cancel();
      }
    });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(row(kDay1).status, test.first);
    EXPECT_EQ(row(kDay2).status, Status::idle()) << "the day not reached";
    EXPECT_EQ(hasSynced(0, "Day01"), test.written);
    EXPECT_FALSE(hasSynced(0, "Day02"));
    EXPECT_FALSE(m_sync.progress());
    m_sync.close();
  }
}

TEST_F(SyncControllerTest, AStopBeforeTheFirstDayRunsNoSession) {
  openWithDays({kDay1, kDay2});
  m_sync.sync({kDay1, kDay2});
  // The request marks the day as waiting before the event loop turns, which leaves room for a stop
  // ahead of any session.
  EXPECT_EQ(row(kDay1).status, Status::waiting());
  bool ended = false;
  m_sync.stop([&] { ended = true; });
  ASSERT_TRUE(waitUntil([&] { return ended; }));
  EXPECT_FALSE(m_sync.isRunning());
  // A day that hadn't begun goes back to idle; stopped is kept for a day that was cut short.
  EXPECT_EQ(row(kDay1).status, Status::idle());
  EXPECT_EQ(row(kDay2).status, Status::idle());
  EXPECT_EQ(m_readers.reads, 0);
}

TEST_F(SyncControllerTest, ADriveThatTakesNothingIsNamedInTheNote) {
  openWithDays({kDay1});
  // The backup's sync folder cannot be made: a file stands in its place.
  const fs::path blocked = m_drives->root(1) / "00_Docs/.qova-offload/sync";
  fs::remove_all(blocked);
  m_tree.writeFile(blocked, "in the way");
  // An old note is put in place first, to show that the sync replaces it instead of leaving it.
  m_sync.setSaveNote(QStringLiteral("from before"), kDay1);

  syncToEnd({kDay1});
  const auto names = destinationNames(m_project->roots);
  // One drive that took the day is enough for it to count as synced; the other is reported in the
  // note, not as a failure.
  EXPECT_EQ(row(kDay1).status, Status::idle());
  EXPECT_EQ(row(kDay1).saveNote, QStringLiteral("Saved to %1; couldn't save to %2")
                                     .arg(QString::fromStdString(names.at(m_drives->root(0))),
                                          QString::fromStdString(names.at(m_drives->root(1)))));
  EXPECT_TRUE(hasSynced(0, "Day01"));

  // Saved everywhere: the note goes.
  fs::remove(blocked);
  // The second run finds the backup writable again, so it must both write the day there and remove
  // the note of the first run.
  syncToEnd({kDay1});
  EXPECT_FALSE(row(kDay1).saveNote);
  EXPECT_TRUE(hasSynced(1, "Day01"));
}

TEST_F(SyncControllerTest, ADriveThatIsNotThereGetsNoSyncFolder) {
  openWithDays({kDay1});
  // The backup's drive went away: its mount folder stays behind, empty, on the system disk.
  const fs::path backup = m_drives->root(1);
  fs::remove_all(backup);
  fs::create_directories(backup);

  syncToEnd({kDay1});
  EXPECT_EQ(row(kDay1).status, Status::idle());
  EXPECT_TRUE(hasSynced(0, "Day01"));
  EXPECT_TRUE(fs::is_empty(backup)) << "nothing is made under a drive that is not there";
}

TEST_F(SyncControllerTest, DaysAreReadFromTheBackupWhenTheMainDriveIsNotThere) {
  m_drives.emplace(m_tree);
  writeDay(m_drives->root(0), kDay1);
  writeDay(m_drives->root(1), kDay1);
  m_project = m_drives->project();
  // The main drive went away: its mount folder stays behind, empty, on the system disk.
  const fs::path main = m_drives->root(0);
  fs::remove_all(main);
  fs::create_directories(main);

  m_sync.open(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return m_sync.isLoaded(); }));
  // The main root still exists as a folder, so being there isn't enough to be chosen; the
  // controller has to notice that the drive itself is away.
  EXPECT_EQ(m_sync.readableRoot(), m_drives->root(1));
  ASSERT_EQ(m_sync.days().size(), 1u) << "the backup holds the whole project";
  EXPECT_EQ(m_sync.days().front().name, kDay1);
}

TEST_F(SyncControllerTest, ADayThatNoDriveTakesFails) {
  openWithDays({kDay1});
  for (std::size_t drive : {0, 1}) {
    const fs::path blocked = m_drives->root(drive) / "00_Docs/.qova-offload/sync";
    fs::remove_all(blocked);
    m_tree.writeFile(blocked, "in the way");
  }
  syncToEnd({kDay1});
  EXPECT_EQ(row(kDay1).status.kind, Status::Kind::failed);
  EXPECT_EQ(row(kDay1).status.message, QStringLiteral("The sync couldn't be saved on any drive."));
  // The hook runs for a day that failed to save as well, so its count says how many days reached
  // the end of saving, not how many succeeded.
  EXPECT_EQ(m_written, 1);
}

// The project record's entries for the clips writeDay puts in a day.
std::vector<FileRecord> recordsOf(const std::string& day) {
  auto record = [&](const char* path, MediaKind kind, const char* camera) {
    return FileRecord(path, 10, {}, "0123456789abcdef", day, camera, "Card01", true, kind,
                      std::nullopt);
  };
  // These three entries are the 3 in the "0 of 3 clips" of the message expected further down.
  return {record("A001.MOV", MediaKind::video, "A-Cam"),
          record("A002.MOV", MediaKind::video, "A-Cam"),
          record("T001_TrLR.WAV", MediaKind::audio, "Audio-F8n")};
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  // Two results are equal only if the same names hold the same bytes, so comparing one taken
  // before a sync with one taken after shows any file that was added, lost or changed.
  std::map<std::string, std::string> files;
  for (const std::string& name : namesIn(folder)) {
    std::ifstream file(folder / name, std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(file), {});
  }
  return files;
}

std::string wordsOf(const fs::path& pdf) {
  std::string text;
  // Joins the words with single spaces, so a sentence that wraps onto a new line in the PDF can
  // still be found as one piece of text.
  for (const PdfWord& word : pdfWords(pdf)) text += (text.empty() ? "" : " ") + word.text;
  return text;
}

// The main drive is away and the backup holds the record but not the day's media: the sync
// reads the backup, finds none of the clips the record lists, and keeps the day's good
// outputs, saying which drive it read.
TEST_F(SyncControllerTest, ADriveWithoutTheDaysMediaKeepsTheDaysSync) {
  m_drives.emplace(m_tree);
  // Both drives get the media at first, so the first sync leaves good outputs on the backup for
  // the later one to threaten.
  for (std::size_t drive : {0, 1}) writeDay(m_drives->root(drive), kDay1);
  m_project = m_drives->project();
  // The record is what lets the sync know that clips are missing. It must be set before open and
  // before the media go away.
  m_project->state.records = recordsOf(kDay1);
  m_sync.open(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return m_sync.isLoaded(); }));
  syncToEnd({kDay1});
  ASSERT_EQ(row(kDay1).status, Status::idle());
  const fs::path backup = m_drives->root(1);
  const fs::path dayFolder = backup / "00_Docs/.qova-offload/sync/Day01";
  const std::map<std::string, std::string> before = contentsOf(dayFolder);
  ASSERT_EQ(before.count("Synced.xml"), 1u);
  const std::vector<std::string> reports = namesIn(backup / "00_Docs/Offload Reports");

  // The main drive went away; the backup's day folders are there, empty.
  const fs::path main = m_drives->root(0);
  fs::remove_all(main);
  fs::create_directories(main);
  for (const char* captured : {"01_Footage/01_Captured", "02_Audio/01_Captured"}) {
    // The folders are made again empty, so the day still has a row and can be synced, but none of
    // its clips can be found.
    fs::remove_all(backup / captured / kDay1);
    fs::create_directories(backup / captured / kDay1);
  }
  m_sync.reload();
  // The rows must come from the backup before the sync starts, since the message checked below
  // names the drive that was read.
  ASSERT_TRUE(waitUntil([&] { return m_sync.readableRoot() == backup; }));
  ASSERT_EQ(m_sync.days().size(), 1u);

  const Date started = dates::now();
  syncToEnd({kDay1});
  const Status status = row(kDay1).status;
  ASSERT_EQ(status.kind, Status::Kind::failed) << status.message.toStdString();
  // Shows that the failure belongs to this run and wasn't carried over from before it.
  EXPECT_GE(status.at, started);
  const QString name = QString::fromStdString(destinationNames(m_project->roots).at(backup));
  EXPECT_EQ(status.message,
            QStringLiteral("The day's media weren't found on \u201c%1\u201d, the drive this sync "
                           "read (0 of 3 clips). Nothing was replaced: connect the drive that "
                           "holds them and sync again.")
                .arg(name));
  EXPECT_EQ(contentsOf(dayFolder), before) << "the day's good sequences stay";
  EXPECT_EQ(namesIn(backup / "00_Docs/Offload Reports"), reports) << "no report of nothing";
  EXPECT_TRUE(fs::is_empty(main));
}

// A drive whose day file cannot be written (EIO at Multicam.xml) keeps its earlier day folder
// and its earlier report; the new report on the other drive names it.
TEST_F(SyncControllerTest, ADriveThatKeepsItsEarlierSyncKeepsItsReport) {
  std::optional<StallingDrive> failing;
  try {
    failing.emplace(m_tree.makeFolder("backing"), m_tree.makeFolder("failing"));
  } catch (const std::exception& error) {
    // This drive can't be set up on every machine, and then the test is skipped. In continuous
    // integration it fails instead, so the case can't drop out unnoticed.
    if (isContinuousIntegration()) FAIL() << error.what();
    GTEST_SKIP() << error.what();
  }
  m_drives.emplace(m_tree,
                   std::vector<fs::path>{m_tree.makeFolder("drives/main"), failing->path()});
  writeDay(m_drives->root(0), kDay1);
  m_project = m_drives->project();
  m_sync.open(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return m_sync.isLoaded(); }));
  syncToEnd({kDay1});
  ASSERT_TRUE(hasSynced(1, "Day01"));
  const fs::path main = m_drives->root(0);
  const fs::path backup = m_drives->root(1);
  const fs::path dayFolder = backup / "00_Docs/.qova-offload/sync/Day01";
  const std::map<std::string, std::string> before = contentsOf(dayFolder);
  ASSERT_EQ(before.count("Multicam.xml"), 1u);
  const std::vector<std::string> reports = namesIn(backup / "00_Docs/Offload Reports");
  ASSERT_EQ(reports.size(), 1u);

  // Set only after the first sync has succeeded, as there must be an earlier sync for the drive to
  // keep.
  failing->failFile(EIO, "Multicam.xml");
  syncToEnd({kDay1});
  failing->answer();
  const auto names = destinationNames(m_project->roots);
  EXPECT_EQ(row(kDay1).status, Status::idle());
  EXPECT_EQ(row(kDay1).saveNote, QStringLiteral("Saved to %1; couldn't save to %2")
                                     .arg(QString::fromStdString(names.at(main)),
                                          QString::fromStdString(names.at(backup))));
  EXPECT_EQ(contentsOf(dayFolder), before) << "the earlier sync stays whole";
  EXPECT_EQ(namesIn(backup / "00_Docs/Offload Reports"), reports)
      << "the earlier report stays alone: a new one would describe outputs the drive lacks";

  // The main drive's new report names the drive that kept its earlier sync.
  std::vector<std::string> pdfs = namesIn(main / "00_Docs/Offload Reports");
  ASSERT_EQ(pdfs.size(), 2u);
  // Sorts shorter names first and equal lengths by text. A name that had something added to keep
  // it apart from the first report thus comes last, as the newest; of two equally long names, 0900
  // comes before 1000.
  std::sort(pdfs.begin(), pdfs.end(), [](const std::string& a, const std::string& b) {
    return a.size() < b.size() || (a.size() == b.size() && a < b);
  });
  const std::string newest = wordsOf(main / "00_Docs/Offload Reports" / pdfs.back());
  EXPECT_NE(newest.find("\u201c" + names.at(backup) + "\u201d keeps its earlier sync of this day"),
            std::string::npos)
      << newest;
  // The report of the first sync, when both drives took the day, must not carry the sentence.
  EXPECT_EQ(wordsOf(main / "00_Docs/Offload Reports" / pdfs.front()).find("earlier sync"),
            std::string::npos);
}

TEST_F(SyncControllerTest, ASessionThatFailsMarksItsDayAndGoesOn) {
  openWithDays({kDay1, kDay2});
  m_readers.failingDay = kDay1;
  const Date before = dates::now();
  syncToEnd({kDay1, kDay2});
  const Status status = row(kDay1).status;
  ASSERT_EQ(status.kind, Status::Kind::failed);
  EXPECT_TRUE(status.message.startsWith(QStringLiteral("Couldn't read")))
      << status.message.toStdString();
  // The message ends with the system's own text for the error, so the error number raised by the
  // reader must reach the row unchanged.
  EXPECT_TRUE(status.message.endsWith(QString::fromUtf8(std::strerror(EIO))))
      << status.message.toStdString();
  EXPECT_GE(status.at, before);
  EXPECT_FALSE(hasSynced(0, "Day01"));
  EXPECT_TRUE(hasSynced(0, "Day02")) << "the next day still runs";
  EXPECT_EQ(row(kDay2).status, Status::idle());
}

TEST_F(SyncControllerTest, RequestsRunInRowOrderOnce) {
  openWithDays({kDay1, kDay2});
  QSignalSpy days(&m_sync, &SyncController::daysChanged);
  // A day without a row is ignored: no run starts and the rows don't even signal a change.
  m_sync.sync({"Day09_2024-05-09"});
  EXPECT_FALSE(m_sync.isRunning());
  EXPECT_EQ(days.count(), 0);

  std::vector<std::string> order;
  QObject::connect(&m_sync, &SyncController::daysChanged, [&] {
    for (const DayRow& day : m_sync.days()) {
      // Notes a day when it first shows as syncing. A second run of the same day straight after
      // the first would not show here, which is why the number of written days is checked as well.
      if (day.status == Status::syncing() && (order.empty() || order.back() != day.name)) {
        order.push_back(day.name);
      }
    }
  });
  // Asks for the later day first and twice. The run must follow the order of the rows and take
  // each day once.
  syncToEnd({kDay2, kDay1, kDay2});
  EXPECT_EQ(order, (std::vector<std::string>{kDay1, kDay2}));
  EXPECT_EQ(m_written, 2);
}

TEST_F(SyncControllerTest, NothingStartsWhileBlocked) {
  openWithDays({kDay1});
  m_copying = true;
  EXPECT_EQ(m_sync.blockedReason(), QStringLiteral("Sync starts when copying finishes."));
  // A request made while copying is refused, not kept for later: the day has to be asked for again
  // once copying is over.
  m_sync.sync({kDay1});
  EXPECT_FALSE(m_sync.isRunning());
  m_copying = false;
  m_sync.sync({kDay1});
  EXPECT_TRUE(m_sync.isRunning());
  m_sync.sync({kDay1});  // a second start while one runs changes nothing
  ASSERT_TRUE(waitUntil([&] { return !m_sync.isRunning(); }, std::chrono::seconds(120)));
  EXPECT_EQ(m_written, 1);
}

TEST_F(SyncControllerTest, ARateChangedDuringASyncIsNotUsed) {
  openWithDays({kDay1, kDay2});
  m_sync.setRate(FrameRate::fps25);
  bool changed = false;
  // Changes the rate at the first progress seen, when the run has already begun and the second day
  // is still to come.
  syncToEnd({kDay1, kDay2}, [&](const SyncController::Progress&) {
    if (changed) return;
    changed = true;
    m_sync.setRate(FrameRate::fps50);
  });
  ASSERT_TRUE(waitUntil([&] { return row(kDay2).report.has_value(); }));
  EXPECT_EQ(row(kDay1).report->rate, "25");
  // The second day starts after the change and still has 25, so the rate is taken once for the
  // whole run, not day by day.
  EXPECT_EQ(row(kDay2).report->rate, "25");
}

TEST_F(SyncControllerTest, ClosingDuringASyncDropsItsResults) {
  struct Case {
    const char* phase;
    bool written;  // a day being saved is still written
  } const cases[] = {{kInSession, false}, {"Saving", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.phase);
    fs::remove_all(m_tree.at("drives"));
    openWithDays({kDay1, kDay2});
    bool ended = false;
    bool closed = false;
    QObject::connect(&m_sync, &SyncController::progressChanged, &m_sync, [&] {
      // The flag is set before the calls below, because they can change the progress and bring
      // this handler in again while it is still running.
      if (closed || !m_sync.progress() || !reached(m_sync.progress()->phase, test.phase)) return;
      closed = true;
      // Stops, closes and reopens within one signal, the hardest order for the controller. The
      // function given to stop must still be called, although its session is closed right after.
      m_sync.stop([&] { ended = true; });
      m_sync.close();
      EXPECT_FALSE(m_sync.isRunning());
      m_sync.open(std::nullopt);
    });
    m_sync.sync({kDay1, kDay2});
    ASSERT_TRUE(waitUntil([&] { return ended; }, std::chrono::seconds(120)));
    ASSERT_TRUE(waitUntil([&] { return m_sync.isLoaded(); }));
    // Leaves time for late results of the closed session to arrive and do harm, which the checks
    // below would then show.
    QTest::qWait(200);
    EXPECT_FALSE(m_sync.isRunning());
    EXPECT_FALSE(m_sync.progress());
    for (const DayRow& day : m_sync.days()) EXPECT_EQ(day.status, Status::idle()) << day.name;
    // No hook call even in the pass where the day was written: the files reach both drives, but
    // the closed session no longer reports to the project that is open now.
    EXPECT_EQ(m_written, 0);
    EXPECT_EQ(hasSynced(0, "Day01"), test.written);
    EXPECT_EQ(hasSynced(1, "Day01"), test.written);
    EXPECT_FALSE(hasSynced(0, "Day02"));
    m_sync.close();
    // The handler refers to variables of this pass of the loop, so it must be gone before they
    // are. Passing the controller as the receiver above is what allows it to be removed this way.
    QObject::disconnect(&m_sync, &SyncController::progressChanged, &m_sync, nullptr);
  }
}

TEST_F(SyncControllerTest, TheStopQuestion) {
  for (int button : {0, 1}) {
    ScriptedAsker asker(button);
    m_sync.setAsker(&asker);
    std::optional<bool> answer;
    m_sync.confirmStop([&](bool stop) { answer = stop; });
    EXPECT_FALSE(answer) << "answered in a later turn";
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    // Button 0 is Keep Syncing and button 1 is Stop, so only index 1 may give true.
    EXPECT_EQ(*answer, button == 1);
    ASSERT_EQ(asker.asked.size(), 1U);
    EXPECT_EQ(asker.asked[0].title, QStringLiteral("Sync is still running"));
    EXPECT_EQ(asker.asked[0].message,
              QStringLiteral("Days already synced are kept. Stop syncing?"));
    EXPECT_EQ(asker.asked[0].buttons,
              (QStringList{QStringLiteral("Keep Syncing"), QStringLiteral("Stop")}));
    EXPECT_EQ(asker.asked[0].safeButton, 0);
    // The asker lives only for this pass, so the controller must let go of its pointer first.
    m_sync.setAsker(nullptr);
  }
}

}  // namespace
}  // namespace ardentwick
