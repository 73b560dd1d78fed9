/*
 * Tests the start screen at two levels: the StartScreen functions with plain values, and StartView
 * as a shown widget over a model with temporary folders. The view's actions record each open and
 * pass it on to the model, while alerts and file manager requests land in recorders. Drive names,
 * folder lookups and failed opens arrive after the call that started them, so the tests run the
 * event loop with waitUntil before checking them. The last fixture puts a project on a drive that
 * can be stalled, to show that the screen keeps turning while it waits.
 */
#include "app/views/start/start_screen_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/file_manager.h"
#include "app/services/folder_display.h"
#include "app/services/owned_threads.h"
#include "app/views/common/error_alert.h"
#include "app/views/start/digital_rain_view.h"
#include "app/views/start/recent_projects_list_model.h"
#include "app/views/start/start_screen_presenter.h"
#include "engine/platform/date.h"
#include "engine/project/project_setup.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/support/gui_turns.h"
#include "tests/app/views/common/menu_keys.h"
#include "tests/app/views/common/recording_file_manager.h"
#include "tests/support/mounts.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::RecordingFileManager;
using namespace std::chrono_literals;
using testing::ModelServices;
using testing::ProjectDrives;
using testing::StallingDrive;
using testing::TempTree;

// Builds an entry without touching the store or the disk. Each call gives a new id, so two entries
// with the same name and roots still differ, and the roots keep the order given.
RecentProject recentAt(const QString& name, const std::vector<fs::path>& roots,
                       Date lastOpened = dates::now()) {
  RecentProject recent;
  recent.id = QUuid::createUuid();
  recent.name = name;
  for (const fs::path& root : roots) recent.projectRoots.append(QString::fromStdString(root));
  recent.lastOpened = lastOpened;
  return recent;
}

// Drive names by the first folder below "/": "/A/x" is on drive "A".
std::string firstFolder(const fs::path& path) {
  // An absolute path iterates as "/", then its folders, so one step past begin() is the first
  // folder: "/A/x" gives "A". The path must have at least one folder below "/".
  auto component = ++path.begin();
  return component->string();
}

TEST(StartScreenPresenterTest, ListHeightGrowsByRowUntilItScrolls) {
  // Each row adds 52 to a fixed 16: one entry gives 68, two give 120, four give 224. Five would
  // need 276, but the height stops at 234 and the list scrolls from there.
  const std::map<std::size_t, int> heights = {{1, 68}, {2, 120}, {4, 224}, {5, 234}, {10, 234}};
  for (auto [entries, height] : heights) {
    EXPECT_EQ(StartScreen::listHeight(entries), height) << entries << " entries";
  }
}

TEST(StartScreenPresenterTest, DrivesNameEachDriveOnceInRootOrder) {
  struct Case {
    std::vector<fs::path> roots;
    QString drives;
  };
  // The order is that of first appearance, not the alphabet: "/B" before "/A" gives "B, A", and a
  // second root on A after B adds nothing. No roots give an empty string.
  const Case cases[] = {
      {{"/A/Shoot", "/A/Shoot copy"}, QStringLiteral("A")},
      {{"/B/Shoot", "/A/Shoot"}, QStringLiteral("B, A")},
      {{"/A/Shoot", "/B/Shoot", "/A/Again", "/C/Shoot"}, QStringLiteral("A, B, C")},
      {{}, QString()},
  };
  for (const Case& example : cases) {
    // The function that names a drive is passed in, so these cases need no mounted volumes.
    EXPECT_EQ(StartScreen::drives(recentAt(QStringLiteral("Shoot"), example.roots), firstFolder),
              example.drives);
  }
}

TEST(StartScreenPresenterTest, DrivesOfUnreadableVolumesComeFromTheirMountPlaceOrParent) {
  // No volume is mounted at these places: the name comes from the path alone.
  RecentProject recent =
      recentAt(QStringLiteral("Shoot"),
               {"/media/crew/CARD_A/Shoot", "/media/crew/CARD_A/Shoot 2", "/nowhere/parent/Shoot"});
  auto driveName = [](const fs::path& folder) { return FolderDisplay::driveName(folder); };
  // Both folders on CARD_A give one name, taken from the place where the card would be mounted.
  // The third path is not under such a place, so its parent folder gives the name.
  EXPECT_EQ(StartScreen::drives(recent, driveName), QStringLiteral("CARD_A, parent"));
}

