// The project commands of the File menu and the start screen, through the whole shell: each
// command reaches the model's operation, and the window shows what the operation did (the
// project window, the start screen again, a sheet) or the error it gave.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/settings_store.h"
#include "app/shell/app_menus.h"
#include "app/shell/application_shell.h"
#include "app/shell/root_view.h"
#include "app/views/common/error_alert.h"
#include "app/views/project_window/project_window_view.h"
#include "app/views/sheets/camera_picker_view.h"
#include "app/views/sheets/new_project_sheet_view.h"
#include "app/views/sheets/panel_installed_sheet_view.h"
#include "app/views/sync/sync_view.h"
#include "engine/platform/paths.h"
#include "engine/platform/resources.h"
#include "engine/project/project_store.h"
#include "engine/sync_output/premiere_panel.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/views/common/scripted_chooser.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::ProjectDrives;
using testing::ScriptedChooser;
using testing::TempTree;
using testing::waitUntil;

// The visible top-level dialog of this type whose parent is `parent`, if any.
template <typename Dialog>
Dialog* shownOver(QWidget* parent) {
  // Only direct children count, so an alert parented to a sheet is not found when asking about the
  // window, and the tests can tell which of the two raised it. Hidden dialogs are skipped, because
  // a closed dialog can stay a child until it is deleted.
  for (Dialog* dialog : parent->findChildren<Dialog*>(Qt::FindDirectChildrenOnly)) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// The title and message an error alert shows.
std::pair<QString, QString> alertText(ErrorAlertDialog* alert) {
  // The labels are found by object name and used without a check, so those two names are part of
  // what the tests rely on.
  return {alert->findChild<QLabel*>("errorTitle")->text(),
          alert->findChild<QLabel*>("errorMessage")->text()};
}

// Each test gets a complete shell whose settings file and template lie in a temporary tree and
// whose folder chooser is answered by the test. A test triggers a command, answers the chooser
// where one asks, runs the event loop until the model or a dialog shows the result, and then
// compares model, widgets and disk.
class ProjectCommandsTest : public ::testing::Test {
 protected:
  ProjectCommandsTest() {
    // A small template of the user's own, so creating needs no built-in archive.
    fs::path templateRoot = m_tree.makeFolder("template/Project");
    // The folder names matter beyond creating: the open-folder test looks for 00_Docs in a refused
    // folder to show that the template was not copied into it.
    m_tree.makeFolder("template/Project/00_Docs");
    m_tree.makeFolder("template/Project/01_Footage/01_Captured");
    m_shell.settings().setTemplatePath(QString::fromStdString(templateRoot.string()));
    m_shell.model().setSessionSetup(testing::ownDrives(m_tree.makeFolder("mounted")));
    m_shell.show();
  }

  AppModel& model() { return m_shell.model(); }
  QWidget* window() { return &m_shell.window(); }
  // QAction::trigger() emits nothing while the action is disabled, so a test using this also
  // depends on the menu state allowing the command.
  void trigger(const char* action) { m_shell.menus().action(action)->trigger(); }

  template <typename Widget>
  Widget* startChild(const char* name) {
    // Checks with EXPECT because the fatal ASSERT macros compile only in functions returning void.
    // A wrong view or a missing widget is therefore recorded as a failure and the function still
    // returns, with null when nothing was found.
    QWidget* start = m_shell.rootView().current();
    EXPECT_EQ(start->objectName(), QStringLiteral("startView"));
    auto* widget = start->findChild<Widget*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // The condition stores the sheet while testing for it, so the poll that succeeds leaves the
  // pointer behind. After a timeout the result is null, which is why callers assert on it before
  // going on.
  NewProjectSheet* waitForSheet() {
    NewProjectSheet* sheet = nullptr;
    waitUntil([&] { return (sheet = shownOver<NewProjectSheet>(window())) != nullptr; });
    return sheet;
  }

  // Types the rest of the name after the prefix the sheet proposes and picks the folders.
  void fillIn(NewProjectSheet* sheet, const QString& rest, const fs::path& main,
              const std::optional<fs::path>& backup = std::nullopt) {
    // An ASSERT that fails in this helper ends only the helper; the calling test continues with
    // its next statement.
    auto* name = sheet->findChild<QLineEdit*>("projectNameField");
    // The sheet can be visible before its proposed prefix is there. Typing earlier would put the
    // text into an empty field, and the name would lack the part that the "_Shoot" checks expect
    // before it.
    ASSERT_TRUE(waitUntil([&] { return !name->text().isEmpty(); })) << "the prefix";
    // Moves the cursor to the end without selecting, so the typed text is appended and does not
    // replace the prefix.
    name->end(false);
    QTest::keyClicks(name, rest);
    // The chooser is checked straight after the click without running the event loop, so the
    // button has to make its request within the click itself.
    QTest::mouseClick(sheet->findChild<QPushButton*>("mainChooseButton"), Qt::LeftButton);
    ASSERT_TRUE(m_chooser.isAsking());
    // The main folder is answered before the backup button is clicked, so each answer belongs to
    // the request just made.
    m_chooser.answer(main);
    if (backup) {
      QTest::mouseClick(sheet->findChild<QPushButton*>("backupChooseButton"), Qt::LeftButton);
      ASSERT_TRUE(m_chooser.isAsking());
      m_chooser.answer(*backup);
    }
  }

  // The order of these members matters. The shell takes its settings path from the tree and keeps
  // company with the chooser through a pointer, so both are built before it and destroyed after
  // it.
  TempTree m_tree;
  ScriptedChooser m_chooser;
  ApplicationShell m_shell{
      std::make_shared<SettingsStore>(m_tree.path() / "settings.json"), {}, &m_chooser};
};

// Follows one project from the menu through creation, closing and reopening from the recent list,
// and compares model, disk and view at each stage.
TEST_F(ProjectCommandsTest, NewProjectCreatesAndShowsIt_CloseBringsBackTheStartScreenListingIt) {
  fs::path main = m_tree.makeFolder("drives/main");
  fs::path backup = m_tree.makeFolder("drives/backup");
  trigger("newProjectAction");
  EXPECT_TRUE(model().isShowingNewProject());
  NewProjectSheet* sheet = waitForSheet();
  ASSERT_NE(sheet, nullptr);
  fillIn(sheet, QStringLiteral("Shoot"), main, backup);
  // A QPointer turns null when its object is deleted, so the wait further down can notice the
  // sheet's end without touching a dangling pointer.
  QPointer<NewProjectSheet> created = sheet;
  QTest::mouseClick(sheet->findChild<QPushButton*>("createButton"), Qt::LeftButton);

  // Creation finishes after the click has returned, so the event loop runs until the model has the
  // project.
  ASSERT_TRUE(waitUntil([&] { return model().project().has_value(); }));
  // A copy, because closing empties the model's project while the name and roots are still needed
  // for the checks after it.
  const OpenProject project = *model().project();
  // Only the ending is compared, since the sheet chooses the prefix. Typing "Shoot" gives a name
  // ending in "_Shoot", so the underscore comes from the prefix.
  EXPECT_TRUE(QString::fromStdString(project.name).endsWith(QStringLiteral("_Shoot")));
  ASSERT_EQ(project.roots.size(), 2u);
  // The main root comes first and the backup second. Each is a folder named after the project
  // inside the folder chosen, such as drives/main/<name>.
  EXPECT_EQ(project.roots[0], main / project.name);
  EXPECT_EQ(project.roots[1], backup / project.name);
  for (const fs::path& root : project.roots) {
    // Each root is loaded by itself, so a record missing on one drive cannot be covered by the
    // record on the other.
    std::optional<ProjectState> recorded = ProjectStore::load({root});
    ASSERT_TRUE(recorded.has_value()) << root;
    EXPECT_TRUE(recorded->isSameProject(project.state)) << root;
  }
  EXPECT_TRUE(m_shell.rootView().showsProject());
  EXPECT_TRUE(waitUntil([&] { return created.isNull(); })) << "the sheet closed";
  EXPECT_FALSE(model().isShowingNewProject());
  // Creating also stores the chosen main folder, not the project folder inside it, as the default
  // in the settings.
  EXPECT_EQ(m_shell.settings().defaultMainFolder(), QString::fromStdString(main.string()));
  EXPECT_TRUE(m_shell.menus().state().closeProject);

  // Closing takes effect within the trigger, so the checks that follow need no wait.
  trigger("closeProjectAction");
  EXPECT_FALSE(model().project().has_value());
  EXPECT_FALSE(m_shell.rootView().showsProject());
  EXPECT_FALSE(m_shell.menus().state().closeProject);
  auto* list = startChild<QListView>("recentList");
  ASSERT_TRUE(list->isVisible());
  // Two roots still make one row: main and backup are a single entry, not one per drive.
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), QString::fromStdString(project.name));

  // The recent entry opens the project again, with both roots.
  emit list->activated(list->model()->index(0, 0));
  // Read off the GUI thread: shown when the drives answered.
  ASSERT_TRUE(waitUntil([&] { return model().project().has_value(); }));
  // Comparing the vectors also compares their order, so main has to come back as the first root.
  EXPECT_EQ(model().project()->roots, project.roots);
  EXPECT_TRUE(m_shell.rootView().showsProject());
}

