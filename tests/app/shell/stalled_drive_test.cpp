// A project drive that stops answering (a failing disk, a hung network mount) while the
// window reads its free space and days, checks the cards to offload against it and plans
// their folders: the window keeps turning and can still be closed.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/folder_display.h"
#include "app/services/owned_threads.h"
#include "app/shell/model_operations.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/error_alert.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/folder_dialog.h"
#include "app/views/settings/settings_window_view.h"
#include "app/views/sheets/new_project_sheet_view.h"
#include "app/views/transfers/transfer_row_view.h"
#include "app/views/transfers/transfers_view.h"
#include "engine/project/project_store.h"
#include "tests/app/shell/project_window_on_drives.h"
#include "tests/app/support/gui_turns.h"
#include "tests/app/views/common/menu_keys.h"
#include "tests/app/views/common/scripted_chooser.h"
#include "tests/support/mounts.h"
#include "tests/support/stalling_drive.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::StallingDrive;
using testing::waitFor;

class StalledDriveTest : public testing::ProjectWindowOnDrives {
 protected:
  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
    // Room for the start check's headroom of 512 MB; tmpfs takes only what is written.
    m_main.emplace(m_mounts.mountTmpfs(1ull << 30));
    m_backing.emplace(m_mounts.mountTmpfs(1ull << 30));
    try {
      m_backup.emplace(m_backing->path(), m_tree.makeFolder("stalling"));
    } catch (const std::exception& error) {
      if (testing::isContinuousIntegration()) FAIL() << error.what();
      GTEST_SKIP() << error.what();
    }
    // The copy of a card's first file can make the backup drive hang (m_stallBeforeCopy).
    openWindow({m_main->path(), m_backup->path()}, [this](AppModel::SessionSetup& setup) {
      setup.copyEngine.beforeSourceRead = [this](const std::string&) {
        if (m_stallBeforeCopy.exchange(false)) m_backup->stall(std::chrono::seconds(10));
      };
      // The copy of a card's file on the backup can make the drive stop writing the record.
      setup.copyEngine.afterFileWritten = [this](const fs::path& copy) {
        if (copy.string().starts_with(m_backup->path().string()) &&
            m_stallRecordAfterCopy.exchange(false)) {
          m_backup->stallWrites(std::chrono::seconds(60), ".project.json.");
        }
      };
    });
    ASSERT_TRUE(waitFor([&] { return m_model->availableRoots().size() == 2; }));
  }
  void TearDown() override {
    if (m_backup) m_backup->answer();
    // The model joins its threads, which the drive has answered.
    ProjectWindowOnDrives::TearDown();
  }

  // Closes the window and ends the model while the drive holds `what`: both go at once, and
  // the work left behind ends by itself once the drive answers.
  void quitWhileTheDriveHolds(const char* what) {
    m_window.reset();
    m_model.reset();
    EXPECT_TRUE(m_backup->stalled()) << "both went while the drive still held " << what;
    m_backup->answer();
    EXPECT_TRUE(waitFor([] { return OwnedThreads::abandonedRunning() == 0; }));
  }

  // Whether the GUI keeps turning while the drive holds a call sent since the last look.
  bool turnsWhileStalled(int turns) {
    return testing::turnsWhileStalled(*m_backup, turns, m_heldBefore);
  }

  std::optional<Mount> m_main;
  std::optional<Mount> m_backing;
  std::optional<StallingDrive> m_backup;
  int m_heldBefore = 0;
  bool m_opened = false;
  std::atomic<bool> m_stallBeforeCopy = false;
  std::atomic<bool> m_stallRecordAfterCopy = false;
};

TEST_F(StalledDriveTest, TheWindowTurnsAndClosesWhileAProjectDriveHangs) {
  m_tree.writeFileOfSize("cards/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4", 4u << 20);
  const std::optional<Uuid> id = pickCamera(m_tree.path() / "cards/A001");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));

  // A day change reads every drive's space and days again.
  m_backup->stall(std::chrono::seconds(10));
  m_model->setUsePreviousDay(true);
  EXPECT_TRUE(turnsWhileStalled(20)) << "the refresh of the drives";

  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  m_backup->stall(std::chrono::seconds(10));

  // Offload reads the drives, compares the card with them and plans its folders.
  auto* button = m_window->findChild<QPushButton*>("offloadButton");
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(turnsWhileStalled(20)) << "the offload's checks";

  // The window closes while the drive still hangs.
  EXPECT_TRUE(m_window->close());
  EXPECT_FALSE(m_window->isVisible());
  EXPECT_TRUE(m_backup->stalled());
}