TEST(StartScreenPresenterTest, RelativeDatesUseTheLargestWholeUnitAndNamedForms) {
  // One fixed "now" is used for both arguments, so the time the test takes cannot push an offset
  // over a boundary.
  Date now = dates::now();
  // Units are cut down, not rounded: 2 h 59 min is "2 hours ago", 47 hours are still one day and
  // so "yesterday", and 20 days are "2 weeks ago". From a day upwards a single unit has a named
  // form, while one minute stays "1 minute ago".
  const std::pair<std::chrono::seconds, const char*> cases[] = {
      {0s, "now"},
      {-30s, "30 seconds ago"},
      {-59s, "59 seconds ago"},
      {-60s, "1 minute ago"},
      {-2h - 59min, "2 hours ago"},
      {-24h, "yesterday"},
      {-47h, "yesterday"},
      {-48h, "2 days ago"},
      {-7 * 24h, "last week"},
      {-20 * 24h, "2 weeks ago"},
      {-31 * 24h, "last month"},
      {-400 * 24h, "last year"},
      {3h, "in 3 hours"},  // a clock set back since
  };
  for (auto [offset, text] : cases) {
    EXPECT_EQ(StartScreen::relativeDate(now + offset, now), QString::fromUtf8(text))
        << offset.count() << " s";
  }
}

TEST(StartScreenPresenterTest, RecentForTakesTheFirstIdOfAListedEntry) {
  std::vector<RecentProject> recents = {recentAt(QStringLiteral("One"), {"/A/One"}),
                                        recentAt(QStringLiteral("Two"), {"/A/Two"})};
  // The order of the ids decides, not the order of the list: Two is asked for first and returned,
  // although One is listed first.
  EXPECT_EQ(StartScreen::recentFor(recents, {recents[1].id, recents[0].id}), recents[1]);
  EXPECT_EQ(StartScreen::recentFor(recents, {}), std::nullopt);
  // The first id alone counts. It is not listed, so the result is empty even though the second id
  // would match.
  EXPECT_EQ(StartScreen::recentFor(recents, {QUuid::createUuid(), recents[0].id}), std::nullopt);

  // Without an entry there are no menu items, which is how the view comes to show no menu at all.
  EXPECT_TRUE(StartScreen::menu(std::nullopt).empty());
  std::vector<StartScreen::MenuEntry> entries = StartScreen::menu(recents[0]);
  using Action = StartScreen::MenuAction;
  EXPECT_EQ(entries,
            (std::vector<StartScreen::MenuEntry>{
                {QStringLiteral("Open"), Action::open},
                {QStringLiteral("Show in File Manager"), Action::showInFileManager},
                {QStringLiteral("Remove from Recent Projects"), Action::remove, true, true}}))
      << "a divider before Remove";
}

TEST(StartScreenPresenterTest, RevealKeepsTheRootsThatExistInOrder) {
  TempTree tree;
  // The folders are created on disk because revealItems checks that each root exists. "B" is
  // listed before "A" to show that the result keeps the order of the roots and does not sort them.
  fs::path backup = tree.makeFolder("B/Shoot");
  fs::path main = tree.makeFolder("A/Shoot");
  RecentProject recent =
      recentAt(QStringLiteral("Shoot"), {tree.path() / "gone/Shoot", backup, main});
  EXPECT_EQ(StartScreen::revealItems(recent), (std::vector<fs::path>{backup, main}));
  EXPECT_TRUE(
      StartScreen::revealItems(recentAt(QStringLiteral("Shoot"), {tree.path() / "gone"})).empty());
}

// Records the alerts it is asked to show.
class RecordingAlerts : public ErrorAlertPresenter {
 public:
  // Keeps the callback instead of running it, so a test decides when the alert is dismissed and
  // can look at the view while the error is still up.
  void present(const PresentedError& error, std::function<void()> dismissed) override {
    shown.push_back(error);
    m_dismissed = std::move(dismissed);
  }
  // Drops the callback without running it: an alert taken back by the view does not count as
  // dismissed by the user.
  void withdraw() override { m_dismissed = nullptr; }
  // The callback is moved out and the member cleared before it runs. If it presents another alert,
  // that alert's callback is stored in the member and must not be wiped afterwards. A second
  // dismiss, or one with nothing shown, does nothing.
  void dismiss() {
    auto dismissed = std::move(m_dismissed);
    m_dismissed = nullptr;
    if (dismissed) dismissed();
  }

