// The folder chooser among real drives: the places it offers (home, the drives and cards by
// their names) and a drive that stops answering while the chooser lists, opens or chooses.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/services/owned_threads.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/folder_dialog.h"
#include "tests/app/support/gui_turns.h"
#include "tests/app/views/common/menu_keys.h"
#include "tests/support/mounts.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::MountKind;
using testing::StallingDrive;

// Saves pictures of `dialog` and, on a display, of the screen (the window manager's frames
// too) in the folder ARDENTWICK_SCREENSHOTS names, if any.
void saveScreen(QWidget& dialog, const char* name) {
  testing::saveScreenshot(dialog, name);
  const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
  if (folder == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  QTest::qWait(200);  // the window manager draws its frame
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) +
                                                       QLatin1Char('/') + QString::fromUtf8(name) +
                                                       QStringLiteral("_screen.png"));
}

QStringList listedNames(const QListView* list) {
  QStringList names;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    names.append(list->model()->index(row, 0).data().toString());
  }
  return names;
}

// The places as the list shows them: each text with what it is ("Home", "Card", "Drive").
QStringList placeRows(const QListWidget* places) {
  QStringList rows;
  for (int row = 0; places != nullptr && row < places->count(); ++row) {
    rows.append(places->item(row)->text() + QStringLiteral(": ") +
                places->item(row)->data(Qt::AccessibleDescriptionRole).toString());
  }
  return rows;
}

QListWidgetItem* placeNamed(QListWidget* places, const QString& text) {
  for (int row = 0; row < places->count(); ++row) {
    if (places->item(row)->text() == text) return places->item(row);
  }
  return nullptr;
}

QPushButton* acceptButton(QDialog* dialog) {
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (buttons == nullptr) return nullptr;
  for (QAbstractButton* button : buttons->buttons()) {
    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
      return qobject_cast<QPushButton*>(button);
    }
  }
  return nullptr;
}

// A chooser over the test's own drives, and what it answered.
class ChooserOnDrives : public ::testing::Test {
 protected:
  ChooserOnDrives() { m_window.show(); }

  // Opens the chooser at `start` with the drives mounted below `roots`, opening where drives
  // appear in `drives`.
  void open(const fs::path& start, std::vector<fs::path> roots, const fs::path& drives) {
    m_chooser.emplace(DriveLocations{{}, std::move(roots), drives});
    m_chooser->chooseFolder(&m_window, FolderRequest{"Choose", "Choose", false, start},
                            [this](std::optional<fs::path> folder) {
                              m_answer = folder;
                              ++m_answers;
                            });
    m_openedAtOnce = visibleDialog() != nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (m_dialog = visibleDialog()) != nullptr; }, 5000))
        << "no chooser";
    m_list = m_dialog->findChild<QListView*>(QStringLiteral("listView"));
    m_places = m_dialog->findChild<QListWidget*>(QStringLiteral("placesList"));
    m_notice = m_dialog->findChild<QLabel*>(QStringLiteral("noticeLabel"));
    ASSERT_NE(m_list, nullptr);
  }

  FolderDialog* visibleDialog() {
    for (FolderDialog* dialog : m_window.findChildren<FolderDialog*>()) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }

  QString notice() const {
    return m_notice != nullptr && m_notice->isVisible() ? m_notice->text() : QString();
  }

  testing::TempTree m_tree;
  testing::Mounts m_mounts;
  QWidget m_window;
  std::optional<DialogFolderChooser> m_chooser;
  QPointer<FolderDialog> m_dialog;
  QListView* m_list = nullptr;
  QListWidget* m_places = nullptr;
  QLabel* m_notice = nullptr;
  bool m_openedAtOnce = false;  // visible as chooseFolder returned
  std::optional<fs::path> m_answer;
  int m_answers = 0;
};