// One sheet goes through both attempts. The first is refused and must leave the sheet usable,
// because the second relies on the name and main folder it kept.
TEST_F(ProjectCommandsTest, CreateFailuresStayInTheSheet_AnExistingProjectCanBeContinued) {
  fs::path main = m_tree.makeFolder("drives/main");
  startChild<QPushButton>("newProjectButton")->click();
  NewProjectSheet* sheet = waitForSheet();
  ASSERT_NE(sheet, nullptr);

  // The same folder as main and backup: the sheet's own alert, every field kept.
  fillIn(sheet, QStringLiteral("Shoot"), main, main);
  QTest::mouseClick(sheet->findChild<QPushButton*>("createButton"), Qt::LeftButton);
  ErrorAlertDialog* alert = nullptr;
  // The alert is looked for over the sheet, not the window, which is what shows that this failure
  // stays with the sheet.
  ASSERT_TRUE(waitUntil([&] { return (alert = shownOver<ErrorAlertDialog>(sheet)) != nullptr; }));
  EXPECT_EQ(alertText(alert),
            std::make_pair(QStringLiteral("Couldn't create the project."),
                           QStringLiteral("Main and backup drives must be different.")));
  QTest::mouseClick(alert->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  EXPECT_FALSE(model().project().has_value());
  EXPECT_TRUE(sheet->isVisible());
  // The whole name is read back from the field because the prefix is not known here. The same text
  // names the existing project below.
  const QString name = sheet->findChild<QLineEdit*>("projectNameField")->text();
  EXPECT_TRUE(name.endsWith(QStringLiteral("_Shoot")));

  // A project of that name already on the main drive: the question, then that project.
  sheet->findChild<QToolButton*>("backupRemoveButton")->click();
  // The name must match the sheet's exactly. With any other name the new project would have
  // nothing to collide with, and the question would not be asked.
  ProjectDrives existing(m_tree, name.toStdString(), {"main"});
  QTest::mouseClick(sheet->findChild<QPushButton*>("createButton"), Qt::LeftButton);
  QDialog* question = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The question is found again on each poll, and it must be visible as well as present before
    // its button can be clicked.
    question = sheet->findChild<QDialog*>("existingProjectQuestion");
    return question != nullptr && question->isVisible();
  }));
  QTest::mouseClick(question->findChild<QPushButton*>("continueExistingButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return model().project().has_value(); }));
  // Equal roots and the same recorded identity show that the project on the drive was opened, and
  // not a new one made under its name.
  EXPECT_EQ(model().project()->roots, existing.project().roots);
  EXPECT_TRUE(model().project()->state.isSameProject(existing.project().state));
  EXPECT_TRUE(m_shell.rootView().showsProject());
  EXPECT_FALSE(model().isShowingNewProject());
}

// The copying starts only once the sheet is open. That is the one order in which a creation can
// still be requested, since the menu command is off while cards copy.
TEST_F(ProjectCommandsTest, CreatingWhileCardsCopyClosesTheSheetAndTheWindowSaysWhy) {
  fs::path main = m_tree.makeFolder("drives/main");
  trigger("newProjectAction");
  NewProjectSheet* sheet = waitForSheet();
  ASSERT_NE(sheet, nullptr);
  fillIn(sheet, QStringLiteral("Shoot"), main);
  QPointer<NewProjectSheet> shown = sheet;
  // Sets the state directly, so the model counts a card as copying without any files being copied.
  model().offloads().setCardStates({{Uuid::random(), CardState::copying(0.2, 1, 1, 5)}});
  EXPECT_FALSE(m_shell.menus().state().newProject);
  QTest::mouseClick(sheet->findChild<QPushButton*>("createButton"), Qt::LeftButton);

  // Unlike the failures the sheet shows itself, this refusal closes the sheet first, and the alert
  // then appears over the window.
  ASSERT_TRUE(waitUntil([&] { return shown.isNull(); }));
  ErrorAlertDialog* alert = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (alert = shownOver<ErrorAlertDialog>(window())) != nullptr; }));
  EXPECT_EQ(alertText(alert).first, QStringLiteral("Cards are still copying."));
  EXPECT_FALSE(model().project().has_value());
  EXPECT_TRUE(fs::is_empty(main)) << "nothing was made";

  // The start screen's buttons are refused the same way.
  QTest::mouseClick(alert->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  // The buttons are clicked while the refusal still holds. Neither flag may be set and no chooser
  // may open, so the refusal comes before any question to the user.
  startChild<QPushButton>("newProjectButton")->click();
  startChild<QPushButton>("openFolderButton")->click();
  EXPECT_FALSE(model().isShowingNewProject());
  EXPECT_FALSE(model().isShowingOpenFolder());
  EXPECT_FALSE(m_chooser.isAsking());
  // The earlier alert was dismissed above, so this error comes from the new clicks.
  EXPECT_EQ(model().presentedError()->title(), QStringLiteral("Cards are still copying."));
}