  // Grows with each alert and is not cut back by a dismissal or withdrawal, so tests can wait for
  // its size to reach a count.
  std::vector<PresentedError> shown;

 private:
  std::function<void()> m_dismissed;
};

// Holds a model over its own temporary config folder and the recorders the view reports to. The
// view itself is made by each test and kept in a local variable, so it is destroyed before the
// model and the recorders it refers to.
class StartViewTest : public ::testing::Test {
 protected:
  StartViewTest()
      : m_services(m_tree.makeFolder("config")),
        m_model(m_services.settings(), m_services.recents()) {}

  // A view whose open is the model's: the drives are read off the GUI thread, and what went
  // wrong comes back later.
  std::unique_ptr<StartView> makeView() {
    StartView::Actions actions;
    actions.open = [this](const std::vector<fs::path>& roots,
                          std::function<void(std::exception_ptr)> finished) {
      // Recorded before the model starts, so a test can check the roots as soon as the click
      // returns, while the outcome still has to be waited for.
      opened.push_back(roots);
      m_model.open(roots, false, std::move(finished));
    };
    actions.showNewProject = [this] { ++newProjectCalls; };
    actions.showOpenFolder = [this] { ++openFolderCalls; };
    StartView::Services services{.fileManager = m_fileManager};
    // Passed as a pointer to the fixture's recorder, which has to outlive the view.
    services.alerts = &m_alerts;
    auto view = std::make_unique<StartView>(m_model, std::move(actions), services);
    // A fixed size gives the list room and keeps positions and pictures comparable; the view must
    // also be shown for isVisible() to mean anything.
    view->resize(1000, 760);
    view->show();
    return view;
  }

  // Writes to the store first and then gives the model the whole list, since the store is changed
  // here without going through the model.
  void remember(const QString& name, const std::vector<fs::path>& roots) {
    // Two hours back gives the row a known text. The few moments the test takes do not change it,
    // because whole hours are cut down.
    m_services.recents().add(name, roots, dates::now() - 2h);
    m_model.setRecents(m_services.recents().all());
  }

  template <typename Widget>
  static Widget* child(StartView& view, const char* name) {
    auto* widget = view.findChild<Widget*>(QString::fromUtf8(name));
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // one. A missing child is reported here by name and then returned as null.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // The order of these members matters: the services are built on a folder in the tree and the
  // model on the services. They are destroyed in reverse, so the tree goes after everything that
  // uses it.
  TempTree m_tree;
  ModelServices m_services;
  AppModel m_model;
  RecordingAlerts m_alerts;
  RecordingFileManager m_fileManager;
  std::vector<std::vector<fs::path>> opened;
  int newProjectCalls = 0;
  int openFolderCalls = 0;
};

TEST_F(StartViewTest, PlaceholderWithoutRecentsAndTheListWithThem) {
  auto view = makeView();
  auto* placeholder = child<QLabel>(*view, "recentPlaceholder");
  auto* heading = child<QLabel>(*view, "recentHeading");
  auto* list = child<QListView>(*view, "recentList");
  EXPECT_EQ(placeholder->text(), QStringLiteral("Projects you open will appear here."));
  EXPECT_TRUE(placeholder->isVisible());
  EXPECT_FALSE(heading->isVisible());
  EXPECT_FALSE(list->isVisible());

  ProjectDrives first(m_tree, "Alpha");
  remember(QStringLiteral("Alpha"), first.project().roots);
  // Beta's folder is not created: a row is listed from what the store remembers, whether or not
  // its folders can be found.
  remember(QStringLiteral("Beta"), {m_tree.path() / "drives/main/Beta"});
  EXPECT_FALSE(placeholder->isVisible());
  EXPECT_TRUE(heading->isVisible());
  ASSERT_TRUE(list->isVisible());
  ASSERT_EQ(list->model()->rowCount(), 2);
  // The project remembered last comes first, so Beta is row 0 and Alpha row 1.
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("Beta")) << "newest";
  EXPECT_EQ(list->model()->index(1, 0).data(RecentProjectsListModel::LastOpenedRole).toString(),
            QStringLiteral("2 hours ago"));
  // Both of Alpha's roots lie on the same volume: its name once, named off the GUI thread.
  const QString alphaDrive = QString::fromStdString(FolderDisplay::driveName(first.root(0)));
  EXPECT_TRUE(testing::waitUntil([&] {
    return list->model()->index(1, 0).data(RecentProjectsListModel::DrivesRole).toString() ==
           alphaDrive;
  })) << alphaDrive.toStdString();
  // The list is 16 shorter than the height worked out for it: for two rows 120 - 16 = 104, or 52 a
  // row.
  EXPECT_EQ(list->height() + 16, StartScreen::listHeight(2));

