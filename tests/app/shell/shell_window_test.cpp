// The main window, its File menu, the question dialogs and the close guard, driven as a user
// would on the offscreen platform.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/services/settings_store.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_menus.h"
#include "app/shell/application_shell.h"
#include "app/shell/question_dialog.h"
#include "app/shell/single_instance.h"
#include "app/views/common/error_alert.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::ProjectDrives;
using testing::TempTree;
using testing::waitUntil;

// A folder made immutable for its life (nothing in it can be renamed, even by root), where the
// file system keeps the flag.
class ImmutableFolder {
 public:
  // The object holds only if the folder opens, its flags can be read and the new flags are
  // accepted. A failure at any step leaves m_holds false, which tests must check before they rely
  // on the folder being frozen.
  explicit ImmutableFolder(const fs::path& folder)
      : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0) return;
    // The flag is added to those just read, because the set call writes the whole word and would
    // otherwise drop the folder's other flags.
    flags |= FS_IMMUTABLE_FL;
    m_holds = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // The flag is taken off only if this object put it on. While it stays, nothing in the folder can
  // be removed, so the object must be declared after the tree that owns the folder and so be
  // destroyed before it.
  ~ImmutableFolder() {
    int flags = 0;
    if (m_holds && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
    }
    // The descriptor is closed even when the flag was refused, since opening may have succeeded on
    // its own.
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would share the descriptor, so the first one destroyed would thaw the folder and the
  // second would close a number that is no longer its own.
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;

  bool holds() const { return m_holds; }

 private:
  int m_fd;
  bool m_holds = false;
};

// Each test gets a shown shell over its own folder and settings file. Questions are answered
// through the real dialogs, and the end of the application is seen as a count of the terminated
// signal, so the test process goes on running.
class ShellWindowTest : public ::testing::Test {
 protected:
  // The session setup is replaced before the window is shown and before a test opens a project, so
  // work starts with drives under the temporary tree.
  ShellWindowTest() {
    m_shell.model().setSessionSetup(testing::ownDrives(m_tree.makeFolder("mounted")));
    m_shell.show();
  }

  AppModel& model() { return m_shell.model(); }

  // Returns the last dialog in the asker's list of those showing, or null if none appears before
  // the wait gives up. The wait's own result is dropped, so callers must check the pointer before
  // they use it.
  QuestionDialog* waitForQuestion() {
    QuestionDialog* shown = nullptr;
    waitUntil([&] {
      std::vector<QuestionDialog*> showing = m_shell.asker().showing();
      if (showing.empty()) return false;
      shown = showing.back();
      return true;
    });
    return shown;
  }

  // The dialog with the frame its window manager draws (run on a display with one, such as
  // Xvfb and openbox, with ARDENTWICK_TEST_PLATFORM=xcb), when screenshots are asked for.
  static void shotOfScreen(QWidget& dialog, const char* name) {
    // Without the variable this returns before the pause, so ordinary runs lose no time to it.
    const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
    if (folder == nullptr || dialog.screen() == nullptr) return;
    QTest::qWait(300);
    const QRect area = dialog.frameGeometry();
    // Window 0 is the whole screen, and the rectangle cuts the dialog out of it with its frame.
    // Grabbing the widget itself would leave out the title bar that these pictures are meant to
    // show.
    dialog.screen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name));
  }

  // The order of these members matters: the shell's settings path comes from the tree, and the spy
  // needs the shell. Destruction runs the other way, so the folder outlives the shell that uses
  // it.
  TempTree m_tree;
  ApplicationShell m_shell{std::make_shared<SettingsStore>(m_tree.path() / "settings.json")};
  QSignalSpy m_terminated{&m_shell, &ApplicationShell::terminated};
};

TEST_F(ShellWindowTest, TheWindowIsArdentwickAtItsDefaultSizeShowingTheStartScreen) {
  QMainWindow& window = m_shell.window();
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Ardentwick"));
  EXPECT_EQ(window.size(), QSize(1120, 700));
  EXPECT_FALSE(m_shell.rootView().showsProject());
  EXPECT_EQ(m_shell.rootView().current()->objectName(), QStringLiteral("startView"));

  ProjectDrives drives(m_tree);
  AppModelTestAccess::show(model(), drives.project());
  EXPECT_TRUE(m_shell.rootView().showsProject());
  // The pointer is kept to compare identity later: a rebuilt view would look the same but lose
  // whatever the user was doing in it.
  QWidget* projectWindow = m_shell.rootView().current();
  // A new record of the same project keeps the window; closing brings the start screen back.
  OpenProject recorded = *model().project();
  // Only the time of the record changes, so the model gets a different value for the project that
  // is already open.
  recorded.state.updatedAt = dates::now();
  model().setProject(recorded);
  EXPECT_EQ(m_shell.rootView().current(), projectWindow);
  AppModelTestAccess::close(model());
  EXPECT_FALSE(m_shell.rootView().showsProject());
}