// Three rounds through the same chooser: cancelled, a folder that is refused, and a real project.
// Only the last may leave a project or a recent entry.
TEST_F(ProjectCommandsTest, OpenProjectFolderAsksForAFolder_AFolderThatIsNoProjectIsShown) {
  ProjectDrives drives(m_tree, "Day Shoot");
  fs::path plain = m_tree.makeFolder("drives/main/Plain");

  // Cancelled: the flag goes back and nothing else happens.
  trigger("openProjectFolderAction");
  // The flag is set exactly while the chooser is asking; any answer, a cancel included, clears it
  // again.
  EXPECT_TRUE(model().isShowingOpenFolder());
  ASSERT_TRUE(m_chooser.isAsking());
  EXPECT_EQ(m_chooser.requests.back().prompt, QStringLiteral("Open"));
  // Opening needs a folder that already exists, so the chooser must not offer to make one.
  EXPECT_FALSE(m_chooser.requests.back().canCreateFolders);
  m_chooser.answer(std::nullopt);
  EXPECT_FALSE(model().isShowingOpenFolder());

  // A folder without a project record is not adopted: the root view's alert says so.
  startChild<QPushButton>("openFolderButton")->click();
  ASSERT_TRUE(m_chooser.isAsking());
  m_chooser.answer(plain);
  EXPECT_FALSE(model().isShowingOpenFolder());
  ErrorAlertDialog* alert = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (alert = shownOver<ErrorAlertDialog>(window())) != nullptr; }));
  EXPECT_EQ(alertText(alert),
            std::make_pair(QStringLiteral("Couldn't open the project."),
                           QStringLiteral("That folder isn't an Ardentwick project. Use New "
                                          "Project to start one.")));
  // The root view holds the error for as long as its alert is shown, and OK clears it.
  EXPECT_TRUE(m_shell.rootView().error().has_value());
  QTest::mouseClick(alert->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  EXPECT_FALSE(m_shell.rootView().error().has_value());
  // 00_Docs comes from the test's template, so its absence shows that the refused folder was not
  // filled in as a project.
  EXPECT_FALSE(fs::exists(plain / "00_Docs"));
  EXPECT_FALSE(model().project().has_value());

  // A project folder opens.
  trigger("openProjectFolderAction");
  ASSERT_TRUE(m_chooser.isAsking());
  m_chooser.answer(drives.root(0));
  ASSERT_TRUE(waitUntil([&] { return model().project().has_value(); }));
  EXPECT_EQ(model().project()->name, "Day Shoot");
  // Only one folder was picked, so the project opens with that single root.
  EXPECT_EQ(model().project()->roots, std::vector<fs::path>{drives.root(0)});
  EXPECT_TRUE(m_shell.rootView().showsProject());
  // One entry after three rounds: the cancelled request and the refused folder left nothing in the
  // recents.
  ASSERT_EQ(model().recents().size(), 1u);
}