  child<QPushButton>(*view, "newProjectButton")->click();
  child<QPushButton>(*view, "openFolderButton")->click();
  EXPECT_EQ(newProjectCalls, 1);
  EXPECT_EQ(openFolderCalls, 1);
}

TEST_F(StartViewTest, OpeningAProjectOnAMissingDriveShowsTheAlertAndKeepsTheEntry) {
  // This folder is not created, so the open is bound to fail.
  fs::path gone = m_tree.path() / "unmounted/Shoot";
  remember(QStringLiteral("Shoot"), {gone});
  auto view = makeView();
  auto* list = child<QListView>(*view, "recentList");
  QModelIndex row = list->model()->index(0, 0);
  list->setCurrentIndex(row);
  // Emitting the signal covers both ways of activating a row without depending on the platform's
  // click settings.
  emit list->activated(row);  // double-click or Return

  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::vector<fs::path>{gone});
  // The model reads the drive off the GUI thread, so the failure comes in a later turn of the
  // event loop.
  ASSERT_TRUE(testing::waitUntil([&] { return m_alerts.shown.size() == 1u; }));
  EXPECT_EQ(m_alerts.shown[0].title(), QStringLiteral("Couldn't open Shoot."));
  EXPECT_FALSE(m_alerts.shown[0].message().isEmpty());
  ASSERT_TRUE(view->error().has_value());
  // A drive that is missing now may be back later, so a failed open leaves the entry in the list.
  EXPECT_EQ(m_model.recents().size(), 1u);
  // Runs the callback given with the alert, which is what clears the view's error.
  m_alerts.dismiss();
  EXPECT_FALSE(view->error().has_value());

  // A folder that holds no project is not adopted from the list.
  fs::path plain = m_tree.makeFolder("drives/main/Plain");
  remember(QStringLiteral("Plain"), {plain});
  // The newest entry is at the front, so this is Plain. Its folder exists, unlike the one above,
  // and the open must still fail without writing a project file into it.
  view->open(m_model.recents().front());
  ASSERT_TRUE(testing::waitUntil([&] { return m_alerts.shown.size() == 2u; }));
  EXPECT_EQ(m_alerts.shown[1].title(), QStringLiteral("Couldn't open Plain."));
  EXPECT_FALSE(fs::exists(plain / "project.json"));
}

