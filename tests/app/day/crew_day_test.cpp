// A crew's shooting day in the real window: the application's own shell, main window and views,
// used only as a user would (clicks, typing, menu commands), on real drives and cards (loop
// mounts; exFAT through FUSE) with fake desktop services on private buses. What it leaves on the
// drives is checked afterwards with outside tools.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/drive_ejector.h"
#include "app/services/settings_store.h"
#include "app/shell/app_menus.h"
#include "app/shell/application_shell.h"
#include "app/shell/question_dialog.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/error_alert.h"
#include "app/views/common/folder_dialog.h"
#include "app/views/common/popover.h"
#include "app/views/reports/report_list_model.h"
#include "app/views/sheets/duplicate_sheet_view.h"
#include "app/views/sheets/new_project_sheet_view.h"
#include "app/views/sidebar/sidebar_rows.h"
#include "app/views/transfers/transfer_row_view.h"
#include "tests/app/day/day_buses.h"
#include "tests/app/day/day_cards.h"
#include "tests/app/day/day_disk.h"
#include "tests/app/day/day_window.h"
#include "tests/app/day/day_x11.h"
#include "tests/app/model/card_mounts.h"
#include "tests/app/support/fake_inhibit_portal.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/fake_notifications.h"
#include "tests/app/support/fake_udisks.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::chooseFolder;
using testing::click;
using testing::eventually;
using testing::Mount;
using testing::MountKind;
using testing::Remount;
using testing::screenshot;
using testing::screenshotOfScreen;
using testing::visibleChildren;
using testing::waitForChild;
using testing::waitForWindow;

// Holds the copy before it opens any of the files it is told to hold, until the test lets the
// waiting copies through or opens it for good. Only the copy's own threads wait here.
class CopyGate {
 public:
  void hold(std::set<std::string> files) {
    std::lock_guard lock(m_mutex);
    m_files = std::move(files);
  }
  // On the copy's thread, before it opens `file`.
  void pass(const std::string& file) {
    std::unique_lock lock(m_mutex);
    if (m_open || m_files.count(file) == 0) return;
    ++m_waiting;
    m_changed.wait(lock, [&] { return m_open || m_tickets > 0; });
    if (!m_open) --m_tickets;
    --m_waiting;
  }
  int waiting() {
    std::lock_guard lock(m_mutex);
    return m_waiting;
  }
  // Lets each copy waiting now open its file; one that comes back to the gate waits again.
  void letWaitingThrough() {
    std::lock_guard lock(m_mutex);
    m_tickets = m_waiting;
    m_changed.notify_all();
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<std::string> m_files;
  int m_waiting = 0;
  int m_tickets = 0;
  bool m_open = false;
};

// A card of the day: its image (written once, then taken out) and the files on it with the
// XXH64 the outside tool gives each before anything copies them.
struct Card {
  std::optional<Mount> image;
  fs::path slot;  // where the card is mounted while it is in
  std::vector<std::string> files;
  std::map<std::string, std::string> hashes;  // relative path → XXH64
  std::optional<Remount> inserted;
};

QString text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), bytes.size()); }

