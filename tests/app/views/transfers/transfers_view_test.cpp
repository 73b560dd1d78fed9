/*
 * Puts the transfers tab on top of a prepared AppModel and checks what its rows show and ask for.
 * The cards are plain data built by the fixture: a test queues halves, hands the sources to the
 * model, sets card states through the model or its test access, then reads child widgets by object
 * name. Changes reach the widgets at once through refreshNow or later from the event loop, and the
 * tests on coalescing and proxies rely on the second path. The last test uses a drive that can be
 * made to hang.
 */
#include "app/views/transfers/transfers_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/file_manager.h"
#include "app/views/common/elided_label.h"
#include "app/views/transfers/earlier_transfer_row_view.h"
#include "app/views/transfers/transfer_row_view.h"
#include "engine/project/project_store.h"
#include "engine/proxies/proxy_tally.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/views/common/menu_keys.h"
#include "tests/app/views/common/recording_file_manager.h"
#include "tests/support/mounts.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::ModelServices;
using testing::RecordingFileManager;
using testing::TempTree;
using Access = AppModelTestAccess;

constexpr std::int64_t kMB = 1'000'000;

// Saves the picture when ARDENTWICK_SCREENSHOTS names a folder, for a person to look at.
void saveScreenshot(QWidget& widget, const char* name) {
  const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
  if (folder == nullptr) return;
  QTest::qWait(150);  // the layouts the rows asked for, before the picture
  widget.grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name));
}

class TransfersViewTest : public ::testing::Test {
 protected:
  TransfersViewTest() : m_services(m_tree.makeFolder("config")) {
    m_model.emplace(m_services.settings(), m_services.recents());
  }

  AppModel& model() { return *m_model; }

  // A card on a volume, with clips of these sizes.
  DetectedSource card(const std::string& volume, std::optional<std::string> model,
                      std::vector<std::int64_t> sizes) {
    std::vector<SourceFile> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      files.push_back({"PRIVATE/M4ROOT/CLIP/C000" + std::to_string(i + 1) + ".MP4", sizes[i], {}});
    }
    DetectedSource source(
        Uuid::random(),
        VolumeInfo("/media/crew/" + volume, volume, "U-" + volume, false, false, true),
        "/media/crew/" + volume, CardType::sony, files, MediaKind::video,
        DetectedSource::Role::card);
    source.cameraModel = std::move(model);
    return source;
  }

  // Queues one half of the source as card `card` of A-Cam on two drives.
  Uuid queue(DetectedSource& source, const std::string& cardFolder) {
    // Call this before the source goes into setSources: the half's id is appended to the caller's
    // source, and a braced list passed there holds a copy of it.
    const Uuid half = Uuid::random();
    const std::vector<fs::path> destinations = {"/media/crew/MAIN/Shoot",
                                                "/media/crew/BACKUP/Shoot"};
    CardPlan plan({1, "2024-05-01"}, "A-Cam", cardFolder, destinations, MediaKind::video);
    CopyJob job(source.root, source.files(), destinations);
    // Fills in the model's record of the half directly, without going through a copy, so the test
    // decides the state later with setCardStates.
    Access::half(model(), half).card = QueuedCard(half, source.name(), source.cardType, plan, job);
    source.halves.push_back(half);
    return half;
  }

  // Members are built in this order and destroyed in reverse: the services need the tree for their
  // config folder, and the model goes away before the services it was built from.
  TempTree m_tree;
  ModelServices m_services;
  std::optional<AppModel> m_model;
  RecordingFileManager m_files;
};

TEST_F(TransfersViewTest, EmptyStateThenHintAboveEarlierCardsThenRows) {
  TransfersView view(model(), m_files);
  EXPECT_TRUE(view.isShowingEmptyState());

  OpenProject open;
  open.name = "Shoot";
  // One file record in the project is enough for one earlier card, whose row is titled from the
  // record's camera and card folder.
  open.state = ProjectState(
      "Shoot", dates::now(), dates::now(), BackupScope::wholeProject, {},
      {FileRecord("C0001.MP4", 10, dates::now(), "0123456789abcdef", "Day01_2024-05-01", "A-Cam",
                  "Card01", true, MediaKind::video, std::nullopt)});
  model().setProject(open);
  view.refreshNow();
  EXPECT_FALSE(view.isShowingEmptyState());
  // The view isn't shown in this test, so isVisible would be false for its children. isHidden and
  // isVisibleTo(&view) give an answer without a window on screen.
  EXPECT_FALSE(view.findChild<QWidget*>("offloadHint")->isHidden());
  EXPECT_FALSE(view.findChild<QWidget*>("pathLine")->isVisibleTo(&view)) << "no current day";
  ASSERT_EQ(view.earlierRows().size(), 1u);
  EXPECT_EQ(view.earlierRows()[0]->findChild<QLabel*>("earlierTitle")->text(), "A-Cam, Card01");

  model().setCurrentDay(Layout::DayFolder{1, "2024-05-01"});
  // With a card connected the hint gives way to a row. This card isn't queued, so its title ends
  // in the volume name; a queued one ends in its card number, as the next test checks.
  model().setSources({card("Untitled", "ILME-FX3", {300 * kMB})});
  view.refreshNow();
  EXPECT_TRUE(view.findChild<QWidget*>("offloadHint")->isHidden());
  EXPECT_TRUE(view.findChild<QWidget*>("pathLine")->isVisibleTo(&view));
  ASSERT_EQ(view.rows().size(), 1u);
  EXPECT_EQ(view.rows()[0]->findChild<ElidedLabel*>("transferTitle")->text(), "ILME-FX3, Untitled");
}

