// The main window, its File menu, the question dialogs and the close guard, driven as a user
// would on the offscreen platform.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>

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
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using testing::ProjectDrives;
using testing::TempTree;
using testing::waitUntil;

class ShellWindowTest : public ::testing::Test {
 protected:
  ShellWindowTest() {
    m_shell.model().setSessionSetup(testing::ownDrives(m_tree.makeFolder("mounted")));
    m_shell.show();
  }

  AppModel& model() { return m_shell.model(); }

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
  QWidget* projectWindow = m_shell.rootView().current();
  // A new record of the same project keeps the window; closing brings the start screen back.
  OpenProject recorded = *model().project();
  recorded.state.updatedAt = dates::now();
  model().setProject(recorded);
  EXPECT_EQ(m_shell.rootView().current(), projectWindow);
  AppModelTestAccess::close(model());
  EXPECT_FALSE(m_shell.rootView().showsProject());
}

TEST_F(ShellWindowTest, TheMenuCommandsAreEnabledByProjectAndCopying) {
  AppMenus& menus = m_shell.menus();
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
  auto state = [](bool newProject, bool close, bool sources) {
    MenuState menu;
    menu.newProject = newProject;
    menu.openProjectFolder = newProject;
    menu.closeProject = close;
    menu.addSourceFolder = sources;
    menu.addCardToPreviousDay = sources;
    return menu;
  };
  const std::vector<Case> cases = {
      {"no project", false, false, state(true, false, false)},
      {"project open", true, false, state(true, true, true)},
      {"project open, cards copying", true, true, state(false, false, true)},
      {"no project, cards copying", false, true, state(false, false, false)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.project && !model().project()) AppModelTestAccess::show(model(), drives.project());
    if (!test.project && model().project()) AppModelTestAccess::close(model());
    model().offloads().setCardStates(
        test.busy ? std::map<Uuid, CardState>{{Uuid::random(), CardState::verifying(0.5)}}
                  : std::map<Uuid, CardState>{{Uuid::random(), CardState::verified()}});
    EXPECT_EQ(MenuState::of(test.project, test.busy, false), test.expected);
    EXPECT_EQ(menus.state(), test.expected) << "the actions follow the model";
  }

  // The toggle is bound both ways to "Add Card to Previous Day".
  AppModelTestAccess::show(model(), drives.project());
  menus.action("addCardToPreviousDayAction")->trigger();
  EXPECT_TRUE(model().usePreviousDay());
  model().setUsePreviousDay(false);
  EXPECT_FALSE(menus.action("addCardToPreviousDayAction")->isChecked());
}

TEST_F(ShellWindowTest, ClosingTheWindowWhileCardsCopyIsRefusedWhateverTheAnswer) {
  model().offloads().setCardStates({{Uuid::random(), CardState::copying(0.2, 1, 1, 5)}});
  EXPECT_FALSE(m_shell.window().close());
  QuestionDialog* question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->findChild<QLabel*>("questionTitle")->text(),
            QStringLiteral("Cards are still copying"));
  QTest::mouseClick(question->findChild<QPushButton*>("questionButton0"), Qt::LeftButton);
  QTest::qWait(30);
  EXPECT_TRUE(m_shell.window().isVisible());
  EXPECT_EQ(m_terminated.count(), 0);
  EXPECT_FALSE(model().quitConfirmed());

  // "Quit": the window stays until the work is stopped, then the application terminates
  // without asking again.
  EXPECT_FALSE(m_shell.window().close());
  question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  QTest::mouseClick(question->findChild<QPushButton*>("questionButton1"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return m_terminated.count() == 1; }));
  EXPECT_TRUE(m_shell.asker().showing().empty());
  EXPECT_TRUE(model().quitConfirmed());
  // Once terminating, the window may close.
  EXPECT_TRUE(m_shell.window().close());
}

TEST_F(ShellWindowTest, ClosingTheIdleWindowIsTheQuitCommand) {
  EXPECT_FALSE(m_shell.window().close());
  QuestionDialog* question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->windowTitle(), QStringLiteral("Quit Ardentwick?"));
  // Escape is "Cancel".
  QTest::keyClick(question, Qt::Key_Escape);
  QTest::qWait(30);
  EXPECT_TRUE(m_shell.window().isVisible());
  EXPECT_EQ(m_terminated.count(), 0);

  m_shell.menus().action("quitAction")->trigger();
  question = waitForQuestion();
  ASSERT_NE(question, nullptr);
  question->findChild<QCheckBox*>("suppressionBox")->setChecked(true);
  QTest::keyClick(question, Qt::Key_Return);  // the default: "Quit"
  ASSERT_TRUE(waitUntil([&] { return m_terminated.count() == 1; }));
  EXPECT_FALSE(m_shell.settings().confirmQuit());
}

TEST_F(ShellWindowTest, SettingsOpensOneWindowOfItsOwn) {
  EXPECT_EQ(m_shell.settingsWindow(), nullptr);
  QAction* settings = m_shell.menus().action("settingsAction");
  settings->trigger();
  QWidget* window = m_shell.settingsWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isWindow());
  EXPECT_TRUE(window->isVisible());
  window->close();
  settings->trigger();
  EXPECT_EQ(m_shell.settingsWindow(), window) << "the same window comes back";
  EXPECT_TRUE(window->isVisible());
}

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
  EXPECT_EQ(made, (std::vector<std::string>{"start", "project Day Shoot", "settings"}));
}

TEST(QuestionDialogTest, ButtonsInTheQuestionsOrderFromTheTrailingEndFirstIsDefault) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  QuestionDialog dialog(AppModel::quitWhenIdleQuestion(std::nullopt), &window);
  dialog.show();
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
  EXPECT_GT(quit->geometry().right(), dialog.width() * 3 / 4);
  EXPECT_EQ(dialog.findChild<QCheckBox*>("suppressionBox")->text(),
            QStringLiteral("Don't ask again"));
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    dialog.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/quit_question.png"));
  }

  QSignalSpy answered(&dialog, &QuestionDialog::answered);
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_EQ(answered.count(), 1);
  EXPECT_EQ(answered.at(0).at(0).value<Answer>(), (Answer{1, false}));
}

TEST(QuestionDialogTest, AQuestionClosedWithoutAButtonKeepsTheWorkGoing) {
  QuestionDialog dialog(AppModel::quitWhileCopyingQuestion(), nullptr);
  dialog.show();
  QSignalSpy answered(&dialog, &QuestionDialog::answered);
  dialog.close();
  ASSERT_EQ(answered.count(), 1);
  EXPECT_EQ(answered.at(0).at(0).value<Answer>(), (Answer{0, false}));
  EXPECT_EQ(dialog.findChild<QCheckBox*>("suppressionBox"), nullptr);
}

TEST(SingleInstanceTest, ALaterLaunchFindsTheFirstAndAsksForItsWindow) {
  TempTree tree;
  // A socket left by a run that crashed does not keep the next one from starting.
  tree.writeFile("ardentwick.socket", "");
  QString folder = QString::fromStdString(tree.path().string());
  SingleInstance first(folder);
  ASSERT_TRUE(first.claim());
  QSignalSpy activated(&first, &SingleInstance::activationRequested);

  SingleInstance later(folder);
  EXPECT_FALSE(later.claim());
  EXPECT_TRUE(later.activateFirst());
  EXPECT_TRUE(waitUntil([&] { return activated.count() == 1; }));
}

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