class CrewDayTest : public ::testing::Test {
 protected:
  ~CrewDayTest() override {
    // The copy never waits for a test that has ended.
    m_gate->open();
    m_shell.reset();
  }

  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::exfat);
    // The application reached the private buses, where the fake services answer.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_TRUE(QDBusConnection::systemBus().isConnected());
    // Big enough for the start check's headroom of 512 MB; the images are sparse.
    m_main.emplace(m_mounts.mountExt4("MAIN_SSD", "3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b", 600));
    m_backup.emplace(m_mounts.mountExfat(600, "BACKUP"));
    m_udisks.addDrive(QStringLiteral("CardReader"), true, true);
    m_udisks.onUnmount = [this](const QString& device) {
      for (Card* card : {&m_camera, &m_sound, &m_second, &m_pulled}) {
        if (card->image && QString::fromStdString(card->image->device()) == device &&
            card->inserted) {
          card->inserted->unmount();
        }
      }
    };
    prepare(m_camera, "C70_CARD", "4a5b6c7d-8e9f-4a0b-9c1d-2e3f4a5b6c7d", [](const fs::path& root) {
      return testing::writeCameraCard(root, "A001", 3, "EOS C70", 1);
    });
    prepare(m_sound, "F8N_SD", "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e",
            [](const fs::path& root) { return testing::writeSoundCard(root, 2); });
    prepare(m_second, "C300_CARD", "6c7d8e9f-0a1b-4c2d-9e3f-4a5b6c7d8e9f",
            [](const fs::path& root) {
              return testing::writeCameraCard(root, "B001", 4, "EOS C300 Mark III", 2001);
            });
    prepare(m_pulled, "C500_CARD", "7d8e9f0a-1b2c-4d3e-8f4a-5b6c7d8e9f0a",
            [](const fs::path& root) {
              return testing::writeCameraCard(root, "C001", 2, "EOS C500 Mark II", 3001);
            });
  }

  // A failed day leaves a picture of every window that was showing, to see what the user saw.
  void TearDown() override {
    if (!HasFailure()) return;
    int index = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      screenshot(widget, QStringLiteral("failure-%1-%2").arg(++index).arg(widget->objectName()));
    }
  }

  // Writes a card on an image of its own, hashes its files with the outside tool and takes it
  // out again: a card comes to the day already filled.
  template <typename Write>
  void prepare(Card& card, const std::string& label, const std::string& uuid, Write write) {
    card.image.emplace(m_mounts.mountExt4(label, uuid, 48));
    card.files = write(card.image->path());
    std::vector<fs::path> paths;
    for (const std::string& file : card.files) paths.push_back(card.image->path() / file);
    const std::map<fs::path, std::string> hashes = testing::xxhsum(paths);
    for (const std::string& file : card.files) {
      auto found = hashes.find(card.image->path() / file);
      ASSERT_NE(found, hashes.end()) << file;
      card.hashes[file] = found->second;
    }
    card.image->unmount();
    card.slot = m_mounts.root() / label;
    m_udisks.addBlock(QString::fromStdString(card.image->device()), QStringLiteral("CardReader"));
  }

  void insert(Card& card) {
    card.inserted.reset();
    card.inserted.emplace(Remount::ext4(card.image->device(), card.slot));
  }

  // Starts the application as the program does: the shell over the user's settings, the
  // main window shown. Drives appear below the test's mount folder, and the copy passes the
  // gate before it opens a file.
  ApplicationShell& start() {
    m_shell.reset();
    m_shell = std::make_unique<ApplicationShell>(
        std::make_shared<SettingsStore>(m_tree.path() / "settings.json"));
    AppModel::SessionSetup setup;
    setup.driveFolders = {m_mounts.root()};
    setup.copyEngine.beforeSourceRead = [gate = m_gate](const std::string& file) {
      gate->pass(file);
    };
    m_shell->model().setSessionSetup(std::move(setup));
    m_shell->attach(*qApp);
    m_shell->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_shell->window()));
    return *m_shell;
  }

  QMainWindow& window() { return m_shell->window(); }

  // The sidebar's row of the card in its slot that is connected (a card taken out after it
  // was offloaded stays listed, dimmed) and passes `also`.
  SidebarCardRow* cardRow(const Card& card,
                          const std::function<bool(SidebarCardRow*)>& also = nullptr) {
    SidebarCardRow* found = nullptr;
    eventually([&] {
      found = nullptr;
      for (SidebarCardRow* row : visibleChildren<SidebarCardRow>(&window())) {
        if (row->toolTip() == text(card.slot.string()) && row->presentation().connected &&
            !row->presentation().scanning && (!also || also(row))) {
          found = row;
        }
      }
      return found != nullptr;
    });
    return found;
  }
  static QString labelOf(QWidget* row, const char* name) {
    if (auto* label = row->findChild<QLabel*>(QString::fromUtf8(name))) return label->text();
    if (auto* label = row->findChild<ElidedLabel*>(QString::fromUtf8(name))) return label->text();
    return {};
  }

  // A sheet, question, alert or chooser as the window manager sees it: a dialog that belongs to
  // `owner` (kept above it, never a free window), offering no minimise or maximise, centred
  // over it.
  void expectDialogOf(QWidget* dialog, QWidget* owner, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(dialog->isWindow());
    // The window manager places a new window after it maps: on a busy machine that is a few
    // turns of the event loop after the dialog shows.
    const auto offset = [&] {
      return dialog->frameGeometry().center() - owner->frameGeometry().center();
    };
    eventually([&] { return std::abs(offset().x()) <= 40 && std::abs(offset().y()) <= 80; },
               std::chrono::seconds(10));
    EXPECT_LE(std::abs(offset().x()), 40) << "not centred over its window";
    EXPECT_LE(std::abs(offset().y()), 80) << "not centred over its window";
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    const testing::X11WindowFacts facts = testing::windowFacts(dialog->winId());
    EXPECT_NE(std::find(facts.types.begin(), facts.types.end(), "_NET_WM_WINDOW_TYPE_DIALOG"),
              facts.types.end());
    EXPECT_EQ(facts.transientFor, static_cast<std::uint32_t>(owner->winId()));
    ASSERT_TRUE(facts.motifFunctions.has_value());
    EXPECT_EQ(*facts.motifFunctions & (testing::kMotifMinimize | testing::kMotifMaximize), 0u);
  }

  // Picks the letter in the camera picker the card's row shows: with Return when the picker
  // proposes that letter and `keyboard` asks for it, else with a click. A card whose camera the
  // project already knows may get its letter without asking. `picture` names a picture of the
  // window with the picker open.
  bool pickCamera(SidebarCardRow* row, const QString& letter, bool keyboard = false,
                  const QString& picture = {}) {
    const QString chosen = letter + QStringLiteral(" Cam");
    Popover* popup = nullptr;
    if (!eventually([&] {
          popup = row->pickerPopup();
          return (popup != nullptr && popup->isVisible()) || labelOf(row, "cardDetail") == chosen;
        })) {
      return false;
    }
    if (popup != nullptr && !picture.isEmpty()) {
      EXPECT_TRUE(screenshot(&window(), picture));
    }
    auto* confirm = popup != nullptr ? popup->findChild<QPushButton*>("confirmButton") : nullptr;
    if (keyboard && confirm != nullptr && confirm->text() == QStringLiteral("Use ") + chosen) {
      // The picker has the keyboard; Return presses its default button.
      QWidget* focused = QApplication::focusWidget();
      EXPECT_TRUE(focused != nullptr && popup->isAncestorOf(focused));
      QTest::keyClick(focused != nullptr ? focused : popup, Qt::Key_Return);
    } else if (popup != nullptr) {
      // A letter the row does not offer yet is added with "+".
      const QString name = QStringLiteral("letter") + letter;
      for (int added = 0; added < 26 && popup->findChild<QPushButton*>(name) == nullptr; ++added) {
        if (!click(popup->findChild<QPushButton*>(QStringLiteral("addLetterButton")))) break;
      }
      if (!click(popup->findChild<QPushButton*>(name))) return false;
    }
    return eventually([&] { return labelOf(row, "cardDetail") == chosen; });
  }

  // Ejects the card with its row's eject button, through the desktop's disk service.
  void eject(Card& card) {
    SidebarCardRow* row = cardRow(card);
    ASSERT_NE(row, nullptr);
    const QString unmount =
        QStringLiteral("Unmount ") + QString::fromStdString(card.image->device());
    const qsizetype before = m_udisks.calls().count(unmount);
    ASSERT_TRUE(click(waitForChild<QToolButton>(row, QStringLiteral("ejectButton"))));
    ASSERT_TRUE(eventually([&] {
      return m_udisks.calls().count(unmount) > before &&
             !testing::fileSystemTypeAt(card.slot).has_value();
    })) << m_udisks.calls().join(", ").toStdString();
  }

  QAbstractButton* tab(const char* name) {
    return waitForChild<QToolButton>(&window(), QString::fromUtf8(name));
  }

  // The Transfers tab's rows, and whether each one says "Safe to format".
  std::vector<TransferRowView*> transferRows() {
    return visibleChildren<TransferRowView>(&window(), QStringLiteral("transferRow"));
  }
  bool allSafeToFormat(std::size_t rows) {
    std::vector<TransferRowView*> shown = transferRows();
    return shown.size() == rows &&
           std::all_of(shown.begin(), shown.end(), [](TransferRowView* row) {
             auto* safe = row->findChild<QWidget*>(QStringLiteral("safeToFormat"));
             return safe != nullptr && safe->isVisible();
           });
  }

  // The question dialog showing now, once there is one.
  QuestionDialog* question() { return waitForWindow<QuestionDialog>(); }

  std::vector<std::string> notices() {
    std::vector<std::string> summaries;
    for (const auto& notice : m_notifications.notices()) {
      summaries.push_back(notice.summary.toStdString());
    }
    return summaries;
  }

  // Every regular file below the captured-media folders of a drive's project.
  static std::vector<fs::path> capturedFiles(const fs::path& mount) {
    std::vector<fs::path> files;
    const fs::path root = testing::projectRootOn(mount);
    for (const char* folder :
         {"01_Footage/01_Captured", "02_Audio/01_Captured", "03_GFX/02_Photos"}) {
      for (const fs::path& file : testing::filesEndingWith(root / folder, ""))
        files.push_back(file);
    }
    return files;
  }

  // On both drives: the project record lists every file of the card as verified with the
  // card's own hash, under `camera` and `card`, and the copy it points to has that hash.
  void expectCardOnDrives(const Card& card, const std::string& camera,
                          const std::string& cardName) {
    for (const Mount* drive : {&*m_main, &*m_backup}) {
      SCOPED_TRACE(drive->path().string());
      const fs::path root = testing::projectRootOn(drive->path());
      const std::vector<testing::RecordedFile> records = testing::recordedFiles(root);
      std::vector<fs::path> copies;
      for (const std::string& file : card.files) {
        auto record = std::find_if(records.begin(), records.end(), [&](const auto& listed) {
          return listed.relativePath == file && listed.camera == camera && listed.card == cardName;
        });
        ASSERT_NE(record, records.end()) << file << " is not in the project record";
        EXPECT_TRUE(record->verified) << file;
        EXPECT_EQ(record->xxh64, card.hashes.at(file)) << file;
        copies.push_back(record->location(root));
      }
      const std::map<fs::path, std::string> hashes = testing::xxhsum(copies);
      for (std::size_t index = 0; index < copies.size(); ++index) {
        auto found = hashes.find(copies[index]);
        ASSERT_NE(found, hashes.end()) << copies[index] << " was not copied";
        EXPECT_EQ(found->second, card.hashes.at(card.files[index])) << copies[index];
      }
    }
  }

  void createProject();
  void offloadCameraAndSound();
  void checkTheDrives();
  void offloadTheSameCardAgain();
  void pullACardWhileItCopies();
  void quitWhileCopyingAndResume();

  testing::TempTree m_tree;
  testing::Mounts m_mounts;
  std::optional<Mount> m_main;
  std::optional<Mount> m_backup;
  testing::FakeNotifications m_notifications{testing::dayBuses().session};
  testing::FakeLogind m_logind{testing::dayBuses().system};
  testing::FakeInhibitPortal m_portal{testing::dayBuses().session};
  testing::FakeUDisks m_udisks{testing::dayBuses().system};
  Card m_camera;
  Card m_sound;
  Card m_second;
  Card m_pulled;
  QString m_projectName;
  std::shared_ptr<CopyGate> m_gate = std::make_shared<CopyGate>();
  // Declared last: the application goes first.
  std::unique_ptr<ApplicationShell> m_shell;
};