TEST_F(StartViewTest, ContextMenuOpensRevealsAndRemoves) {
  ProjectDrives drives(m_tree, "Shoot");
  remember(QStringLiteral("Shoot"), drives.project().roots);
  // Remembered last, so Other is row 0 and Shoot is row 1.
  remember(QStringLiteral("Other"), {m_tree.path() / "gone/Other"});
  auto view = makeView();
  auto* list = child<QListView>(*view, "recentList");

  // The empty part of the list, and an id no longer listed: no menu.
  EXPECT_EQ(view->showContextMenu({}, QPoint()), nullptr);
  EXPECT_EQ(view->showContextMenu({QUuid::createUuid()}, QPoint()), nullptr);
  QRect lastRow = list->visualRect(list->model()->index(1, 0));
  // A point 20 to the right of and 40 below the corner of the last row, where the list has no
  // entry.
  QPoint empty = lastRow.bottomLeft() + QPoint(20, 40);
  // The event goes to the viewport, which is the widget of a list view that receives mouse events,
  // and its position is in the viewport's coordinates.
  QContextMenuEvent below(QContextMenuEvent::Mouse, empty, list->viewport()->mapToGlobal(empty));
  QApplication::sendEvent(list->viewport(), &below);
  EXPECT_EQ(view->findChild<QMenu*>(QStringLiteral("recentMenu")), nullptr);

  // Right-clicking a row offers its menu.
  QContextMenuEvent onRow(QContextMenuEvent::Mouse, lastRow.center(),
                          list->viewport()->mapToGlobal(lastRow.center()));
  QApplication::sendEvent(list->viewport(), &onRow);
  auto* menu = view->findChild<QMenu*>(QStringLiteral("recentMenu"));
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* action : menu->actions()) texts.append(action->text());
  // A separator is an action with no text, hence the empty string before the last entry.
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Open"), QStringLiteral("Show in File Manager"),
                                QString(), QStringLiteral("Remove from Recent Projects")}));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  testing::saveScreenshot(*menu, "start_recent_menu");
  // The action is found by its object name, so the choice does not depend on its place in the
  // menu.
  ASSERT_TRUE(testing::chooseWithKeys(
      *menu, menu->findChild<QAction*>(QStringLiteral("showInFileManagerAction"))));
  // The roots are looked for off the GUI thread.
  ASSERT_TRUE(testing::waitUntil([&] { return m_fileManager.shown.size() == 1u; }));
  EXPECT_EQ(m_fileManager.shown[0], drives.project().roots);

  // A project whose drives are all gone is revealed with no items.
  QMenu* other = view->showContextMenu({m_model.recents()[0].id}, QPoint());
  ASSERT_NE(other, nullptr);
  other->findChild<QAction*>(QStringLiteral("showInFileManagerAction"))->trigger();
  ASSERT_TRUE(testing::waitUntil([&] { return m_fileManager.shown.size() == 2u; }));
  EXPECT_TRUE(m_fileManager.shown[1].empty());
  // Taken just before the open, so the wait below ends on the alert this open causes.
  const std::size_t alertsBefore = m_alerts.shown.size();
  other->findChild<QAction*>(QStringLiteral("openAction"))->trigger();
  // The first open recorded in this test, which also shows that revealing a project does not open
  // it.
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(testing::waitUntil([&] { return m_alerts.shown.size() == alertsBefore + 1; }));
  EXPECT_EQ(m_alerts.shown.back().title(), QStringLiteral("Couldn't open Other."));
  m_alerts.dismiss();

  // Removing takes only that entry away, from the store too; the last one brings back the line.
  QUuid otherId = m_model.recents()[0].id;
  view->showContextMenu({otherId}, QPoint())
      ->findChild<QAction*>(QStringLiteral("removeAction"))
      ->trigger();
  ASSERT_EQ(m_model.recents().size(), 1u);
  EXPECT_EQ(m_model.recents()[0].name, QStringLiteral("Shoot"));
  // The removal has to reach the store as well, or the entry would be back the next time the list
  // is read from it.
  EXPECT_EQ(m_services.recents().all(), m_model.recents());
  EXPECT_EQ(list->model()->rowCount(), 1);
  view->showContextMenu({m_model.recents()[0].id}, QPoint())
      ->findChild<QAction*>(QStringLiteral("removeAction"))
      ->trigger();
  EXPECT_TRUE(m_services.recents().all().empty());
  EXPECT_TRUE(child<QLabel>(*view, "recentPlaceholder")->isVisible());
  EXPECT_FALSE(list->isVisible());
}

TEST_F(StartViewTest, TheRainFollowsTheSettingWhileShown) {
  // Set before the view is built, to cover a start with the rain off; the later changes cover
  // switching while the view is shown.
  m_services.settings().setAnimatedBackground(false);
  auto view = makeView();
  EXPECT_EQ(view->rain(), nullptr);
  // Looks for the widget itself as well: with the setting off there is no rain widget in the view,
  // not one that is merely hidden.
  EXPECT_EQ(view->findChild<DigitalRain*>(), nullptr);

  m_services.settings().setAnimatedBackground(true);
  // No wait is needed: the view reacts within the call that changes the setting.
  ASSERT_NE(view->rain(), nullptr);
  EXPECT_EQ(view->rain()->geometry(), view->rect());
  EXPECT_DOUBLE_EQ(view->rain()->opacity(), 0.35);
  EXPECT_TRUE(view->rain()->isAnimating());
  // The rain has to be resized along with the view, or part of the background would stay bare.
  view->resize(1280, 800);
  EXPECT_EQ(view->rain()->geometry(), view->rect());

  m_services.settings().setAnimatedBackground(false);
  EXPECT_EQ(view->rain(), nullptr);
  EXPECT_EQ(view->findChild<DigitalRain*>(), nullptr);
}