TEST_F(ShellWindowTest, TheMenuCommandsAreEnabledByProjectAndCopying) {
  AppMenus& menus = m_shell.menus();
  // The list is read from the live menu with separators turned into dashes, so one comparison
  // covers the wording, the order and the grouping.
  const std::vector<QString> titles = [&] {
    std::vector<QString> list;
    for (QAction* action : m_shell.window().menuBar()->findChild<QMenu*>("fileMenu")->actions()) {
      list.push_back(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return list;
  }();
  EXPECT_EQ(titles,
            (std::vector<QString>{"New Project…", "Open Project Folder…", "—", "Close Project", "—",
                                  "Add Source Folder…", "Add Card to Previous Day", "—",
                                  "Settings…", "Install Premiere Panel…", "—", "Quit"}));
  struct Shortcut {
    const char* action;
    QKeySequence keys;
  };
  // The two rows with an empty key sequence check that those commands have no shortcut at all.
  for (const Shortcut& shortcut :
       std::vector<Shortcut>{{"newProjectAction", QKeySequence("Ctrl+N")},
                             {"openProjectFolderAction", QKeySequence("Ctrl+O")},
                             {"closeProjectAction", QKeySequence("Ctrl+Shift+W")},
                             {"addSourceFolderAction", QKeySequence("Ctrl+Shift+O")},
                             {"settingsAction", QKeySequence("Ctrl+,")},
                             {"quitAction", QKeySequence("Ctrl+Q")},
                             {"installPremierePanelAction", QKeySequence()},
                             {"addCardToPreviousDayAction", QKeySequence()}}) {
    EXPECT_EQ(menus.action(shortcut.action)->shortcut(), shortcut.keys) << shortcut.action;
  }

  ProjectDrives drives(m_tree);
  struct Case {
    const char* name;
    bool project;
    bool busy;
    MenuState expected;
  };
  // Three flags fill five fields, because opening a folder follows New Project and both ways of
  // adding cards go together. For example, state(false, false, true) leaves only the two adding
  // commands enabled, as when cards copy into an open project.
  auto state = [](bool newProject, bool close, bool sources) {
    MenuState menu;
    menu.newProject = newProject;
    menu.openProjectFolder = newProject;
    menu.closeProject = close;
    menu.addSourceFolder = sources;
    menu.addCardToPreviousDay = sources;
    return menu;
  };
  // The rows share one shell and run in this order, so they also check the changes between states:
  // the project opens at the second row, stays for the third and closes for the fourth while a
  // card is still busy.
  const std::vector<Case> cases = {
      {"no project", false, false, state(true, false, false)},
      {"project open", true, false, state(true, true, true)},
      {"project open, cards copying", true, true, state(false, false, true)},
      {"no project, cards copying", false, true, state(false, false, false)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The project is opened or closed only when the row differs from the model, so two
    // neighbouring rows with a project change nothing but the cards.
    if (test.project && !model().project()) AppModelTestAccess::show(model(), drives.project());
    if (!test.project && model().project()) AppModelTestAccess::close(model());
    // The idle rows hold a verified card instead of no card, which shows that a finished card does
    // not count as copying. A card halfway through verifying does.
    model().offloads().setCardStates(
        test.busy ? std::map<Uuid, CardState>{{Uuid::random(), CardState::verifying(0.5)}}
                  : std::map<Uuid, CardState>{{Uuid::random(), CardState::verified()}});
    // The rule is checked on its own first, then through the real actions, so a failure tells
    // whether the rule or its link to the model broke.
    EXPECT_EQ(MenuState::of(test.project, test.busy, false), test.expected);
    EXPECT_EQ(menus.state(), test.expected) << "the actions follow the model";
  }

  // The toggle is bound both ways to "Add Card to Previous Day".
  AppModelTestAccess::show(model(), drives.project());
  // The last row left no project and the command disabled, and a disabled action ignores trigger,
  // so the project is opened again first.
  menus.action("addCardToPreviousDayAction")->trigger();
  EXPECT_TRUE(model().usePreviousDay());
  // This is the other direction of the binding: the model changes and the check mark has to
  // follow.
  model().setUsePreviousDay(false);
  EXPECT_FALSE(menus.action("addCardToPreviousDayAction")->isChecked());
}

TEST_F(ShellWindowTest, ClosingTheWindowWhileCardsCopyIsRefusedWhateverTheAnswer) {
  model().offloads().setCardStates({{Uuid::random(), CardState::copying(0.2, 1, 1, 5)}});
  // A false result means the window refused the close event. The question comes separately, so the
  // refusal cannot depend on its answer.
  EXPECT_FALSE(m_shell.window().close());
  QuestionDialog* question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->findChild<QLabel*>("questionTitle")->text(),
            QStringLiteral("Cards are still copying"));
  QTest::mouseClick(question->findChild<QPushButton*>("questionButton0"), Qt::LeftButton);
  // Nothing should happen here, and that cannot be waited for, so the loop runs briefly to give a
  // wrong termination time to show itself.
  QTest::qWait(30);
  EXPECT_TRUE(m_shell.window().isVisible());
  EXPECT_EQ(m_terminated.count(), 0);
  EXPECT_FALSE(model().quitConfirmed());

  // "Quit": the window stays until the work is stopped, then the application terminates
  // without asking again.
  EXPECT_FALSE(m_shell.window().close());
  // The first dialog has been answered, so this is a new one, and the old pointer must not be used
  // again.
  question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  QTest::mouseClick(question->findChild<QPushButton*>("questionButton1"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return m_terminated.count() == 1; }));
  // No dialog may be left at this point, which shows that the confirmed quit went through without
  // a second question.
  EXPECT_TRUE(m_shell.asker().showing().empty());
  EXPECT_TRUE(model().quitConfirmed());
  // Once terminating, the window may close.
  EXPECT_TRUE(m_shell.window().close());
}

// Both ways out are tried, the window's close and the menu's Quit, and both must bring up the same
// kind of question. The first is cancelled so that the shell is still there for the second.
TEST_F(ShellWindowTest, ClosingTheIdleWindowIsTheQuitCommand) {
  EXPECT_FALSE(m_shell.window().close());
  QuestionDialog* question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->windowTitle(), QStringLiteral("Ardentwick"));
  EXPECT_EQ(question->findChild<QLabel*>("questionTitle")->text(),
            QStringLiteral("Quit Ardentwick?"));
  // Escape is "Cancel".
  QTest::keyClick(question, Qt::Key_Escape);
  QTest::qWait(30);
  EXPECT_TRUE(m_shell.window().isVisible());
  EXPECT_EQ(m_terminated.count(), 0);

  m_shell.menus().action("quitAction")->trigger();
  question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  // The box is ticked before Return, because the answer carries its state along with the chosen
  // button.
  question->findChild<QCheckBox*>("suppressionBox")->setChecked(true);
  QTest::keyClick(question, Qt::Key_Return);  // the default: "Quit"
  ASSERT_TRUE(waitUntil([&] { return m_terminated.count() == 1; }));
  // The ticked box must reach the stored settings, or the next quit would ask again.
  EXPECT_FALSE(m_shell.settings().confirmQuit());
}