TEST_F(ProjectCommandsTest, AddSourceFolderAsksForAnExistingFolderAndListsIt) {
  ProjectDrives drives(m_tree, "Day Shoot");
  fs::path card = m_tree.makeFolder("cards/A001");
  m_tree.writeFile("cards/A001/CLIP/C0001.MP4", "clip");
  EXPECT_FALSE(m_shell.menus().state().addSourceFolder) << "no project";
  // Hands the project straight to the model, so the test does not depend on the open command.
  AppModelTestAccess::show(model(), drives.project());
  trigger("addSourceFolderAction");
  ASSERT_TRUE(m_chooser.isAsking());
  EXPECT_EQ(m_chooser.requests.back().prompt, QStringLiteral("Add"));
  EXPECT_FALSE(m_chooser.requests.back().canCreateFolders);
  m_chooser.answer(card);
  ASSERT_TRUE(waitUntil([&] { return model().sources().size() == 1u; }));
  EXPECT_EQ(model().sources()[0].root, card);
  // The whole window with its tabs and footer, saved as project_window_shell.png into
  // $ARDENTWICK_SCREENSHOTS when set, for a person to look at.
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    window()->resize(1100, 640);
    QTest::qWait(300);  // the tabs redraw at most every 100 ms
    window()->grab().save(QString::fromUtf8(folder) + QStringLiteral("/project_window_shell.png"));
  }

  // Cancelled: nothing is added.
  trigger("addSourceFolderAction");
  ASSERT_TRUE(m_chooser.isAsking());
  m_chooser.answer(std::nullopt);
  // There is no event for "nothing was added", so the model's work is waited out before the count
  // is taken. Checking at once could pass before a late addition showed up.
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_EQ(model().sources().size(), 1u);
}