TEST_F(StartViewTest, DarkPaletteGivesTheNearBlackBackground) {
  // With the rain off, the pixel sampled below can hold nothing but the background.
  m_services.settings().setAnimatedBackground(false);
  auto view = makeView();
  QPalette dark = view->palette();
  // A dark window colour under light text is what makes the view count as dark; the palette is set
  // on the view alone, whatever the desktop uses.
  dark.setColor(QPalette::Window, QColor(40, 40, 40));
  dark.setColor(QPalette::WindowText, Qt::white);
  view->setPalette(dark);
  ASSERT_TRUE(view->isDark());
  QImage image = view->grab().toImage();
  // 0.035 × 255 = 8.9, which rounds to 9. The palette's own window colour of 40 must not show
  // through.
  EXPECT_EQ(image.pixelColor(2, 2), QColor(9, 9, 9)) << "white level 0.035";

  QPalette light = dark;
  light.setColor(QPalette::Window, QColor(236, 236, 236));
  light.setColor(QPalette::WindowText, Qt::black);
  view->setPalette(light);
  ASSERT_FALSE(view->isDark());
  // In a light palette the background is the window colour unchanged.
  EXPECT_EQ(view->grab().toImage().pixelColor(2, 2), QColor(236, 236, 236));
}

// The screen with real content: the rain on, three projects, one of them on two drives. Saved
// as start_screen.png into $ARDENTWICK_SCREENSHOTS when set, for a person to look at.
TEST_F(StartViewTest, ScreenshotShowsTheRainAroundTheContent) {
  ProjectDrives pair(m_tree, "Harbour Lights", {"MAIN_01", "BACKUP_01"});
  ProjectDrives single(m_tree, "Night Market", {"MAIN_02"});
  // Remembered first, so Night Market ends up below Harbour Lights, as row 1.
  remember(QStringLiteral("Night Market"), single.project().roots);
  remember(QStringLiteral("Harbour Lights"), pair.project().roots);
  m_services.settings().setAnimatedBackground(true);
  auto view = makeView();
  view->resize(1280, 800);
  QPalette dark = view->palette();
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, QColor(235, 235, 235));
  dark.setColor(QPalette::Button, QColor(60, 60, 60));
  dark.setColor(QPalette::ButtonText, QColor(235, 235, 235));
  view->setPalette(dark);
  QTest::qWait(200);  // a few frames
  auto* list = child<QListView>(*view, "recentList");
  auto named = [&](int row) {
    return !list->model()
                ->index(row, 0)
                .data(RecentProjectsListModel::DrivesRole)
                .toString()
                .isEmpty();
  };
  // Drive names are filled in off the GUI thread; without this wait the picture could be taken
  // with blank rows.
  ASSERT_TRUE(testing::waitUntil([&] { return named(0) && named(1); })) << "the drives named";
  list->setCurrentIndex(list->model()->index(1, 0));
  QImage image = view->grab().toImage();

  const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
  if (folder) image.save(QString::fromUtf8(folder) + QStringLiteral("/start_screen_dark.png"));
  // Glyphs lie on the dark background along the edges, where the content leaves room. How
  // many fall in one band depends on the moment, so both side bands count.
  int lit = 0;
  // Samples every second pixel each way in two bands 200 pixels wide. For an image of 1280 by 800
  // that is 200 columns by 400 rows, or 80,000 samples, of which more than 50 must be lit.
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      if (x >= 200 && x < image.width() - 200) continue;
      // The dark background is at about 9, so a grey above 40 has to come from something drawn on
      // it.
      if (qGray(image.pixel(x, y)) > 40) ++lit;
    }
  }
  EXPECT_GT(lit, 50) << "no rain along the side edges";
  EXPECT_EQ(list->model()->rowCount(), 2);

  view->setPalette(QApplication::palette());
  QImage light = view->grab().toImage();
  if (folder) light.save(QString::fromUtf8(folder) + QStringLiteral("/start_screen_light.png"));
}