// Quitting while a project drive hangs in a read: the window and the model go at once, and the
// read left behind ends by itself once the drive answers, delivering nothing.
TEST_F(StalledDriveTest, QuittingDoesNotWaitForAReadOnAHungDrive) {
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  m_backup->stall(std::chrono::seconds(10));
  m_model->setUsePreviousDay(true);  // reads every drive's space and days again
  ASSERT_TRUE(waitFor([&] { return m_backup->heldCalls() > 0; }));

  quitWhileTheDriveHolds("the read");
}

// Quitting while the hung drive holds the planning of a card's folders (the answer to its
// duplicate question): the model goes at once, and the planning left behind ends by itself
// once the drive answers.
TEST_F(StalledDriveTest, QuittingDoesNotWaitForPlanningHeldByAHungDrive) {
  for (const char* card : {"A001", "A002"}) {
    m_tree.writeFileOfSize("cards/" + std::string(card) + "/PRIVATE/M4ROOT/CLIP/C0001.MP4",
                           1u << 20);
    m_tree.setModified("cards/" + std::string(card) + "/PRIVATE/M4ROOT/CLIP/C0001.MP4",
                       1'700'000'000);
  }
  const std::optional<Uuid> first = pickCamera(m_tree.path() / "cards/A001");
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  QTest::mouseClick(m_window->findChild<QPushButton*>("offloadButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] {
    const DetectedSource* source = m_model->source(*first);
    return source != nullptr && std::holds_alternative<TransferStatus::Verified>(
                                    m_model->offloads().status(*source).value);
  }));

  // The same clip on a second card: its duplicate question waits for the answer.
  const std::optional<Uuid> second = pickCamera(m_tree.path() / "cards/A002");
  ASSERT_TRUE(second);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  QTest::mouseClick(m_window->findChild<QPushButton*>("offloadButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] {
    return m_model->pendingAlert() &&
           std::holds_alternative<PendingAlert::Duplicates>(m_model->pendingAlert()->value) &&
           m_model->diskStepsIdle();
  }));

  m_backup->stall(std::chrono::seconds(10));
  const int heldBefore = m_backup->heldCalls();
  m_model->offloads().resolveDuplicates(DuplicateChoice::wholeCard, *second);
  ASSERT_TRUE(waitFor([&] { return m_backup->heldCalls() > heldBefore; }));
  ASSERT_FALSE(m_model->diskStepsIdle()) << "the planning waits for the drive";

  quitWhileTheDriveHolds("the planning");
}