// --- The day's steps, in the order the crew goes through them ------------------------------

void CrewDayTest::createProject() {
  // No project yet: the start screen, and a new project on the two drives.
  QWidget* startView = waitForChild<QWidget>(&window(), QStringLiteral("startView"));
  ASSERT_NE(startView, nullptr);
  EXPECT_TRUE(screenshot(&window(), QStringLiteral("1-start-screen")));
  ASSERT_TRUE(click(waitForChild<QPushButton>(startView, QStringLiteral("newProjectButton"))));
  auto* sheet = waitForWindow<NewProjectSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_NO_FATAL_FAILURE(expectDialogOf(sheet, &window(), "the new-project sheet"));
  auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("projectNameField"));
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(eventually([&] { return !name->text().isEmpty(); })) << "the date prefix";
  name->setFocus();
  name->end(false);
  QTest::keyClicks(name, QStringLiteral("Feature"));
  ASSERT_TRUE(click(sheet->findChild<QPushButton*>(QStringLiteral("mainChooseButton"))));
  auto* chooser = waitForWindow<FolderDialog>();
  ASSERT_NO_FATAL_FAILURE(expectDialogOf(chooser, sheet, "a folder chooser"));
  EXPECT_TRUE(eventually([&] { return chooser->listed(); }));
  EXPECT_TRUE(screenshotOfScreen(&window(), QStringLiteral("2-folder-chooser")));
  ASSERT_TRUE(chooseFolder(m_main->path()));
  ASSERT_TRUE(click(sheet->findChild<QPushButton*>(QStringLiteral("backupChooseButton"))));
  ASSERT_TRUE(chooseFolder(m_backup->path()));
  // Each drive is named by its volume once the model has looked at it.
  EXPECT_TRUE(eventually([&] {
    return labelOf(sheet, "mainFolderText") == QStringLiteral("MAIN_SSD") &&
           labelOf(sheet, "backupFolderText") == QStringLiteral("BACKUP");
  })) << labelOf(sheet, "mainFolderText").toStdString()
      << ", " << labelOf(sheet, "backupFolderText").toStdString();
  EXPECT_TRUE(screenshot(sheet, QStringLiteral("2-new-project-sheet")));
  EXPECT_TRUE(screenshotOfScreen(&window(), QStringLiteral("2-window-with-new-project-sheet")));
  ASSERT_TRUE(click(sheet->findChild<QPushButton*>(QStringLiteral("createButton"))));

  QWidget* projectWindow = waitForChild<QWidget>(&window(), QStringLiteral("projectWindow"));
  ASSERT_NE(projectWindow, nullptr);
  m_projectName = labelOf(projectWindow, "projectTitle");
  EXPECT_TRUE(m_projectName.endsWith(QStringLiteral("_Feature"))) << m_projectName.toStdString();
  EXPECT_EQ(window().windowTitle(), m_projectName);
  for (const Mount* drive : {&*m_main, &*m_backup}) {
    EXPECT_TRUE(fs::is_directory(drive->path() / m_projectName.toStdString() / "00_Docs"))
        << drive->path();
  }

  // The settings, from the toolbar: a window of its own that fits a 1366 × 768 screen, closed
  // with Escape.
  ASSERT_TRUE(click(waitForChild<QToolButton>(projectWindow, QStringLiteral("settingsButton"))));
  QWidget* settings = nullptr;
  ASSERT_TRUE(eventually([&] {
    settings = m_shell->settingsWindow();
    return settings != nullptr && settings->isVisible();
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  EXPECT_LE(settings->frameGeometry().height(), 700);
  // Over the window it was opened from, centred, whole on the screen.
  ASSERT_TRUE(eventually([&] {
    const QPoint off = settings->frameGeometry().center() - window().frameGeometry().center();
    return std::abs(off.x()) <= 24 && std::abs(off.y()) <= 24;
  })) << "settings at "
      << settings->frameGeometry().x() << "," << settings->frameGeometry().y() << ", window at "
      << window().frameGeometry().x() << "," << window().frameGeometry().y();
  EXPECT_TRUE(settings->screen()->availableGeometry().contains(settings->frameGeometry()));
  // The default folders the new project remembered, named by their volumes.
  EXPECT_TRUE(eventually([&] {
    return labelOf(settings, "mainFolderText") == QStringLiteral("MAIN_SSD") &&
           labelOf(settings, "backupFolderText") == QStringLiteral("BACKUP");
  })) << labelOf(settings, "mainFolderText").toStdString()
      << ", " << labelOf(settings, "backupFolderText").toStdString();
  EXPECT_TRUE(screenshotOfScreen(settings, QStringLiteral("2-settings-window")));
  settings->activateWindow();
  QTest::keyClick(
      QApplication::focusWidget() != nullptr && QApplication::focusWidget()->window() == settings
          ? QApplication::focusWidget()
          : settings,
      Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return !settings->isVisible(); }));
}