// An alert's window is titled with the application's name, which a window manager shows
// whole; what the alert says is in its body, whole however long: the error alert (the reader's,
// the record's) and the questions alike.
TEST_F(ShellWindowTest, AlertWindowsAreTitledWithTheApplicationsNameAndSayAllInTheirBody) {
  const QString title =
      QStringLiteral("The file reader \u201Cardentwick-reader\u201D is missing or broken.");
  const QString message = QStringLiteral(
      "Camera models, proxies and syncs can\u2019t read any clip without it. Reinstall "
      "Ardentwick.");
  // The error is set on the model and no dialog is opened here, so the test also covers the path
  // from the model to the alert.
  model().setPresentedError(PresentedError(title, message));
  ErrorAlertDialog* alert = nullptr;
  // Only a visible dialog counts, since a dismissed one may still be a child of the window for a
  // while.
  ASSERT_TRUE(waitUntil([&] {
    for (ErrorAlertDialog* dialog : m_shell.window().findChildren<ErrorAlertDialog*>()) {
      if (dialog->isVisible()) alert = dialog;
    }
    return alert != nullptr;
  }));
  EXPECT_EQ(alert->windowTitle(), QStringLiteral("Ardentwick"));
  EXPECT_EQ(alert->findChild<QLabel*>("errorTitle")->text(), title);
  EXPECT_EQ(alert->findChild<QLabel*>("errorMessage")->text(), message);
  shotOfScreen(*alert, "alert_window_title.png");
  QTest::keyClick(alert, Qt::Key_Return);
  // Dismissing the alert must also clear the error in the model. Waiting for that keeps the alert
  // from lying over the question that comes next.
  ASSERT_TRUE(waitUntil([&] { return !model().presentedError().has_value(); }));

  model().offloads().setCardStates({{Uuid::random(), CardState::copying(0.2, 1, 1, 5)}});
  EXPECT_FALSE(m_shell.window().close());
  QuestionDialog* question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->windowTitle(), QStringLiteral("Ardentwick"));
  EXPECT_EQ(question->findChild<QLabel*>("questionTitle")->text(),
            QStringLiteral("Cards are still copying"));
  shotOfScreen(*question, "question_window_title.png");
  // Escape keeps the copy going, so the shell goes on and only the dialog has to disappear.
  QTest::keyClick(question, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return m_shell.asker().showing().empty(); }));
  model().offloads().setCardStates({});
}