// The card folders made on a project root, by their path below its captured-media folders.
std::vector<std::string> cardFoldersOf(const fs::path& root) {
  std::vector<std::string> folders;
  for (const char* captured : {"01_Footage/01_Captured", "03_GFX/02_Photos"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root / captured, error), end;
         !error && entry != end; entry.increment(error)) {
      if (entry->is_directory() && entry->path().filename().string().starts_with("Card")) {
        folders.push_back(entry->path().lexically_relative(root).string());
      }
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Offload pressed again while a project drive hangs in the start of a card: the card is no
// longer ready, its row says which drive it waits for, and Offload cannot start it a second
// time, by mouse or keyboard. Once the drive answers the card is copied once.
TEST_F(StalledDriveTest, OffloadPressedTwiceWhileADriveHangsCopiesTheCardOnce) {
  m_tree.writeFileOfSize("cards/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4", 1u << 20);
  const std::optional<Uuid> id = pickCamera(m_tree.path() / "cards/A001");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  const std::vector<DestinationInfo> drives = m_model->destinationInfo();
  ASSERT_EQ(drives.size(), 2u);
  const std::string backupName = drives[1].name;
  auto* button = m_window->findChild<QPushButton*>("offloadButton");
  ASSERT_NE(button, nullptr);
  auto* transfers = qobject_cast<TransfersView*>(m_window->tabWidget(MainTab::transfers));
  ASSERT_NE(transfers, nullptr);
  auto rowText = [&](const char* name) {
    TransferRowView* row = transfers->row(*id);
    if (row == nullptr) return QString();
    if (auto* elided = row->findChild<ElidedLabel*>(name)) return elided->text();
    if (auto* label = row->findChild<QLabel*>(name)) return label->text();
    return QString();
  };

  // Offload by its key first.
  m_backup->stall(std::chrono::seconds(30));
  m_window->activateWindow();
  QTest::keyClick(m_window->windowHandle(), Qt::Key_Return, Qt::ControlModifier);
  const QString waiting = QStringLiteral(" · Waiting for “") + QString::fromStdString(backupName) +
                          QStringLiteral("” to answer…");
  EXPECT_TRUE(waitFor([&] { return rowText("transferSubtitle").endsWith(waiting); },
                      std::chrono::seconds(10)))
      << rowText("transferSubtitle").toStdString();
  EXPECT_EQ(rowText("statusText"), QStringLiteral("Starting"));
  EXPECT_EQ(rowText("leadingCaption"), QStringLiteral("Waiting"));
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(m_backup->stalled());
  testing::saveScreenshot(*transfers, "transfer_row_waiting_for_drive");

  // Again, by mouse and by key, a few moments later.
  QTest::qWait(300);
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::keyClick(m_window->windowHandle(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(m_backup->stalled()) << "the presses came while the drive still hung";

  m_backup->answer();
  auto done = [&] {
    const DetectedSource* source = m_model->source(*id);
    return source != nullptr &&
           std::holds_alternative<TransferStatus::Verified>(
               m_model->offloads().status(*source).value) &&
           m_model->diskStepsIdle() && !m_model->isBusy();
  };
  ASSERT_TRUE(waitFor(done));
  EXPECT_EQ(m_model->source(*id)->halves.size(), 1u);
  for (const fs::path& root : m_model->project()->roots) {
    const std::vector<std::string> cards = cardFoldersOf(root);
    ASSERT_EQ(cards.size(), 1u) << root;
    EXPECT_TRUE(cards[0].ends_with("/A-Cam/Card01")) << cards[0];
  }
}

// Whatever starts a card: a second start of it, by a caller that does not mark the card as
// starting (its mark cleared here while the first start waits for the hung drive), finds it
// queued by the first and queues nothing.
TEST_F(StalledDriveTest, ACardQueuedMeanwhileIsNeverQueuedASecondTime) {
  m_tree.writeFileOfSize("cards/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4", 1u << 20);
  const std::optional<Uuid> id = pickCamera(m_tree.path() / "cards/A001");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));

  m_backup->stall(std::chrono::seconds(30));
  const int heldBefore = m_backup->heldCalls();
  m_model->offloads().offload();
  ASSERT_TRUE(waitFor([&] { return m_backup->heldCalls() > heldBefore; }));
  ASSERT_TRUE(m_model->source(*id)->isStarting);
  for (DetectedSource& source : AppModelTestAccess::state(*m_model).sources) {
    if (source.id() == *id) source.isStarting = false;
  }
  ASSERT_TRUE(m_model->source(*id)->isReady());
  m_model->offloads().offload();
  ASSERT_TRUE(m_backup->stalled());

  m_backup->answer();
  ASSERT_TRUE(waitFor([&] {
    const DetectedSource* source = m_model->source(*id);
    return source != nullptr &&
           std::holds_alternative<TransferStatus::Verified>(
               m_model->offloads().status(*source).value) &&
           m_model->diskStepsIdle() && !m_model->isBusy();
  }));
  EXPECT_FALSE(m_model->source(*id)->isStarting);
  EXPECT_EQ(m_model->source(*id)->halves.size(), 1u);
  EXPECT_EQ(m_model->offloads().halves().size(), 1u);
  for (const fs::path& root : m_model->project()->roots) {
    EXPECT_EQ(cardFoldersOf(root).size(), 1u) << root;
  }
}

// A folder added as a source while a project drive hangs: one on the hung drive is looked at
// there, and one elsewhere is compared with the project's folders, which lie on the hung drive
// too. The window keeps turning, and the folder is listed once the drive answers.
TEST_F(StalledDriveTest, TheWindowTurnsWhileAFolderIsAddedWithAProjectOnAHungDrive) {
  struct Case {
    fs::path folder;
    const char* waitingFor;
  };
  for (const Case& each : {Case{m_backup->path() / "cards/B001", "looking at the folder"},
                           Case{m_tree.path() / "cards/B002", "comparing it with the project's"}}) {
    SCOPED_TRACE(each.waitingFor);
    fs::create_directories(each.folder);
    ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
    const std::size_t before = m_model->sources().size();

    m_backup->stall(std::chrono::seconds(10));
    m_model->addSourceFolder(each.folder);
    EXPECT_TRUE(turnsWhileStalled(20)) << each.waitingFor;
    m_backup->answer();
    ASSERT_TRUE(waitFor([&] { return m_model->sources().size() == before + 1; }));
    EXPECT_EQ(m_model->sources().back().root, each.folder);
  }
}

// With the main drive gone, "Reveal in File Manager" looks for today's folder on the hung one.
TEST_F(StalledDriveTest, TheWindowTurnsWhileRevealLooksOnAHungDrive) {
  m_main->unmount();
  ASSERT_TRUE(waitFor([&] { return m_model->availableRoots().size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  const fs::path root = m_model->availableRoots().front();

  m_backup->stall(std::chrono::seconds(10));
  QTest::mouseClick(m_window->findChild<QToolButton*>("revealButton"), Qt::LeftButton);
  EXPECT_TRUE(turnsWhileStalled(20)) << "looking for today's folder";
  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return m_files.shown.size() == 1; }));
  EXPECT_EQ(m_files.shown.front(), std::vector<fs::path>{root});
}

// The new-project sheet opened while the drive of a remembered folder hangs: the sheet shows
// at once, and the folder fills its row once the drive answers.
TEST_F(StalledDriveTest, TheNewProjectSheetOpensWhileARememberedDriveHangs) {
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  m_services.settings().setDefaultMainFolder(QString::fromStdString(m_main->path().string()));
  m_services.settings().setDefaultBackupFolder(QString::fromStdString(m_backup->path().string()));
  ModelNewProjectOperations operations(*m_model);
  testing::ScriptedChooser chooser;

  m_backup->stall(std::chrono::seconds(10));
  QPointer<NewProjectSheet> sheet =
      NewProjectSheet::present(m_services.settings(), operations, chooser, &*m_window);
  EXPECT_TRUE(turnsWhileStalled(20)) << "looking for the remembered folders";
  EXPECT_TRUE(sheet->isVisible());
  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return sheet->presenter().backupFolder().has_value(); }));
  EXPECT_EQ(sheet->presenter().mainFolder(), m_main->path());
  EXPECT_EQ(sheet->presenter().backupFolder(), m_backup->path());
  sheet->close();
}