// Home and the mounted drives one click away, named as the volumes are (their labels, not the
// folders they are mounted on), a card told from a drive; a click or Return opens one.
TEST_F(ChooserOnDrives, PlacesOfferHomeAndTheDrivesByNameAndTellCardsFromDrives) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  const testing::Mount shuttle =
      m_mounts.mountExt4("SHUTTLE", "0b6b1c1e-5b55-4a4c-9d57-3c0f4e3a1a01", 32);
  const testing::Mount card =
      m_mounts.mountExt4("A001", "0b6b1c1e-5b55-4a4c-9d57-3c0f4e3a1a02", 32);
  fs::create_directories(card.path() / "DCIM/100CANON");
  fs::create_directories(shuttle.path() / "Jobs");
  m_tree.makeFolder("Shoots/Day 1");
  m_tree.makeFolder("Archive");
  ASSERT_NO_FATAL_FAILURE(open(m_tree.path(), {m_mounts.root()}, m_tree.path()));
  ASSERT_NE(m_places, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return placeRows(m_places) == QStringList{QStringLiteral("Home: Home"),
                                              QStringLiteral("A001: Card"),
                                              QStringLiteral("SHUTTLE: Drive")};
  })) << placeRows(m_places).join(QStringLiteral(", ")).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->listed(); }));
  saveScreen(*m_dialog, "folder_chooser_places");

  QListWidgetItem* drive = placeNamed(m_places, QStringLiteral("SHUTTLE"));
  ASSERT_NE(drive, nullptr);
  QTest::mouseClick(m_places->viewport(), Qt::LeftButton, Qt::NoModifier,
                    m_places->visualItemRect(drive).center());
  EXPECT_EQ(m_dialog->folder(), shuttle.path());
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return listedNames(m_list).contains(QStringLiteral("Jobs")); }));
  QListWidgetItem* home = placeNamed(m_places, QStringLiteral("Home"));
  ASSERT_NE(home, nullptr);
  QTest::mouseClick(m_places->viewport(), Qt::LeftButton, Qt::NoModifier,
                    m_places->visualItemRect(home).center());
  EXPECT_EQ(m_dialog->folder(), fs::path(QDir::homePath().toStdString()));
  // From the keyboard: the arrows move among the places, Return opens one and chooses nothing.
  m_places->setFocus();
  m_places->setCurrentItem(home);
  QTest::keyClick(m_places, Qt::Key_Down);
  QTest::keyClick(m_places, Qt::Key_Return);
  EXPECT_EQ(m_dialog->folder(), card.path());
  QTest::qWait(100);
  EXPECT_EQ(m_answers, 0);
  m_dialog->reject();
}

// A drive that stops answering, among others where drives appear.
class ChooserWithAHungDrive : public ChooserOnDrives {
 protected:
  void SetUp() override {
    m_drives = m_tree.makeFolder("media");
    m_tree.makeFolder("media/SHUTTLE/Jobs");
    m_tree.makeFolder("elsewhere");
    fs::create_directory_symlink(m_tree.at("elsewhere"), m_drives / "Linked");
    m_tree.makeFolder("backing/Jobs/Day 1");
    try {
      m_hung.emplace(m_tree.at("backing"), m_tree.makeFolder("media/HUNG"));
    } catch (const std::exception& error) {
      if (testing::isContinuousIntegration()) FAIL() << error.what();
      GTEST_SKIP() << error.what();
    }
  }
  void TearDown() override {
    if (m_dialog) m_dialog->reject();
    if (m_hung) m_hung->answer();
  }

  std::optional<StallingDrive> m_hung;
  fs::path m_drives;
  int m_heldBefore = 0;
};

// The folder that holds the hung drive's mount folder is listed at once, the hung drive among
// the others, however long the drive keeps still; so are the places.
TEST_F(ChooserWithAHungDrive, TheFolderOfTheDrivesIsListedWhileOneDoesNotAnswer) {
  m_hung->stall(std::chrono::seconds(30));
  ASSERT_NO_FATAL_FAILURE(open(m_drives, {m_drives}, m_drives));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return listedNames(m_list) == QStringList{QStringLiteral("HUNG"), QStringLiteral("Linked"),
                                                  QStringLiteral("SHUTTLE")};
      },
      5000))
      << listedNames(m_list).join(QStringLiteral(", ")).toStdString();
  ASSERT_NE(m_places, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return placeNamed(m_places, QStringLiteral("HUNG")); }, 5000))
      << placeRows(m_places).join(QStringLiteral(", ")).toStdString();
  EXPECT_TRUE(m_hung->stalled()) << "the drive answered before the test looked";
}