TEST_F(ShellWindowTest, SettingsOpensOneWindowOfItsOwn) {
  // The settings window is made on first use, so there is none before the command runs.
  EXPECT_EQ(m_shell.settingsWindow(), nullptr);
  QAction* settings = m_shell.menus().action("settingsAction");
  settings->trigger();
  QWidget* window = m_shell.settingsWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isWindow());
  EXPECT_TRUE(window->isVisible());
  window->close();
  settings->trigger();
  // The pointer is compared after a close, so closing must hide the window and not delete it.
  EXPECT_EQ(m_shell.settingsWindow(), window) << "the same window comes back";
  EXPECT_TRUE(window->isVisible());
}

// Each factory notes its call in one list, which gives both the order and the number of calls. The
// list is declared before the shell, because the factories hold it by reference for as long as the
// shell may call them.
TEST(ShellViewsTest, TheViewsMadeElsewherePlugIn) {
  TempTree tree;
  std::vector<std::string> made;
  ApplicationShell::Views views;
  views.root.startView = [&](QWidget* parent) {
    made.push_back("start");
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("ownStartView"));
    return view;
  };
  views.root.projectWindow = [&](const OpenProject& project, QWidget* parent) {
    made.push_back("project " + project.name);
    return new QWidget(parent);
  };
  views.settingsWindow = [&](QWidget* parent) {
    made.push_back("settings");
    return new QWidget(parent);
  };
  ApplicationShell shell(std::make_shared<SettingsStore>(tree.path() / "settings.json"),
                         std::move(views));
  EXPECT_EQ(shell.rootView().current()->objectName(), QStringLiteral("ownStartView"));
  ProjectDrives drives(tree, "Day Shoot");
  shell.model().setSessionSetup(testing::ownDrives(tree.makeFolder("mounted")));
  AppModelTestAccess::show(shell.model(), drives.project());
  shell.menus().action("settingsAction")->trigger();
  // The start view is made with the shell, the project window when a project opens and the
  // settings window when its command runs. A view made too early or twice would change this list.
  EXPECT_EQ(made, (std::vector<std::string>{"start", "project Day Shoot", "settings"}));
}

// The visible error alerts over the window.
std::vector<ErrorAlertDialog*> shownAlerts(ApplicationShell& shell) {
  // Pending events run first, so an alert that is already posted gets its chance to appear and an
  // empty result means more than that it was early.
  QCoreApplication::processEvents();
  std::vector<ErrorAlertDialog*> shown;
  for (ErrorAlertDialog* alert : shell.window().findChildren<ErrorAlertDialog*>()) {
    if (alert->isVisible()) shown.push_back(alert);
  }
  return shown;
}

// With ARDENTWICK_SCREENSHOTS naming a folder, saves what the screen shows of the window and
// the windows over it there, for a person to look at (on a display: ARDENTWICK_TEST_PLATFORM=xcb
// under a window manager).
void screenshotOfScreen(QWidget& window, const char* name) {
  const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
  if (folder == nullptr) return;
  QTest::qWait(300);  // the window manager's frames, and what the windows draw
  // The area starts as the window's frame and grows to take in each visible top-level window, so a
  // dialog that reaches past the edge is not cut off. Tooltips are left out.
  QRect area = window.frameGeometry();
  for (QWidget* shown : QApplication::topLevelWidgets()) {
    if (shown->isVisible() && shown->windowType() != Qt::ToolTip) {
      area = area.united(shown->frameGeometry());
    }
  }
  QScreen* screen = window.screen();
  QPixmap picture = screen != nullptr
                        ? screen->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                        : QPixmap();
  // Some platforms give no picture of the screen. The window is then drawn by itself, without the
  // dialogs over it.
  if (picture.isNull()) picture = window.grab();
  picture.save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name));
}