// Choose… in the new-project sheet while the drive of the folder it shows hangs: the chooser
// opens at once, says that folder does not answer, and shows where drives appear, listed.
TEST_F(StalledDriveTest, ChooseInTheNewProjectSheetOpensTheChooserAtOnceWhileTheFoldersDriveHangs) {
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  m_services.settings().setDefaultMainFolder(QString::fromStdString(m_backup->path().string()));
  ModelNewProjectOperations operations(*m_model);
  DialogFolderChooser chooser(DriveLocations{{}, {m_tree.path()}, m_tree.path()});
  QPointer<NewProjectSheet> sheet =
      NewProjectSheet::present(m_services.settings(), operations, chooser, &*m_window);
  ASSERT_TRUE(waitFor([&] { return sheet->presenter().mainFolder() == m_backup->path(); }));

  m_backup->stall(std::chrono::seconds(20));
  m_heldBefore = m_backup->heldCalls();
  QTest::mouseClick(sheet->findChild<QPushButton*>("mainChooseButton"), Qt::LeftButton);
  QPointer<FolderDialog> dialog = sheet->findChild<FolderDialog*>();
  ASSERT_FALSE(dialog.isNull()) << "no chooser while the drive hangs";
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(turnsWhileStalled(20)) << "looking at the folder";
  EXPECT_TRUE(waitFor([&] { return dialog->folder() == m_tree.path() && dialog->listed(); },
                      std::chrono::seconds(5)))
      << dialog->folder();
  auto* notice = dialog->findChild<QLabel*>("noticeLabel");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->text(), QStringLiteral("\u201Cstalling\u201D isn\u2019t answering. Its drive "
                                           "may be busy or failing."));
  auto* list = dialog->findChild<QListView*>("listView");
  ASSERT_NE(list, nullptr);
  bool listsTheDrive = false;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    listsTheDrive = listsTheDrive || list->model()->index(row, 0).data() == "stalling";
  }
  EXPECT_TRUE(listsTheDrive);
  EXPECT_TRUE(m_backup->stalled());
  // The window, the sheet and the chooser as the user meets them, on a display.
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
      folder != nullptr && QGuiApplication::platformName() == QStringLiteral("xcb")) {
    QTest::qWait(200);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromUtf8(folder) + QStringLiteral("/new_project_sheet_chooser_screen.png"));
  }
  dialog->reject();
  sheet->close();
}

// The settings window opened while the drive of the default backup folder and of the template
// hangs: the window shows and turns, and names the folder and checks the template once the
// drive answers.
TEST_F(StalledDriveTest, TheSettingsWindowOpensWhileItsFoldersDriveHangs) {
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  AppSettings& settings = m_services.settings();
  settings.setDefaultBackupFolder(QString::fromStdString(m_backup->path().string()));
  settings.setTemplatePath(QString::fromStdString((m_backup->path() / "Gone").string()));
  testing::ScriptedChooser chooser;

  m_backup->stall(std::chrono::seconds(10));
  SettingsWindow window(settings, chooser);
  window.show();
  EXPECT_TRUE(turnsWhileStalled(20)) << "naming the folders, checking the template";
  EXPECT_TRUE(window.isVisible());
  m_backup->answer();
  auto* warning = window.findChild<QWidget*>("templateWarning");
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(waitFor([&] { return warning->isVisible(); }));
  EXPECT_TRUE(waitFor([&] {
    return window.findChild<ElidedLabel*>("backupFolderText")->text() ==
           QString::fromStdString(FolderDisplay::name(m_backup->path()));
  }));
}