void CrewDayTest::offloadCameraAndSound() {
  // Two cards go in while the window is open.
  insert(m_camera);
  insert(m_sound);
  SidebarCardRow* camera = cardRow(m_camera);
  SidebarCardRow* sound = cardRow(m_sound);
  ASSERT_NE(camera, nullptr) << "the camera card is not listed";
  ASSERT_NE(sound, nullptr) << "the sound card is not listed";
  EXPECT_EQ(labelOf(camera, "cardName"), QStringLiteral("Canon EOS C70"));
  EXPECT_EQ(labelOf(sound, "cardName"), QStringLiteral("Zoom F8n Pro"));
  EXPECT_EQ(labelOf(sound, "cardDetail"), QStringLiteral("Audio"));
  ASSERT_TRUE(eventually([&] { return transferRows().size() == 2; }));
  // A fresh project proposes "A": Return takes it.
  ASSERT_TRUE(pickCamera(camera, QStringLiteral("A"), true, QStringLiteral("3-camera-picker")));

  // Both offloaded at once.
  ASSERT_TRUE(click(waitForChild<QPushButton>(&window(), QStringLiteral("offloadButton"))));
  ASSERT_TRUE(eventually([&] { return allSafeToFormat(2); }, 180s))
      << transferRows().size() << " rows";
  EXPECT_FALSE(m_logind.inhibitions().empty()) << "the machine was not kept awake";
  ASSERT_FALSE(m_portal.inhibitions().empty()) << "the desktop was not asked to stay awake";
  EXPECT_EQ(m_portal.inhibitions().front().flags, 4u) << "suspend only: the screen still locks";
  EXPECT_TRUE(screenshot(&window(), QStringLiteral("4-transfers-safe-to-format")));

  // Proxies of the camera card, made on the main drive and mirrored to the backup.
  ASSERT_TRUE(click(tab("proxiesTab")));
  ASSERT_TRUE(eventually(
      [&] {
        for (QWidget* row : visibleChildren<QWidget>(&window(), QStringLiteral("proxyRow"))) {
          if (labelOf(row, "statusText") == QStringLiteral("3 proxies made")) return true;
        }
        return false;
      },
      180s));
  EXPECT_TRUE(screenshot(&window(), QStringLiteral("5-proxies-tab")));
  // All done: the machine may sleep again, and each card was announced once.
  ASSERT_TRUE(eventually([&] { return m_logind.heldCount() == 0 && m_portal.heldCount() == 0; }));
  ASSERT_TRUE(eventually([&] { return notices().size() >= 2; }));
  std::vector<std::string> announced = notices();
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ(announced, (std::vector<std::string>{"A-Cam Card01 is safe to format",
                                                 "Audio-F8n Card01 is safe to format"}));

  // The Sync tab, first shown now that both cards are safe, has the day's clips.
  ASSERT_TRUE(click(tab("syncTab")));
  QWidget* day = nullptr;
  ASSERT_TRUE(eventually([&] {
    const std::vector<QWidget*> rows =
        visibleChildren<QWidget>(&window(), QStringLiteral("dayRow"));
    day = rows.size() == 1 ? rows.front() : nullptr;
    return day != nullptr;
  })) << "the Sync tab shows no day";
  EXPECT_EQ(labelOf(day, "cameraCounts"), QStringLiteral("A-Cam 3 clips"));
  EXPECT_EQ(labelOf(day, "audioCounts"), QStringLiteral("F8n 2 clips"));
  EXPECT_TRUE(screenshot(&window(), QStringLiteral("5-sync-tab-after-offload")));

  // The Reports tab lists both cards' PDFs: one for each half (the camera's clips and photos,
  // the recorder's sound).
  ASSERT_TRUE(click(tab("reportsTab")));
  auto* reports = waitForChild<QTableView>(&window(), QStringLiteral("reportTable"));
  ASSERT_NE(reports, nullptr);
  ASSERT_TRUE(eventually([&] { return reports->model()->rowCount() == 3; }))
      << reports->model()->rowCount() << " reports";
  EXPECT_TRUE(screenshot(&window(), QStringLiteral("6-reports-tab")));
  for (int row = 0; row < reports->model()->rowCount(); ++row) {
    const fs::path pdf = ReportListModel::path(reports->model()->index(row, 0));
    EXPECT_EQ(pdf.extension(), ".pdf");
    EXPECT_GE(testing::pdfPages(pdf), 1) << pdf;
  }
  // No PDF viewer on this desktop: a double-click says so, with the reports' folder.
  const QModelIndex firstReport = reports->model()->index(0, 1);
  const QPoint onRow = reports->visualRect(firstReport).center();
  QTest::mouseClick(reports->viewport(), Qt::LeftButton, Qt::NoModifier, onRow);
  QTest::mouseDClick(reports->viewport(), Qt::LeftButton, Qt::NoModifier, onRow);
  auto* notOpened = waitForWindow<ErrorAlertDialog>();
  ASSERT_NE(notOpened, nullptr);
  ASSERT_NO_FATAL_FAILURE(expectDialogOf(notOpened, &window(), "the alert of a report not opened"));
  EXPECT_TRUE(
      labelOf(notOpened, "errorTitle").startsWith(QStringLiteral("No application can open")));
  const fs::path reportsFolder = ReportListModel::path(reports->model()->index(0, 0)).parent_path();
  EXPECT_TRUE(labelOf(notOpened, "errorMessage").endsWith(text(reportsFolder.string())))
      << labelOf(notOpened, "errorMessage").toStdString();
  EXPECT_TRUE(screenshotOfScreen(&window(), QStringLiteral("6-report-not-opened")));
  QPointer<ErrorAlertDialog> shownAlert = notOpened;
  QTest::keyClick(notOpened, Qt::Key_Escape);
  ASSERT_TRUE(eventually([&] { return shownAlert.isNull() || !shownAlert->isVisible(); }));
  ASSERT_TRUE(click(tab("transfersTab")));
  // No file manager either: "Reveal in File Manager" says so, with the folder to go to.
  ASSERT_TRUE(click(waitForChild<QToolButton>(&window(), QStringLiteral("revealButton"))));
  auto* notShown = waitForWindow<ErrorAlertDialog>();
  ASSERT_NE(notShown, nullptr);
  ASSERT_NO_FATAL_FAILURE(expectDialogOf(notShown, &window(), "the alert of a folder not shown"));
  EXPECT_TRUE(
      labelOf(notShown, "errorTitle").startsWith(QStringLiteral("No file manager can show")))
      << labelOf(notShown, "errorTitle").toStdString();
  EXPECT_TRUE(labelOf(notShown, "errorMessage").contains(text(m_main->path().string())));
  QPointer<ErrorAlertDialog> shownNotice = notShown;
  QTest::keyClick(notShown, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return shownNotice.isNull() || !shownNotice->isVisible(); }));

  // The reader is busy the first time: an alert says what to do, not what the bus said.
  m_udisks.refuse(QStringLiteral("Unmount"),
                  QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"),
                  QStringLiteral("Error unmounting /dev/loop7: target is busy"));
  ASSERT_TRUE(click(waitForChild<QToolButton>(cardRow(m_camera), QStringLiteral("ejectButton"))));
  auto* refused = waitForWindow<ErrorAlertDialog>();
  ASSERT_NE(refused, nullptr);
  ASSERT_NO_FATAL_FAILURE(expectDialogOf(refused, &window(), "the eject alert"));
  EXPECT_EQ(labelOf(refused, "errorTitle"), QStringLiteral("Couldn't eject C70_CARD."));
  EXPECT_EQ(labelOf(refused, "errorMessage"), DriveEjector::sentence(DriveEjector::Problem::busy));
  EXPECT_TRUE(screenshotOfScreen(&window(), QStringLiteral("4-eject-alert")));
  QPointer<ErrorAlertDialog> ejectAlert = refused;
  QTest::keyClick(refused, Qt::Key_Return);
  ASSERT_TRUE(eventually([&] { return ejectAlert.isNull() || !ejectAlert->isVisible(); }));
  m_udisks.allow(QStringLiteral("Unmount"));

  // Both cards ejected through the desktop's disk service.
  ASSERT_NO_FATAL_FAILURE(eject(m_camera));
  ASSERT_NO_FATAL_FAILURE(eject(m_sound));
  EXPECT_TRUE(m_udisks.calls().contains(QStringLiteral("Eject CardReader")) ||
              m_udisks.calls().contains(QStringLiteral("PowerOff CardReader")))
      << m_udisks.calls().join(", ").toStdString();
}