// A missing label gives an empty string, so the comparison fails with a readable message and the
// test does not crash on a null pointer.
QString labelText(QWidget* alert, const char* name) {
  auto* label = alert->findChild<QLabel*>(QString::fromLatin1(name));
  return label != nullptr ? label->text() : QString();
}

// A settings file the store cannot keep (a stray tool's key nested 60 levels deep) is set aside
// and the settings start from their defaults, which the log alone used to say: the user is told
// once, over the window, where the file went. Showing the window again tells nothing more, nor
// does the next start, which reads the settings this one wrote.
TEST(ShellSettingsNoticeTest, SettingsSetAsideAreToldOnce) {
  TempTree tree;
  std::string nested = "1";
  // Each pass wraps the text once more: 1 becomes {"level": 1}, then {"level": {"level": 1}}, up
  // to 60 objects. The outer object of the file adds one more level.
  for (int level = 0; level < 60; ++level) nested = R"({"level": )" + nested + "}";
  // The file turns proxies off while the default is on, so the check further down can tell
  // defaults from a value rescued out of the unreadable file.
  const fs::path file = tree.writeFile("Ardentwick/settings.json",
                                       R"({"makeProxies": false, "strayTool": )" + nested + "}");
  {
    // The first shell lives in a block of its own, so it and its store are gone before the next
    // start reads the same file.
    ApplicationShell shell(std::make_shared<SettingsStore>(file));
    EXPECT_TRUE(shownAlerts(shell).empty()) << "nothing before the window shows";
    shell.show();
    ASSERT_TRUE(waitUntil([&] { return shownAlerts(shell).size() == 1; }));
    ErrorAlertDialog* alert = shownAlerts(shell).front();
    EXPECT_EQ(labelText(alert, "errorTitle"), QStringLiteral("Your settings couldn't be read."));
    EXPECT_EQ(labelText(alert, "errorMessage"),
              QStringLiteral("Ardentwick started with its default settings; set yours again in "
                             "Settings. The file it couldn't read is kept as \u201C") +
                  QString::fromStdString(tree.at("Ardentwick/settings.unreadable.json").string()) +
                  QStringLiteral("\u201D."));
    EXPECT_TRUE(shell.settings().makeProxies());
    screenshotOfScreen(shell.window(), "settings_notice.png");
    // Return answers the alert's default button, OK.
    QTest::keyClick(alert, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shownAlerts(shell).empty(); }));
    EXPECT_FALSE(shell.model().presentedError());

    // Both ways of bringing the window forward are tried after the notice was dismissed, and
    // neither may bring it back.
    shell.show();
    shell.activate();
    EXPECT_TRUE(shownAlerts(shell).empty());
  }
  ApplicationShell next(std::make_shared<SettingsStore>(file));
  next.show();
  EXPECT_TRUE(shownAlerts(next).empty());
  EXPECT_TRUE(next.settings().makeProxies());
  // The exact listing shows that the second start set nothing else aside and that a new settings
  // file was written in place of the old one.
  EXPECT_EQ(testing::namesIn(tree.at("Ardentwick")),
            (std::vector<std::string>{"settings.json", "settings.unreadable.json"}));
}

// When the file cannot even be moved aside (its folder is immutable), nothing will be saved
// while it stays: the user is told what to do.
TEST(ShellSettingsNoticeTest, SettingsThatCannotBeMovedAsideAreToldWithWhatToDo) {
  TempTree tree;
  // The text breaks off in the middle of a value, so it cannot be parsed. It has to be written
  // before the folder is frozen, because nothing can be created there afterwards.
  const fs::path file = tree.writeFile("Ardentwick/settings.json", "{\"makeProxies\": fal");
  // Declared between the tree and the shell, it thaws the folder after the shell is gone and
  // before the tree goes.
  const ImmutableFolder frozen(tree.at("Ardentwick"));
  // Without the flag the file could simply be moved aside, and the user would get the other
  // message, so there would be nothing to test here.
  if (!frozen.holds()) GTEST_SKIP() << "this file system keeps no immutable flag";
  ApplicationShell shell(std::make_shared<SettingsStore>(file));
  shell.show();
  ASSERT_TRUE(waitUntil([&] { return shownAlerts(shell).size() == 1; }));
  screenshotOfScreen(shell.window(), "settings_notice_not_moved.png");
  EXPECT_EQ(labelText(shownAlerts(shell).front(), "errorMessage"),
            QStringLiteral("Ardentwick started with its default settings and won't save changes "
                           "to them while \u201C") +
                QString::fromStdString(file.string()) +
                QStringLiteral("\u201D is in the way. Move that file elsewhere, then open "
                               "Ardentwick again."));
  ErrorAlertDialog* alert = shownAlerts(shell).front();
  QPushButton* ok = alert->findChild<QPushButton*>(QStringLiteral("okButton"));
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return shownAlerts(shell).empty(); }));
}