// A copy that the hung drive holds ends failed, never "safe to format": when the drive answers
// with an error, and when the run is stopped before the drive answers.
TEST_F(StalledDriveTest, ACopyHeldByTheHungDriveEndsFailedWhenItErrsOrIsStopped) {
  struct Case {
    const char* card;
    bool stop;
  };
  for (const Case& each : {Case{"A001", false}, Case{"A002", true}}) {
    SCOPED_TRACE(each.card);
    const fs::path card = m_tree.path() / "cards" / each.card;
    m_tree.writeFileOfSize("cards/" + std::string(each.card) + "/PRIVATE/M4ROOT/CLIP/C0001.MP4",
                           4u << 20);
    const std::optional<Uuid> id = pickCamera(card);
    ASSERT_TRUE(id);
    ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));

    const int heldBefore = m_backup->heldCalls();
    m_stallBeforeCopy = true;
    QTest::mouseClick(m_window->findChild<QPushButton*>("offloadButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return m_backup->heldCalls() > heldBefore; }));
    ASSERT_TRUE(m_backup->stalled());
    bool stopped = false;
    if (each.stop) {
      m_model->stopForQuit([&] { stopped = true; });
      m_backup->answer();
      ASSERT_TRUE(waitFor([&] { return stopped; }));
    } else {
      m_backup->fail(EIO);
    }
    ASSERT_TRUE(waitFor([&] {
      const DetectedSource* source = m_model->source(*id);
      return source != nullptr && std::holds_alternative<TransferStatus::Failed>(
                                      m_model->offloads().status(*source).value);
    }));
    m_backup->answer();
    for (const auto& notice : m_notifications.notices()) {
      EXPECT_FALSE(notice.body.contains(QStringLiteral("safe to format")) ||
                   notice.summary.contains(QStringLiteral("safe to format")))
          << notice.summary.toStdString() << " " << notice.body.toStdString();
    }
  }
}

// The backup stops writing the record once a card's copy is on it: the card is recorded on the
// main drive and verifies, the alert says the backup isn't answering, the next card is
// recorded on the main drive too, and Quit ends while the backup still hangs.
TEST_F(StalledDriveTest, ARecordTheHungDriveHoldsHoldsBackNeitherTheNextCardNorQuit) {
  // The session's recorder, as the offload controller reaches it.
  const std::shared_ptr<ProjectRecorder> recorder =
      static_cast<OffloadController::Model&>(*m_model).recorder();
  ASSERT_TRUE(recorder);
  // Once the main drive holds the record, the backup is not waited for.
  recorder->setPatience({std::chrono::milliseconds(0), std::chrono::seconds(10)});
  const fs::path mainRoot = m_model->project()->roots.at(0);
  auto cardsOnMain = [&] {
    std::set<std::string> cards;
    try {
      if (std::optional<ProjectState> state = ProjectStore::load({mainRoot})) {
        for (const FileRecord& record : state->records) cards.insert(record.card);
      }
    } catch (const std::exception&) {
      // Read while it is put in place.
    }
    return cards;
  };
  auto verifiedCard = [&](const Uuid& id) {
    return waitFor(
        [&] {
          const DetectedSource* source = m_model->source(id);
          return source != nullptr && std::holds_alternative<TransferStatus::Verified>(
                                          m_model->offloads().status(*source).value);
        },
        std::chrono::seconds(20));
  };
  // Two cards of other clips: no duplicate question.
  m_tree.writeFileOfSize("cards/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4", 1u << 20);
  m_tree.writeFileOfSize("cards/A002/PRIVATE/M4ROOT/CLIP/C0002.MP4", 2u << 20);
  const std::optional<Uuid> first = pickCamera(m_tree.path() / "cards/A001");
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  m_stallRecordAfterCopy = true;
  QTest::mouseClick(m_window->findChild<QPushButton*>("offloadButton"), Qt::LeftButton);
  EXPECT_TRUE(verifiedCard(*first)) << "the card waits for the backup's record";
  EXPECT_TRUE(m_backup->stalled());
  EXPECT_EQ(cardsOnMain(), std::set<std::string>{"Card01"});
  ASSERT_TRUE(waitFor([&] { return m_model->presentedError().has_value(); }));
  const QString backupName = QString::fromStdString(m_model->destinationInfo().at(1).name);
  EXPECT_TRUE(m_model->presentedError()->message().contains(
      QStringLiteral("\u201C") + backupName +
      QStringLiteral("\u201D isn't answering; its record will be brought up to date when it "
                     "does.")))
      << m_model->presentedError()->message().toStdString();
  {
    // The alert as the window shows it.
    DialogErrorAlertPresenter presenter(&*m_window);
    ErrorAlert alert(presenter, *m_model);
    ErrorAlertDialog* dialog = nullptr;
    for (auto* shown : m_window->findChildren<ErrorAlertDialog*>()) {
      if (shown->isVisible()) dialog = shown;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("errorMessage")->text(),
              m_model->presentedError()->message());
    if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
      QTest::qWait(100);
      dialog->grab().save(QString::fromUtf8(folder) +
                          QStringLiteral("/record_not_answering_alert.png"));
    }
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return !m_model->presentedError().has_value(); }));
  }

  const std::optional<Uuid> second = pickCamera(m_tree.path() / "cards/A002");
  ASSERT_TRUE(second);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  QTest::mouseClick(m_window->findChild<QPushButton*>("offloadButton"), Qt::LeftButton);
  EXPECT_TRUE(verifiedCard(*second))
      << "the next card waits for the backup: "
      << (m_model->pendingAlert() ? m_model->pendingAlert()->id() : std::string("no question"))
      << ", busy " << m_model->isBusy();
  EXPECT_EQ(cardsOnMain(), (std::set<std::string>{"Card01", "Card02"}));
  EXPECT_TRUE(m_backup->stalled());

  bool stopped = false;
  m_model->stopForQuit([&] { stopped = true; });
  EXPECT_TRUE(waitFor([&] { return stopped; }, std::chrono::seconds(20)))
      << "Quit waits for the backup";
  EXPECT_TRUE(m_backup->stalled()) << "Quit ended while the backup still hangs";

  // Once it answers, the backup gets the whole record.
  m_backup->answer();
  const fs::path backupRoot = m_model->project()->roots.at(1);
  EXPECT_TRUE(waitFor([&] {
    try {
      std::optional<ProjectState> state = ProjectStore::load({backupRoot});
      return state && state->records.size() == 2;
    } catch (const std::exception&) {
      return false;
    }
  }));
}