// A recent project on a drive that stops answering (a failing disk, a hung network mount):
// the start screen shows and keeps turning, and what needs the drive comes when it answers.
class StartViewOnAStalledDriveTest : public StartViewTest {
 protected:
  // Setting up the drive can throw where the machine does not allow it. On continuous integration
  // that is a failure, so the tests cannot drop out unnoticed; elsewhere they are skipped. FAIL
  // returns from the function, so the skip is reached only when the first condition is false.
  void SetUp() override {
    try {
      m_drive.emplace(m_tree.makeFolder("backing"), m_tree.makeFolder("stalling"));
    } catch (const std::exception& error) {
      if (testing::isContinuousIntegration()) FAIL() << error.what();
      GTEST_SKIP() << error.what();
    }
    m_root = m_drive->path() / "Shoot";
    // The drive is not stalled yet, so the folder can be created from the test's own thread.
    fs::create_directories(m_root);
    remember(QStringLiteral("Shoot"), {m_root});
  }
  // GoogleTest calls this even when SetUp skipped, and the drive is then empty. Otherwise the
  // drive is made to answer first, because threads held by it could not end while it stalls.
  void TearDown() override {
    if (!m_drive) return;
    m_drive->answer();
    // What was left waiting for the drive ends before the drive goes.
    EXPECT_TRUE(testing::waitUntil([] { return OwnedThreads::abandonedRunning() == 0; }));
  }

  bool turnsWhileStalled(int turns) {
    return testing::turnsWhileStalled(*m_drive, turns, m_heldBefore);
  }

  // The drives text of the first row, which is empty until the name has been read.
  static QString drives(StartView& view) {
    return child<QListView>(view, "recentList")
        ->model()
        ->index(0, 0)
        .data(RecentProjectsListModel::DrivesRole)
        .toString();
  }

  // Optional because its constructor may throw. As a member of the derived class it is destroyed
  // before m_tree, which holds its two folders.
  std::optional<StallingDrive> m_drive;
  fs::path m_root;
  // The number of held calls before the stall being tested. Zero suits the first stall; a test
  // that stalls later sets it again, so that earlier calls are not counted.
  int m_heldBefore = 0;
};

TEST_F(StartViewOnAStalledDriveTest, TheRowsShowAtOnceAndTheDrivesWhenTheDriveAnswers) {
  // Stalled before the view exists, so the very first attempt to name the drive is held.
  m_drive->stall(std::chrono::seconds(5));
  auto view = makeView();
  EXPECT_TRUE(turnsWhileStalled(20)) << "naming the drives";
  auto* list = child<QListView>(*view, "recentList");
  // The row count and the project's name come from the remembered entry, so they must be there
  // while the drive is silent.
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("Shoot"));
  EXPECT_TRUE(drives(*view).isEmpty()) << "no name before the drive answers";
  testing::saveScreenshot(*view, "start_screen_drive_held");

  m_drive->answer();
  // Worked out only after the drive answers: this call runs on the test's own thread, which the
  // stall could hold up.
  const QString expected = QString::fromStdString(FolderDisplay::driveName(m_root));
  EXPECT_TRUE(testing::waitUntil([&] { return drives(*view) == expected; }))
      << drives(*view).toStdString() << " for " << expected.toStdString();

  // A screen closed while the drive still holds its names goes at once.
  m_drive->stall(std::chrono::seconds(5));
  m_heldBefore = m_drive->heldCalls();
  // The new view is built before the assignment destroys the old one.
  view = makeView();
  // Makes sure a call is held by the drive at this point; otherwise closing the view would prove
  // nothing.
  ASSERT_TRUE(testing::waitUntil([&] { return m_drive->heldCalls() > m_heldBefore; }));
  view.reset();
  // Still stalled after the view is gone, so its destruction did not wait for the drive.
  EXPECT_TRUE(m_drive->stalled());
}

TEST_F(StartViewOnAStalledDriveTest, ShowInFileManagerRevealsWhenTheDriveAnswers) {
  auto view = makeView();
  // The naming has to finish first, so that the calls held after the stall come from looking for
  // the roots.
  ASSERT_TRUE(testing::waitUntil([&] { return !drives(*view).isEmpty(); }));
  m_drive->stall(std::chrono::seconds(5));
  m_heldBefore = m_drive->heldCalls();
  QMenu* menu = view->showContextMenu({m_model.recents()[0].id}, QPoint());
  ASSERT_NE(menu, nullptr);
  menu->findChild<QAction*>(QStringLiteral("showInFileManagerAction"))->trigger();
  EXPECT_TRUE(turnsWhileStalled(20)) << "looking for the roots";
  // Nothing may be revealed yet: whether the roots exist is not known until the drive answers.
  EXPECT_TRUE(m_fileManager.shown.empty());

  m_drive->answer();
  ASSERT_TRUE(testing::waitUntil([&] { return m_fileManager.shown.size() == 1u; }));
  EXPECT_EQ(m_fileManager.shown[0], std::vector<fs::path>{m_root});
}

}  // namespace
}  // namespace ardentwick