TEST_F(TransfersViewTest, RowsKeepTheirOwnStateWhileTheListChanges) {
  DetectedSource first = card("FIRST", "ILME-FX3", {100 * kMB, 200 * kMB});
  DetectedSource failed = card("SECOND", "ILME-FX6", {300 * kMB});
  const Uuid half = queue(failed, "Card02");
  model().setSources({first, failed});
  model().offloads().setCardStates({{half, CardState::failed("1 file didn't verify")}});
  Access::setFailures(model(), {{half,
                                 {FailedFile("PRIVATE/M4ROOT/CLIP/C0001.MP4", {"BACKUP"},
                                             "Didn't match the card after copying")}}});
  TransfersView view(model(), m_files);
  view.resize(900, 400);
  view.show();

  TransferRowView* row = view.row(failed.id());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChild<ElidedLabel*>("transferTitle")->text(), "ILME-FX6, Card 02");
  auto* retry = row->findChild<QPushButton*>("retryButton");
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(retry->isEnabled());
  QTest::mouseClick(row->findChild<QWidget*>("failure"), Qt::LeftButton);
  EXPECT_TRUE(row->isShowingFailures());

  // A new card in front and the first one gone: the failed card's row is the same widget with
  // its popover still open.
  DetectedSource third = card("THIRD", std::nullopt, {50 * kMB});
  failed.isConnected = false;
  model().setSources({third, failed});
  view.refreshNow();
  // Comparing pointers shows that the row was reused and not rebuilt. A rebuilt row would lose its
  // open popover and leave `retry`, used below, pointing at a deleted button.
  EXPECT_EQ(view.row(failed.id()), row);
  EXPECT_TRUE(row->isShowingFailures());
  EXPECT_EQ(view.row(first.id()), nullptr);
  ASSERT_EQ(view.rows().size(), 2u);
  EXPECT_EQ(view.rows()[0], view.row(third.id()));
  EXPECT_FALSE(retry->isEnabled()) << "the card was pulled";
  EXPECT_EQ(retry->toolTip(), "Connect the card to retry");
}

TEST_F(TransfersViewTest, BadgeAsksForTheCameraAndRetryGoesOut) {
  DetectedSource fresh = card("FRESH", "ILME-FX3", {100 * kMB});
  DetectedSource failed = card("FAILED", "ILME-FX3", {100 * kMB});
  const Uuid half = queue(failed, "Card01");
  model().setSources({fresh, failed});
  model().offloads().setCardStates({{half, CardState::failed("Stopped")}});
  TransfersView view(model(), m_files);
  view.show();
  std::vector<Uuid> retried;
  QObject::connect(&view, &TransfersView::retryRequested,
                   [&](const Uuid& id) { retried.push_back(id); });

  // The failed card has a queued half, so clicking its badge must leave the picker unset, while
  // the fresh card's badge sets it. The order matters: the other way round, the picker would
  // already be set when the first check ran.
  QTest::mouseClick(view.row(failed.id())->findChild<QWidget*>("cardBadge"), Qt::LeftButton);
  EXPECT_FALSE(model().pickerSource()) << "a started card keeps its camera";
  QTest::mouseClick(view.row(fresh.id())->findChild<QWidget*>("cardBadge"), Qt::LeftButton);
  EXPECT_EQ(model().pickerSource(), fresh.id());

  QTest::mouseClick(view.row(failed.id())->findChild<QPushButton*>("retryButton"), Qt::LeftButton);
  EXPECT_EQ(retried, std::vector<Uuid>{failed.id()});
}