// Retry of a card whose copy failed, while the hung drive holds the comparison of the card
// with the project folders and the planning again: the window keeps turning, and the card
// copies again once the drive answers.
TEST_F(StalledDriveTest, TheWindowTurnsWhileARetryWaitsForAHungDrive) {
  m_tree.writeFileOfSize("cards/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4", 4u << 20);
  const std::optional<Uuid> id = pickCamera(m_tree.path() / "cards/A001");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  auto status = [&] { return m_model->offloads().status(*m_model->source(*id)).value; };
  const int heldBefore = m_backup->heldCalls();
  m_stallBeforeCopy = true;
  QTest::mouseClick(m_window->findChild<QPushButton*>("offloadButton"), Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return m_backup->heldCalls() > heldBefore; }));
  m_backup->fail(EIO);
  ASSERT_TRUE(waitFor([&] { return std::holds_alternative<TransferStatus::Failed>(status()); }));
  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle() && !m_model->isBusy(); }));

  m_backup->stall(std::chrono::seconds(10));
  m_heldBefore = m_backup->heldCalls();
  m_model->offloads().retry(*id);
  EXPECT_TRUE(turnsWhileStalled(20)) << "the retry's checks";
  m_backup->answer();
  EXPECT_TRUE(waitFor([&] { return std::holds_alternative<TransferStatus::Verified>(status()); }));
}

// Opening a project whose record lies on the hung drive, and adding that drive to a project
// open on another: the window keeps turning, and each ends once the drive answers.
TEST_F(StalledDriveTest, TheWindowTurnsWhileAProjectOnAHungDriveOpensOrIsAdded) {
  const std::vector<fs::path> roots = m_model->project()->roots;
  ASSERT_EQ(roots.size(), 2u);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));

  m_model->closeProject();
  m_backup->stall(std::chrono::seconds(10));
  std::optional<std::exception_ptr> opened;
  m_model->openFolder(roots[1], [&](std::exception_ptr thrown) { opened = thrown; });
  EXPECT_TRUE(turnsWhileStalled(20)) << "reading the record to open";
  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return opened.has_value(); }));
  EXPECT_FALSE(*opened);
  ASSERT_TRUE(m_model->project());
  EXPECT_EQ(m_model->project()->roots, std::vector<fs::path>{roots[1]});

  // The project open on the main drive alone gets the hung drive back.
  m_opened = false;
  m_model->openFolder(roots[0], [&](std::exception_ptr thrown) { m_opened = !thrown; });
  ASSERT_TRUE(waitFor([&] { return m_opened && m_model->diskStepsIdle(); }));
  ASSERT_EQ(m_model->project()->roots, std::vector<fs::path>{roots[0]});
  m_backup->stall(std::chrono::seconds(10));
  m_model->addDestination(roots[1]);
  EXPECT_TRUE(turnsWhileStalled(20)) << "adding the drive";
  m_backup->answer();
  EXPECT_TRUE(waitFor([&] { return m_model->project()->roots.size() == 2; }));
}