void CrewDayTest::checkTheDrives() {
  expectCardOnDrives(m_camera, "A-Cam", "Card01");
  expectCardOnDrives(m_sound, "Audio-F8n", "Card01");
  for (const Mount* drive : {&*m_main, &*m_backup}) {
    SCOPED_TRACE(drive->path().string());
    const fs::path root = testing::projectRootOn(drive->path());
    // The sound card's files are in the record too, each once, with its own hash.
    const std::vector<testing::RecordedFile> records = testing::recordedFiles(root);
    for (const std::string& file : m_sound.files) {
      EXPECT_EQ(std::count_if(records.begin(), records.end(),
                              [&](const testing::RecordedFile& record) {
                                return record.relativePath == file && record.verified &&
                                       record.kind == "audio" &&
                                       record.xxh64 == m_sound.hashes.at(file);
                              }),
                1)
          << file;
    }
    // Every MHL is well formed and each of its hashes is that of the card's file.
    const std::vector<fs::path> lists = testing::filesEndingWith(root / "00_Docs", ".mhl");
    EXPECT_EQ(lists.size(), 3u);
    std::size_t entries = 0;
    for (const fs::path& list : lists) {
      for (const testing::MhlEntry& entry : testing::mhlEntries(list)) {
        ++entries;
        bool matched = false;
        for (const Card* card : {&m_camera, &m_sound}) {
          auto hash = card->hashes.find(entry.file);
          if (hash == card->hashes.end()) continue;
          matched = true;
          EXPECT_EQ(entry.xxh64, hash->second) << list << ": " << entry.file;
        }
        EXPECT_TRUE(matched) << list << " lists " << entry.file;
      }
    }
    EXPECT_EQ(entries, m_camera.files.size() + m_sound.files.size());
    const std::vector<fs::path> pdfs = testing::filesEndingWith(root / "00_Docs", ".pdf");
    EXPECT_EQ(pdfs.size(), 3u);
    for (const fs::path& pdf : pdfs) EXPECT_GE(testing::pdfPages(pdf), 1) << pdf;
    // One ProRes Proxy movie per clip.
    const std::vector<fs::path> proxies =
        testing::filesEndingWith(root / "01_Footage/02_Proxies", ".mov");
    EXPECT_EQ(proxies.size(), 3u);
    for (const fs::path& proxy : proxies) {
      const testing::VideoFormat format = testing::videoFormat(proxy);
      EXPECT_EQ(format.codec, "prores") << proxy;
      EXPECT_EQ(format.profile, "Proxy") << proxy;
    }
    EXPECT_EQ(testing::leftovers(drive->path()), std::vector<fs::path>{});
  }
}