TEST_F(TransfersViewTest, UpdatesAtCopySpeedAreCoalesced) {
  std::vector<DetectedSource> sources;
  std::vector<Uuid> halves;
  for (int i = 0; i < 20; ++i) {
    sources.push_back(card("CARD" + std::to_string(i), "ILME-FX3", {400 * kMB}));
    halves.push_back(queue(sources.back(), "Card" + std::to_string(10 + i)));
  }
  model().setSources(sources);
  TransfersView view(model(), m_files);
  const int before = view.refreshCount();
  for (int step = 1; step <= 500; ++step) {
    std::map<Uuid, CardState> states;
    for (const Uuid& half : halves) {
      // The numbers agree at every step: at step 500 the fraction is 0.5, and 500 * 800,000 bytes
      // is 400 MB of 800 MB, the total for a 400 MB clip written to two drives.
      states.emplace(half, CardState::copying(step / 1000.0, 80 * kMB, step * 800'000, 800 * kMB));
    }
    model().offloads().setCardStates(states);
  }
  // The loop above doesn't go back to the event loop, so a higher count here would mean that the
  // view redraws inside setCardStates.
  EXPECT_EQ(view.refreshCount(), before) << "nothing is drawn inside the burst";
  // qWaitFor runs the event loop, which lets the pending refresh happen. The rate of 80 MB/s is
  // shown as 40 MB/s, half of it, for a card going to two drives.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view.row(sources.back().id())->row().progress.leading == "40 MB/s"; }));
  // 500 updates of 20 cards may cost two refreshes at most, and the value checked next must be
  // that of the last step, not one from the middle of the burst.
  EXPECT_LE(view.refreshCount(), before + 2);
  EXPECT_NEAR(view.row(sources.back().id())->row().progress.value, 0.5, 1e-9);
}

TEST_F(TransfersViewTest, AVerifiedCardsProxyNoteFollowsItsTally) {
  DetectedSource source = card("PROXIES", "ILME-FX3", {100 * kMB});
  const Uuid half = queue(source, "Card01");
  model().setSources({source});
  model().offloads().setCardStates({{half, CardState::verified()}});
  Access::setProxyStates(model(), {{source.id(), ProxyState::making(0.0)}});
  TransfersView view(model(), m_files);
  auto subtitle = [&] {
    return view.row(source.id())->findChild<ElidedLabel*>("transferSubtitle")->text();
  };
  EXPECT_TRUE(subtitle().endsWith(QStringLiteral(" \u00B7 Making proxies")))
      << subtitle().toStdString();

  // The clip count comes with the tally alone; the row follows it without another change.
  ProxyTally tally(3);
  // One clip of three is finished, yet the note says "2 of 3": the number shown is the clip being
  // worked on, not the count of finished ones.
  tally.clipFinished(ProxyTally::ClipOutcome::made());
  Access::setProxyTally(model(), source.id(), tally);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return subtitle().endsWith(QStringLiteral(" \u00B7 Making proxies, 2 of 3"));
  })) << subtitle().toStdString();

  tally.clipFinished(ProxyTally::ClipOutcome::made());
  // An unsupported clip counts as finished too, so the tally of three is complete, and the note
  // reports it apart from the two that were made.
  tally.clipFinished(ProxyTally::ClipOutcome::unsupported());
  Access::setProxyTally(model(), source.id(), tally);
  Access::setProxyStates(model(), {{source.id(), tally.state()}});
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return subtitle().endsWith(QStringLiteral(" \u00B7 2 proxies made, 1 clip needs Resolve"));
  })) << subtitle().toStdString();
}

// Every state a row can be in, with a day path and an earlier card, drawn for a person to look
// at (ARDENTWICK_SCREENSHOTS).
TEST_F(TransfersViewTest, EveryStateSideBySide) {
  OpenProject open;
  open.name = "Shoot";
  open.state = ProjectState(
      "Shoot", dates::now(), dates::now(), BackupScope::wholeProject, {},
      {FileRecord("T001.WAV", 80 * kMB, dates::now(), "0123456789abcdef", "Day01_2024-05-01",
                  "Audio-F8n", "Card01", false, MediaKind::audio, std::nullopt)});
  model().setProject(open);
  model().setCurrentDay(Layout::DayFolder{2, "2024-05-02"});
  std::vector<DetectedSource> sources = {
      card("Untitled", "ILME-FX3", {4000 * kMB, 2500 * kMB}),
      card("FX6_B", "ILME-FX6", {12000 * kMB}),
      card("C70", "EOS C70", {3000 * kMB}),
      card("A7S", "ILCE-7SM3", {900 * kMB, 300 * kMB}),
      card("GOPRO", std::nullopt, {700 * kMB}),
  };
  sources[0].letter = "A";
  sources[1].letter = "B";
  sources[2].letter = "C";
  sources[3].letter = "D";
  // sources[0] is left without a half, so it appears as a fresh card. The other four get one state
  // each: copying, verifying, failed and queued.
  const Uuid copying = queue(sources[1], "Card02");
  const Uuid verifying = queue(sources[2], "Card01");
  const Uuid failed = queue(sources[3], "Card03");
  const Uuid queued = queue(sources[4], "Card04");
  sources[4].letter = "E";
  model().setSources(sources);
  // The copying numbers agree: 10,080 MB is 0.42 of 24,000 MB, the total for a 12,000 MB clip on
  // two drives. The 310 MB/s reads as 155 MB/s in the row.
  model().offloads().setCardStates(
      {{copying, CardState::copying(0.42, 310 * kMB, 10080 * kMB, 24000 * kMB)},
       {verifying, CardState::verifying(0.73)},
       {failed, CardState::failed("2 files didn't verify")},
       {queued, CardState::queued()}});
  Access::setFailures(
      model(),
      {{failed,
        {FailedFile("DCIM/100MSDCF/C0001.MP4", {"BACKUP"}, "Didn't match the card after copying"),
         FailedFile("DCIM/100MSDCF/C0002.MP4", {"MAIN", "BACKUP"},
                    "Couldn't be read from the card")}}});
  Access::setLastFraction(model(), {{failed, 0.6}});
  TransfersView view(model(), m_files);
  view.resize(1000, 720);
  view.show();
  view.refreshNow();
  ASSERT_EQ(view.rows().size(), 5u);
  EXPECT_EQ(view.earlierRows().size(), 1u);
  EXPECT_EQ(view.row(sources[1].id())->findChild<ElidedLabel*>("leadingCaption")->text(),
            "155 MB/s");
  saveScreenshot(view, "transfers_tab.png");
  view.row(sources[3].id())->showFailures();
  QTest::qWait(50);
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    if (QWidget* popover = view.row(sources[3].id())->findChild<QWidget*>("failedFilesPopover")) {
      popover->grab().save(QString::fromUtf8(folder) + QStringLiteral("/failed_files.png"));
    }
  }
}