// Opening a project while the drive of the settings' template folder hangs: whether the folder
// is a template is looked at off the GUI thread, and the Sync tab gets it once the drive answers.
TEST_F(StalledDriveTest, TheWindowTurnsWhileAProjectOpensAndItsTemplateFoldersDriveHangs) {
  const std::vector<fs::path> roots = m_model->project()->roots;
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  const fs::path templateFolder = m_backup->path() / "Template";
  m_tree.makeFolder(m_backing->path() / "Template");
  m_services.settings().setTemplatePath(QString::fromStdString(templateFolder.string()));
  m_model->closeProject();

  m_backup->stall(std::chrono::seconds(10));
  m_heldBefore = m_backup->heldCalls();
  std::optional<std::exception_ptr> opened;
  m_model->openFolder(roots[0], [&](std::exception_ptr thrown) { opened = thrown; });
  EXPECT_TRUE(turnsWhileStalled(20)) << "looking at the template folder";
  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return opened.has_value(); }));
  EXPECT_FALSE(*opened);
  ASSERT_TRUE(waitFor([&] { return m_model->sync().isOpen(); }));
  EXPECT_EQ(m_model->sync().templateFolder(), templateFolder);
}

// The folder chooser asked to start in a folder on the hung drive: it opens at once on that
// folder and looks at it off the GUI thread, and the window keeps turning.
TEST_F(StalledDriveTest, AFolderChooserStartingOnTheHungDriveOpensAtOnce) {
  DialogFolderChooser chooser;
  std::optional<std::optional<fs::path>> answer;
  m_backup->stall(std::chrono::seconds(10));
  m_heldBefore = m_backup->heldCalls();
  chooser.chooseFolder(&*m_window,
                       FolderRequest{QStringLiteral("Use Folder"), QStringLiteral("Choose"), false,
                                     m_backup->path()},
                       [&](std::optional<fs::path> chosen) { answer = chosen; });
  QPointer<FolderDialog> dialog = m_window->findChild<FolderDialog*>();
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->folder(), m_backup->path());
  EXPECT_TRUE(turnsWhileStalled(20)) << "looking at the start folder";
  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return dialog->listed(); }));
  dialog->reject();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
}

// The folder chooser open on the backup drive when the drive hangs: pressing its Choose button
// looks at the folder off the GUI thread, and the chooser answers with it once the drive does.
TEST_F(StalledDriveTest, ChoosingAFolderOnTheHungDriveKeepsTheWindowTurning) {
  DialogFolderChooser chooser;
  std::optional<std::optional<fs::path>> answer;
  int answers = 0;
  chooser.chooseFolder(
      &*m_window,
      FolderRequest{QStringLiteral("Choose"), QStringLiteral("Choose"), false, m_backup->path()},
      [&](std::optional<fs::path> chosen) {
        answer = chosen;
        ++answers;
      });
  QPointer<FolderDialog> dialog;
  ASSERT_TRUE(waitFor([&] {
    dialog = m_window->findChild<FolderDialog*>();
    return dialog != nullptr && dialog->isVisible();
  }));
  ASSERT_EQ(dialog->folder(), m_backup->path());
  QPushButton* choose = nullptr;
  for (auto* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Choose")) choose = button;
  }
  ASSERT_NE(choose, nullptr);

  m_backup->stall(std::chrono::seconds(10));
  m_heldBefore = m_backup->heldCalls();
  QTest::mouseClick(choose, Qt::LeftButton);
  EXPECT_TRUE(turnsWhileStalled(20)) << "looking at the chosen folder";
  EXPECT_FALSE(answer.has_value()) << "answered before the drive did";
  // A second press while the first looks changes nothing.
  QTest::mouseClick(choose, Qt::LeftButton);
  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, m_backup->path());
  EXPECT_TRUE(waitFor([&] { return dialog.isNull() || !dialog->isVisible(); }));
  QTest::qWait(100);
  EXPECT_EQ(answers, 1);
}