void CrewDayTest::offloadTheSameCardAgain() {
  std::vector<fs::path> before = capturedFiles(m_main->path());
  const std::vector<fs::path> backupBefore = capturedFiles(m_backup->path());
  before.insert(before.end(), backupBefore.begin(), backupBefore.end());

  // The camera card goes in again: listed anew, while the one offloaded before stays listed.
  insert(m_camera);
  SidebarCardRow* again = cardRow(m_camera);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(pickCamera(again, QStringLiteral("A")));
  ASSERT_TRUE(click(waitForChild<QPushButton>(&window(), QStringLiteral("offloadButton"))));
  auto* sheet = waitForWindow<DuplicateSheetView>();
  ASSERT_NE(sheet, nullptr) << "no duplicate question";
  ASSERT_NO_FATAL_FAILURE(expectDialogOf(sheet, &window(), "the duplicate sheet"));
  EXPECT_TRUE(screenshot(sheet, QStringLiteral("7-duplicate-sheet")));
  EXPECT_TRUE(screenshotOfScreen(&window(), QStringLiteral("7-window-with-duplicate-sheet")));
  // Nothing on it is new: "Done" copies the new clips only, which are none.
  ASSERT_TRUE(click(sheet->findChild<QPushButton*>(QStringLiteral("choice-Done"))));
  ASSERT_TRUE(eventually(
      [&] { return again->presentation().mark.kind == SidebarRows::Mark::Kind::verified; }));
  ASSERT_TRUE(eventually([&] { return m_logind.heldCount() == 0 && m_portal.heldCount() == 0; }));
  // Announced by the card folder that holds its clips: no other was made.
  ASSERT_TRUE(eventually([&] { return notices().size() >= 3; }));
  EXPECT_EQ(notices().back(), "A-Cam Card01 is safe to format");

  std::vector<fs::path> after = capturedFiles(m_main->path());
  const std::vector<fs::path> backupAfter = capturedFiles(m_backup->path());
  after.insert(after.end(), backupAfter.begin(), backupAfter.end());
  EXPECT_EQ(after, before) << "a card offloaded before was copied again";
  ASSERT_NO_FATAL_FAILURE(eject(m_camera));
}