TEST_F(ProjectCommandsTest, InstallPremierePanelShowsTheSheetOrTheError) {
  const fs::path shipped = Resources::folder() / PremierePanel::resourceName;
  // Starts without the panel's files, whatever an earlier run left there, so the first
  // installation has to fail. Removing a folder that does not exist is not an error.
  fs::remove_all(shipped);
  trigger("installPremierePanelAction");
  ErrorAlertDialog* alert = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (alert = shownOver<ErrorAlertDialog>(window())) != nullptr; }));
  EXPECT_EQ(alertText(alert).first, QStringLiteral("Couldn't install the Premiere panel."));
  QTest::mouseClick(alert->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  EXPECT_FALSE(model().presentedError().has_value());
  EXPECT_EQ(shownOver<PanelInstalledSheet>(window()), nullptr);

  // The manifest carries the panel's bundle ID, and the installed copy is expected in a folder of
  // that same name.
  m_tree.writeFile(shipped / "CSXS/manifest.xml", "<ExtensionManifest ExtensionBundleId=\"" +
                                                      std::string(PremierePanel::bundleID) + "\">");
  m_tree.writeFile(shipped / "index.html", "panel");
  // The second round installs over the copy made by the first, which must succeed and show the
  // sheet in the same way.
  for (int installation = 0; installation < 2; ++installation) {
    trigger("installPremierePanelAction");
    PanelInstalledSheet* sheet = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (sheet = shownOver<PanelInstalledSheet>(window())) != nullptr; }));
    QPointer<PanelInstalledSheet> shown = sheet;
    // Return alone dismisses the sheet. The model's flag clears at once, while the sheet itself is
    // deleted in a later turn.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_FALSE(model().isShowingPanelInstalled());
    ASSERT_TRUE(waitUntil([&] { return shown.isNull(); }));
  }
  EXPECT_TRUE(fs::exists(PremierePanel::extensionsFolder(paths::homeFolder()) /
                         PremierePanel::bundleID / "index.html"));
  fs::remove_all(shipped);
}