TEST(QuestionDialogTest, ButtonsInTheQuestionsOrderFromTheTrailingEndFirstIsDefault) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  QuestionDialog dialog(AppModel::quitWhenIdleQuestion(std::nullopt), &window);
  dialog.show();
  // Positions are final only once the dialog is laid out and on screen, and the checks below
  // compare them.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* quit = dialog.findChild<QPushButton*>("questionButton0");
  auto* cancel = dialog.findChild<QPushButton*>("questionButton1");
  ASSERT_NE(quit, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
  EXPECT_TRUE(quit->isDefault());
  EXPECT_FALSE(cancel->isDefault());
  EXPECT_GT(quit->x(), cancel->x()) << "the first button sits at the trailing end";
  // Being right of Cancel is not enough, since both could sit in the middle. The right edge must
  // fall in the last quarter, so beyond 300 in a dialog 400 wide.
  EXPECT_GT(quit->geometry().right(), dialog.width() * 3 / 4);
  EXPECT_EQ(dialog.findChild<QCheckBox*>("suppressionBox")->text(),
            QStringLiteral("Don't ask again"));
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    dialog.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/quit_question.png"));
  }

  QSignalSpy answered(&dialog, &QuestionDialog::answered);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_EQ(answered.count(), 1);
  // The answer holds the button's place in the question, not on the screen: Cancel is drawn to the
  // left of Quit but is still number 1.
  EXPECT_EQ(answered.at(0).at(0).value<Answer>(), (Answer{1, false}));
}

TEST(QuestionDialogTest, AQuestionClosedWithoutAButtonKeepsTheWorkGoing) {
  QuestionDialog dialog(AppModel::quitWhileCopyingQuestion(), nullptr);
  dialog.show();
  QSignalSpy answered(&dialog, &QuestionDialog::answered);
  // Closing must still give exactly one answer, or whoever asked would wait for ever. In this
  // question button 0 keeps the copy going, whereas in the idle question it is Quit, so the number
  // alone does not mean a harmless choice.
  dialog.close();
  ASSERT_EQ(answered.count(), 1);
  EXPECT_EQ(answered.at(0).at(0).value<Answer>(), (Answer{0, false}));
  EXPECT_EQ(dialog.findChild<QCheckBox*>("suppressionBox"), nullptr);
}

// The leftover socket is an ordinary empty file at the socket's path, and the first claim has to
// succeed in spite of it.
TEST(SingleInstanceTest, ALaterLaunchFindsTheFirstAndAsksForItsWindow) {
  TempTree tree;
  // A socket left by a run that crashed does not keep the next one from starting.
  tree.writeFile("ardentwick.socket", "");
  QString folder = QString::fromStdString(tree.path().string());
  SingleInstance first(folder);
  ASSERT_TRUE(first.claim());
  // The spy is in place before the later launch calls, so the request cannot be missed.
  QSignalSpy activated(&first, &SingleInstance::activationRequested);

  SingleInstance later(folder);
  EXPECT_FALSE(later.claim());
  EXPECT_TRUE(later.activateFirst());
  // The later instance has only sent its request by now. The first one receives it through its own
  // event loop, which this wait keeps running.
  EXPECT_TRUE(waitUntil([&] { return activated.count() == 1; }));
}

// The block ends the first instance without any explicit release, so the second claim succeeds
// only if destruction gives up the lock.
TEST(SingleInstanceTest, TheLockGoesWithTheFirstInstance) {
  TempTree tree;
  QString folder = QString::fromStdString(tree.path().string());
  {
    SingleInstance first(folder);
    ASSERT_TRUE(first.claim());
  }
  SingleInstance next(folder);
  EXPECT_TRUE(next.claim());
}

}  // namespace
}  // namespace ardentwick