// Asked to open in a folder on the hung drive, the chooser opens at once, says the folder does
// not answer, and shows where drives appear with what answers there.
TEST_F(ChooserWithAHungDrive, OpenedOnAFolderOfTheHungDriveItOpensAtOnceOnTheDrives) {
  m_hung->stall(std::chrono::seconds(30));
  ASSERT_NO_FATAL_FAILURE(open(m_drives / "HUNG/Jobs", {m_drives}, m_drives));
  EXPECT_TRUE(m_openedAtOnce);
  EXPECT_TRUE(testing::turnsWhileStalled(*m_hung, 20, m_heldBefore)) << "looking at the folder";
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return m_dialog->folder() == m_drives && m_dialog->listed(); }, 5000))
      << m_dialog->folder();
  EXPECT_EQ(notice(),
            QStringLiteral("\u201CJobs\u201D isn\u2019t answering. Its drive may be busy or "
                           "failing."));
  EXPECT_TRUE(listedNames(m_list).contains(QStringLiteral("SHUTTLE")));
  saveScreen(*m_dialog, "folder_chooser_not_answering");
  EXPECT_TRUE(m_hung->stalled());

  // Going elsewhere ends the notice; the drive's folder opens once the drive answers.
  m_dialog->showFolder(m_drives / "SHUTTLE");
  EXPECT_EQ(notice(), QString());
  m_hung->answer();
  m_dialog->showFolder(m_drives / "HUNG/Jobs");
  EXPECT_TRUE(QTest::qWaitFor([&] { return m_dialog->listed(); }));
  EXPECT_EQ(listedNames(m_list), QStringList{QStringLiteral("Day 1")});
}

// Choose on a folder of the hung drive says that it waits; the user may name another folder
// meanwhile, and the late answer of the hung drive then chooses nothing.
TEST_F(ChooserWithAHungDrive, ChoosingAFolderOfTheHungDriveSaysItWaits) {
  ASSERT_NO_FATAL_FAILURE(open(m_drives, {m_drives}, m_drives));
  ASSERT_TRUE(QTest::qWaitFor([&] { return listedNames(m_list).size() == 3; }));
  m_hung->stall(std::chrono::seconds(30));
  m_list->setCurrentIndex(m_list->model()->index(0, 0));  // HUNG
  QTest::mouseClick(acceptButton(m_dialog), Qt::LeftButton);
  EXPECT_TRUE(testing::turnsWhileStalled(*m_hung, 20, m_heldBefore)) << "looking at the folder";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return notice() == QStringLiteral("Waiting for \u201CHUNG\u201D to answer\u2026"); },
      3000))
      << notice().toStdString();
  saveScreen(*m_dialog, "folder_chooser_waiting");
  EXPECT_EQ(m_answers, 0);
  EXPECT_FALSE(acceptButton(m_dialog)->isEnabled()) << "Choose while the folder is awaited";

  m_list->setCurrentIndex(m_list->model()->index(2, 0));  // SHUTTLE
  EXPECT_EQ(notice(), QString());
  EXPECT_TRUE(acceptButton(m_dialog)->isEnabled());
  QTest::mouseClick(acceptButton(m_dialog), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_answers == 1; }));
  EXPECT_EQ(m_answer, m_drives / "SHUTTLE");
  m_hung->answer();
  QTest::qWait(200);
  EXPECT_EQ(m_answers, 1);
  EXPECT_EQ(m_answer, m_drives / "SHUTTLE");
}