// An earlier card on a drive that hangs: asking for its menu returns at once, and the menu
// opens once the drive answers; "Show in File Manager" shows the card's folder.
TEST_F(TransfersViewTest, AnEarlierCardsMenuWaitsForAHungDriveWithoutFreezingTheWindow) {
  const fs::path backing = m_tree.makeFolder("backing");
  m_tree.makeFolder("backing/Shoot/01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01");
  std::optional<testing::StallingDrive> drive;
  try {
    drive.emplace(backing, m_tree.makeFolder("drive"));
  } catch (const std::exception& error) {
    // Where the drive can't be set up the test is skipped, but on continuous integration it fails,
    // so the check can't drop out there unnoticed.
    if (testing::isContinuousIntegration()) FAIL() << error.what();
    GTEST_SKIP() << error.what();
  }
  OpenProject open;
  open.name = "Shoot";
  open.roots = {drive->path() / "Shoot"};
  open.state = ProjectState(
      "Shoot", dates::now(), dates::now(), BackupScope::wholeProject, {},
      {FileRecord("C0001.MP4", 10, dates::now(), "0123456789abcdef", "Day01_2024-05-01", "A-Cam",
                  "Card01", true, MediaKind::video, std::nullopt)});
  // The project is saved and the model's work finished while the drive still answers. Otherwise
  // work left over from opening the project could be what meets the stall below.
  ProjectStore::save(open.state, open.roots);
  model().setProject(open);
  ASSERT_TRUE(testing::workDone(model()));
  TransfersView view(model(), m_files);
  view.resize(900, 400);
  view.show();
  view.refreshNow();
  ASSERT_EQ(view.earlierRows().size(), 1u);
  EarlierTransferRowView* row = view.earlierRows()[0];

  drive->stall(std::chrono::seconds(10));
  const QPoint at = row->mapToGlobal(QPoint(20, 20));
  // sendEvent runs the handler before it returns. A handler that looked for the folder itself
  // would hold this call until the drive answered, and stalled() would then be false.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20), at);
  QApplication::sendEvent(row, &click);
  // Handled while the drive still held the look for the folder.
  EXPECT_TRUE(drive->stalled());
  EXPECT_EQ(row->contextMenu(), nullptr);

  // Releases the held look early instead of waiting out the ten seconds. The menu opens some time
  // after the answer, so it's waited for.
  drive->answer();
  ASSERT_TRUE(testing::waitUntil([&] { return row->contextMenu() != nullptr; }));
  QMenu* menu = row->contextMenu();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  testing::saveScreenshot(*menu, "earlier_row_menu");
  ASSERT_TRUE(testing::chooseWithKeys(*menu, menu->findChild<QAction*>("showInFileManagerAction")));
  ASSERT_EQ(m_files.shown.size(), 1u);
  // The path goes through the drive, not the backing folder, and its last three parts are the day,
  // camera and card folder of the file record.
  EXPECT_EQ(m_files.shown.front(),
            std::vector<fs::path>{drive->path() / "Shoot/01_Footage/"
                                                  "01_Captured/Day01_2024-05-01/"
                                                  "A-Cam/Card01"});
}

}  // namespace
}  // namespace ardentwick