// The folder chooser open above the backup drive when the drive hangs: completing a path typed
// onto the drive and opening the drive's folder list it off the GUI thread, and the window
// keeps turning.
TEST_F(StalledDriveTest, TheChooserKeepsTheWindowTurningWhileTypingIntoAndOpeningTheHungDrive) {
  DialogFolderChooser chooser;
  const fs::path above = m_backup->path().parent_path();
  const QString drive = QString::fromStdString(m_backup->path().filename().string());
  chooser.chooseFolder(
      &*m_window, FolderRequest{QStringLiteral("Choose"), QStringLiteral("Choose"), false, above},
      [](std::optional<fs::path>) {});
  QPointer<FolderDialog> dialog;
  ASSERT_TRUE(waitFor([&] {
    dialog = m_window->findChild<FolderDialog*>();
    return dialog != nullptr && dialog->isVisible();
  }));
  auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(list, nullptr);
  ASSERT_NE(name, nullptr);
  QModelIndex row;
  ASSERT_TRUE(waitFor([&] {
    QAbstractItemModel* model = list->model();
    for (int at = 0; at < model->rowCount(list->rootIndex()); ++at) {
      const QModelIndex index = model->index(at, 0, list->rootIndex());
      if (index.data().toString() == drive) row = index;
    }
    return row.isValid();
  }));

  m_backup->stall(std::chrono::seconds(10));
  m_heldBefore = m_backup->heldCalls();
  name->setFocus();
  QTest::keyClicks(name, drive + QStringLiteral("/P"));
  EXPECT_TRUE(turnsWhileStalled(20)) << "completing a name typed on the hung drive";

  name->clear();
  list->scrollTo(row);
  const QPoint onRow = list->visualRect(row).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onRow);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onRow);
  EXPECT_TRUE(turnsWhileStalled(20)) << "opening the hung drive's folder";
  EXPECT_EQ(dialog->folder(), m_backup->path());
  EXPECT_FALSE(dialog->listed());
  m_backup->answer();
  EXPECT_TRUE(waitFor([&] { return dialog->listed(); }));
  dialog->reject();
}

// A project whose backup drive, with a volume UUID, stops answering while a card on that same
// volume is refused: the drive's name in the refusal is read off the GUI thread when no
// destination row names it.
class StalledDriveRefusalTest : public testing::ProjectWindowOnDrives {
 protected:
  static constexpr const char* kUuid = "7c1e5b4a-2f3d-4e6a-8b9c-0d1e2f3a4b5c";

  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs, MountKind::ext4);
    m_main.emplace(m_mounts.mountTmpfs(1ull << 30));
    m_backing.emplace(m_mounts.mountExt4("SHUTTLE", kUuid, 64));
    try {
      // Listed in the mount table as backed by the ext4 image's device, whose UUID it reports.
      m_backup.emplace(m_backing->path(), m_tree.makeFolder("stalling"), m_backing->device());
    } catch (const std::exception& error) {
      if (testing::isContinuousIntegration()) FAIL() << error.what();
      GTEST_SKIP() << error.what();
    }
    openWindow({m_main->path(), m_backup->path()});
    ASSERT_TRUE(waitFor([&] { return m_model->availableRoots().size() == 2; }));
  }
  void TearDown() override {
    if (m_backup) m_backup->answer();
    ProjectWindowOnDrives::TearDown();
  }

  std::optional<Mount> m_main;
  std::optional<Mount> m_backing;
  std::optional<StallingDrive> m_backup;
};

TEST_F(StalledDriveRefusalTest, TheRefusalOfACardOnAProjectDriveNamesItOffTheGuiThread) {
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  const fs::path backupRoot = m_model->project()->roots.at(1);
  ASSERT_EQ(m_model->protectedFolders().at(1).volumeUUID, std::string(kUuid));
  // A card that the model sees on the backup drive's volume: it overlaps the project folder
  // there without a look at the drive.
  DetectedSource card(
      Uuid::random(),
      VolumeInfo("/media/crew/SHUTTLE", "SHUTTLE", std::string(kUuid), false, false, true),
      "/media/crew/SHUTTLE", CardType::sony, {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 1000, {}}},
      MediaKind::video, DetectedSource::Role::card);
  // It has started: a listed card that has not would be taken off the list as overlapping.
  card.halves = {Uuid::random()};
  m_model->setSources({card});
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  m_model->setDestinationInfo({});  // no row names the drive
  const std::string driveName = FolderDisplay::driveName(backupRoot);

  m_backup->stall(std::chrono::seconds(10));
  int heldBefore = m_backup->heldCalls();
  m_model->offloads().retry(card.id());
  EXPECT_TRUE(testing::turnsWhileStalled(*m_backup, 20, heldBefore)) << "naming the drive";
  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return m_model->presentedError().has_value(); }));
  EXPECT_EQ(m_model->presentedError()->message(),
            QStringLiteral("This project has a folder on the same drive (") +
                QString::fromStdString(driveName) +
                QStringLiteral("). Nothing is ever copied onto a card."));
}

}  // namespace
}  // namespace ardentwick