// Visits to a folder whose entries must each be looked at (links) on a drive that does not
// answer hold no more threads than one visit: the dialog looks at a few names at a time, the
// visits together; closed, it leaves no more than those behind.
TEST_F(ChooserWithAHungDrive, VisitsToAFolderOfLinksOnTheHungDriveHoldAFewThreadsInAll) {
  constexpr int kLinks = 20;
  const fs::path links = m_tree.makeFolder("links");
  for (int at = 0; at < kLinks; ++at) {
    // Appended rather than "T" + ...: g++ 12 at -O3 takes the latter for an overflow.
    std::string name = "T";
    name += std::to_string(at);
    fs::create_directory(m_tree.at("backing") / name);  // each its own lookup on the drive
    fs::create_directory_symlink(m_drives / "HUNG" / name, links / name);
  }
  ASSERT_NO_FATAL_FAILURE(open(m_drives, {m_drives}, m_drives));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->listed(); }));
  const std::size_t before = OwnedThreads::abandonedRunning();
  const int heldBefore = m_hung->heldCalls();
  m_hung->stall(std::chrono::seconds(30));
  for (int visit = 0; visit < 5; ++visit) {
    m_dialog->showFolder(links);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->listed(); }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_hung->heldCalls() > heldBefore; }, 5000));
    m_dialog->showFolder(m_drives);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->listed(); }));
  }
  QTest::qWait(200);  // any look still to start has started
  const int held = m_hung->heldCalls() - heldBefore;
  EXPECT_LE(held, FolderDialog::kLooksAtOnce) << "lookups held by the drive after 5 visits";
  m_dialog->reject();
  EXPECT_TRUE(QTest::qWaitFor([&] { return m_dialog.isNull(); }));
  QTest::qWait(100);
  // The looks, and at most the places' description of the hung drive and its card test.
  EXPECT_LE(OwnedThreads::abandonedRunning() - before,
            static_cast<std::size_t>(FolderDialog::kLooksAtOnce) + 2)
      << "threads the closed dialog left on the drive";
  EXPECT_TRUE(m_hung->stalled());
}

// A drive mounted while the chooser is open appears among the places and in the folder where
// drives appear; one unmounted goes from both.
TEST_F(ChooserOnDrives, ADriveMountedOrUnmountedWhileOpenAppearsAndGoes) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  const testing::Mount shuttle =
      m_mounts.mountExt4("SHUTTLE", "0b6b1c1e-5b55-4a4c-9d57-3c0f4e3a1a11", 32);
  ASSERT_NO_FATAL_FAILURE(open(m_mounts.root(), {m_mounts.root()}, m_mounts.root()));
  ASSERT_NE(m_places, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return placeNamed(m_places, QStringLiteral("SHUTTLE")); }))
      << placeRows(m_places).join(QStringLiteral(", ")).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->listed(); }));
  const QString shuttleFolder = QString::fromStdString(shuttle.path().filename().string());
  EXPECT_EQ(listedNames(m_list), QStringList{shuttleFolder});

  std::optional<testing::Mount> late =
      m_mounts.mountExt4("LATE", "0b6b1c1e-5b55-4a4c-9d57-3c0f4e3a1a12", 32);
  const QString lateFolder = QString::fromStdString(late->path().filename().string());
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return placeRows(m_places) == QStringList{QStringLiteral("Home: Home"),
                                              QStringLiteral("LATE: Drive"),
                                              QStringLiteral("SHUTTLE: Drive")};
  })) << placeRows(m_places).join(QStringLiteral(", ")).toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return listedNames(m_list).contains(lateFolder); }))
      << listedNames(m_list).join(QStringLiteral(", ")).toStdString();
  saveScreen(*m_dialog, "folder_chooser_mounted_while_open");

  late.reset();  // unmounted, its folder removed
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return placeRows(m_places) ==
           QStringList{QStringLiteral("Home: Home"), QStringLiteral("SHUTTLE: Drive")};
  })) << placeRows(m_places).join(QStringLiteral(", ")).toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return listedNames(m_list) == QStringList{shuttleFolder}; }))
      << listedNames(m_list).join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(m_answers, 0);
  m_dialog->reject();
}

}  // namespace
}  // namespace ardentwick