void CrewDayTest::pullACardWhileItCopies() {
  // A third camera's card, pulled out after its first clip: its row fails, and "Retry" once it
  // is back in finishes it.
  std::set<std::string> held(m_pulled.files.begin(), m_pulled.files.end());
  held.erase("CONTENTS/CLIPS001/C001C001.MOV");
  m_gate->hold(held);
  insert(m_pulled);
  SidebarCardRow* pulled = cardRow(m_pulled);
  ASSERT_NE(pulled, nullptr);
  ASSERT_TRUE(pickCamera(pulled, QStringLiteral("C")));
  ASSERT_TRUE(click(waitForChild<QPushButton>(&window(), QStringLiteral("offloadButton"))));
  ASSERT_TRUE(eventually([&] { return m_gate->waiting() >= 1; }));
  m_pulled.inserted->unmount();
  TransferRowView* failed = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        m_gate->letWaitingThrough();
        failed = nullptr;
        for (TransferRowView* row : transferRows()) {
          auto* retry = row->findChild<QPushButton*>(QStringLiteral("retryButton"));
          if (labelOf(row, "transferTitle").contains(QStringLiteral("C500")) && retry != nullptr &&
              retry->isVisible() && m_gate->waiting() == 0) {
            failed = row;
          }
        }
        return failed != nullptr;
      },
      120s));
  m_gate->hold({});
  auto* retry = failed->findChild<QPushButton*>(QStringLiteral("retryButton"));
  EXPECT_FALSE(retry->isEnabled()) << "the card is out";
  EXPECT_EQ(retry->toolTip(), QStringLiteral("Connect the card to retry"));
  // The failed row's bar lines up with the others'.
  for (TransferRowView* row : transferRows()) {
    auto* bar = row->findChild<QWidget*>(QStringLiteral("transferBar"));
    auto* reference = failed->findChild<QWidget*>(QStringLiteral("transferBar"));
    EXPECT_EQ(bar->mapTo(&window(), QPoint(0, 0)).x(),
              reference->mapTo(&window(), QPoint(0, 0)).x());
    EXPECT_EQ(bar->width(), reference->width());
  }
  EXPECT_TRUE(screenshot(&window(), QStringLiteral("8-failed-row")));

  insert(m_pulled);
  ASSERT_TRUE(eventually([&] { return retry->isEnabled(); }));
  ASSERT_TRUE(click(retry));
  ASSERT_TRUE(eventually(
      [&] {
        auto* safe = failed->findChild<QWidget*>(QStringLiteral("safeToFormat"));
        return safe != nullptr && safe->isVisible();
      },
      180s));
  ASSERT_TRUE(eventually([&] { return m_logind.heldCount() == 0 && m_portal.heldCount() == 0; }));
  expectCardOnDrives(m_pulled, "C-Cam", "Card01");
  ASSERT_NO_FATAL_FAILURE(eject(m_pulled));
}