TEST_F(ProjectCommandsTest, ANewCardsCameraIsPickedBesideItsSidebarRow) {
  ProjectDrives drives(m_tree, "Day Shoot");
  AppModelTestAccess::show(model(), drives.project());
  // Adds a card folder; once scanned it needs a camera and its picker opens at its row.
  auto addCard = [&](const std::string& name) -> CameraPickerView* {
    m_tree.writeFile("cards/" + name + "/CLIP/C0001.MP4", "clip");
    trigger("addSourceFolderAction");
    EXPECT_TRUE(m_chooser.isAsking());
    m_chooser.answer(m_tree.path() / "cards" / name);
    CameraPickerView* picker = nullptr;
    // The picker appears only after the folder has been scanned, so it is looked up anew on each
    // poll until it is visible.
    waitUntil([&] {
      picker = m_shell.window().findChild<CameraPickerView*>("cameraPicker");
      return picker != nullptr && picker->isVisible();
    });
    return picker;
  };
  // Called again for each check instead of keeping the pointer, so that every comparison reads the
  // source as the model holds it after the preceding step.
  auto sourceNamed = [&](const std::string& name) -> const DetectedSource* {
    for (const DetectedSource& source : model().sources()) {
      // Compares the last part of the path: the card at cards/A001 is found as "A001".
      if (source.root.filename() == name) return &source;
    }
    return nullptr;
  };

  // The first proposes "A"; confirming assigns it and closes the popup.
  CameraPickerView* picker = addCard("A001");
  ASSERT_NE(picker, nullptr);
  ASSERT_NE(sourceNamed("A001"), nullptr);
  // The model names the card whose picker is open by its id, and clears that id once the question
  // is answered.
  EXPECT_EQ(model().pickerSource(), sourceNamed("A001")->id());
  EXPECT_EQ(picker->state().selected, "A");
  QTest::mouseClick(picker->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
  EXPECT_EQ(sourceNamed("A001")->letter, std::optional<std::string>("A"));
  EXPECT_FALSE(model().pickerSource().has_value());
  // The wait also protects the next step: addCard() finds pickers by the same object name, so a
  // leftover popup could be taken for the second card's.
  EXPECT_TRUE(waitUntil([&] {
    return m_shell.window().findChild<CameraPickerView*>("cameraPicker") == nullptr;
  })) << "the popup closed with the answer";

  // The next proposes the model's next letter, and a letter chosen instead is the one assigned.
  picker = addCard("B001");
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->state().selected, "B");
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    QTest::qWait(100);
    m_shell.window().grab().save(QString::fromUtf8(folder) +
                                 QStringLiteral("/camera_picker_window.png"));
    picker->window()->grab().save(QString::fromUtf8(folder) +
                                  QStringLiteral("/camera_picker_popup.png"));
  }
  // A letter clicked is the answer at once.
  QTest::mouseClick(picker->findChild<QPushButton*>("letterC"), Qt::LeftButton);
  ASSERT_NE(sourceNamed("B001"), nullptr);
  EXPECT_EQ(sourceNamed("B001")->letter, std::optional<std::string>("C"));
}

TEST_F(ProjectCommandsTest, TheSyncTabIsTheModelsSyncMadeAfreshEachTimeItIsShown) {
  ProjectDrives drives(m_tree, "Day Shoot");
  AppModelTestAccess::show(model(), drives.project());
  auto* window = m_shell.window().findChild<ProjectWindow*>();
  ASSERT_NE(window, nullptr);
  auto* syncTab = window->findChild<QToolButton*>("syncTab");
  ASSERT_NE(syncTab, nullptr);

  syncTab->click();
  // The cast gives null when the tab holds some other widget. The QPointer later shows when this
  // view is deleted.
  QPointer<SyncView> first = qobject_cast<SyncView*>(window->tabWidget(MainTab::sync));
  ASSERT_FALSE(first.isNull()) << "the window's Sync tab is the sync view";
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(first->selectedDay().has_value());
  EXPECT_NE(first->findChild<QPushButton*>("syncButton"), nullptr);
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    m_shell.window().resize(1100, 640);
    QTest::qWait(300);
    m_shell.window().grab().save(QString::fromUtf8(folder) +
                                 QStringLiteral("/project_window_sync.png"));
  }

  // Leaving the tab and coming back is what replaces the view; clicking the Sync tab once more
  // only shows the result.
  window->findChild<QToolButton*>("transfersTab")->click();
  syncTab->click();
  auto* second = qobject_cast<SyncView*>(window->tabWidget(MainTab::sync));
  ASSERT_NE(second, nullptr);
  // Holds whether or not the first view is already gone: its pointer is then null, and the second
  // was just checked not to be.
  EXPECT_NE(second, first.data());
  EXPECT_TRUE(waitUntil([&] { return first.isNull(); })) << "the old tab is let go";
}

}  // namespace
}  // namespace ardentwick