void CrewDayTest::quitWhileCopyingAndResume() {
  // The second camera's card goes in; its copy holds before everything but its first clip.
  std::set<std::string> held(m_second.files.begin(), m_second.files.end());
  held.erase("CONTENTS/CLIPS001/B001C001.MOV");
  held.erase("CONTENTS/CLIPS001/B001C001.XML");
  m_gate->hold(held);
  insert(m_second);
  SidebarCardRow* second = cardRow(m_second);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(labelOf(second, "cardName"), QStringLiteral("Canon EOS C300 Mark III"));
  ASSERT_TRUE(pickCamera(second, QStringLiteral("B")));
  ASSERT_TRUE(click(waitForChild<QPushButton>(&window(), QStringLiteral("offloadButton"))));
  ASSERT_TRUE(eventually([&] { return m_gate->waiting() >= 1; }));
  // The window shows the card copying (its row is drawn at most ten times a second): "Copying"
  // until a speed is known, then the time left, which may come before the row is drawn.
  ASSERT_TRUE(eventually([&] {
    for (TransferRowView* row : transferRows()) {
      auto* status = row->findChild<ElidedLabel*>(QStringLiteral("statusText"));
      if (labelOf(row, "transferTitle").contains(QStringLiteral("C300")) && status != nullptr &&
          status->isVisible() &&
          (status->text() == QStringLiteral("Copying") ||
           status->text().startsWith(QStringLiteral("About ")))) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_TRUE(screenshot(&window(), QStringLiteral("3-window-while-copying")));

  // Quit: the copying question, answered "Quit". The copy stops where it is: each copy waiting
  // at the gate goes on only to meet the stop.
  QSignalSpy terminated(m_shell.get(), &ApplicationShell::terminated);
  m_shell->menus().action("quitAction")->trigger();
  QuestionDialog* asked = question();
  ASSERT_NE(asked, nullptr);
  ASSERT_NO_FATAL_FAILURE(expectDialogOf(asked, &window(), "the quit question"));
  EXPECT_EQ(labelOf(asked, "questionTitle"), QStringLiteral("Cards are still copying"));
  auto* keep = asked->findChild<QPushButton*>(QStringLiteral("questionButton0"));
  auto* quit = asked->findChild<QPushButton*>(QStringLiteral("questionButton1"));
  ASSERT_NE(keep, nullptr);
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(keep->text(), QStringLiteral("Keep Copying"));
  EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
  QPointer<QuestionDialog> shown = asked;
  ASSERT_TRUE(click(quit));
  ASSERT_TRUE(eventually([&] { return shown.isNull() || !shown->isVisible(); }));
  ASSERT_TRUE(eventually(
      [&] {
        m_gate->letWaitingThrough();
        return terminated.count() == 1;
      },
      120s));
  for (const Mount* drive : {&*m_main, &*m_backup}) {
    EXPECT_FALSE(testing::unfinishedMarkers(testing::projectRootOn(drive->path())).empty())
        << "no marker of the stopped card on " << drive->path();
  }

  // The next start: the project from the start screen's list, the card still in.
  m_gate->open();
  start();
  auto* recents = waitForChild<QListView>(&window(), QStringLiteral("recentList"));
  ASSERT_NE(recents, nullptr);
  ASSERT_TRUE(eventually([&] { return recents->model()->rowCount() >= 1; }));
  const QModelIndex first = recents->model()->index(0, 0);
  EXPECT_TRUE(first.data().toString().contains(m_projectName))
      << first.data().toString().toStdString();
  QTest::mouseClick(recents->viewport(), Qt::LeftButton, Qt::NoModifier,
                    recents->visualRect(first).center());
  QTest::keyClick(recents, Qt::Key_Return);
  ASSERT_NE(waitForChild<QWidget>(&window(), QStringLiteral("projectWindow")), nullptr);
  second = cardRow(m_second);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(pickCamera(second, QStringLiteral("B")));
  ASSERT_TRUE(click(waitForChild<QPushButton>(&window(), QStringLiteral("offloadButton"))));
  ASSERT_TRUE(eventually(
      [&] { return second->presentation().mark.kind == SidebarRows::Mark::Kind::verified; }, 180s));
  ASSERT_TRUE(eventually([&] { return m_logind.heldCount() == 0; }, 180s));

  // Resumed into the folder it began in, and nothing left over anywhere.
  expectCardOnDrives(m_second, "B-Cam", "Card01");
  for (const Mount* drive : {&*m_main, &*m_backup}) {
    SCOPED_TRACE(drive->path().string());
    const fs::path root = testing::projectRootOn(drive->path());
    for (const testing::RecordedFile& record : testing::recordedFiles(root)) {
      if (record.camera == "B-Cam") {
        EXPECT_EQ(record.card, "Card01") << record.relativePath;
      }
    }
    EXPECT_EQ(testing::leftovers(drive->path()), std::vector<fs::path>{});
  }
}

TEST_F(CrewDayTest, AShootingDayInTheWindow) {
  start();
  ASSERT_NO_FATAL_FAILURE(createProject());
  ASSERT_NO_FATAL_FAILURE(offloadCameraAndSound());
  ASSERT_NO_FATAL_FAILURE(checkTheDrives());
  ASSERT_NO_FATAL_FAILURE(offloadTheSameCardAgain());
  ASSERT_NO_FATAL_FAILURE(pullACardWhileItCopies());
  ASSERT_NO_FATAL_FAILURE(quitWhileCopyingAndResume());
}

}  // namespace
}  // namespace ardentwick
