/*
 * Drives the real new project dialog with keys and clicks, and checks both what it shows and what
 * it asks of the model. ScriptedOperations stands in for the model: it records the create and
 * continue requests and holds the callback until the test calls answer(), so the waiting state can
 * be examined. The folder chooser is scripted in the same way, and the settings are a real file in
 * a temporary folder. Most tests start with open(); one lets NewProjectSheetBinding show the sheet
 * from a flag in AppModel. Pictures are saved only when ARDENTWICK_SCREENSHOTS names a folder.
 */
#include "app/views/sheets/new_project_sheet_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/folder_display.h"
#include "app/services/recent_projects.h"
#include "app/views/common/elided_label.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_template.h"
#include "tests/app/support/qt_printers.h"
#include "tests/app/views/common/scripted_chooser.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using Request = NewProjectSheetPresenter::CreateRequest;
using Resume = NewProjectSheetPresenter::ContinueRequest;

// Midday in UTC, the zone the fixture pins, so the sheet's date prefix is "2025-03-07_". The
// fixture's open() passes this function to the sheet as its clock.
Date march7() { return Date(sys_days(year(2025) / March / 7) + hours(12)); }

// The model's operations as the test answers them.
class ScriptedOperations : public NewProjectOperations {
 public:
  // Looked for at once, here on the test's own folders.
  void foldersThere(std::vector<std::optional<fs::path>> folders, FoldersFound found) override {
    // One entry per folder asked for, in the same order. The main folder and the backup are told
    // apart by place alone, so a folder that is not there must leave an empty entry and not move
    // the next one up.
    std::vector<std::optional<NamedFolder>> there;
    for (const std::optional<fs::path>& folder : folders) {
      if (folder && fs::exists(*folder)) {
        there.push_back(NamedFolder{*folder, FolderDisplay::name(*folder)});
      } else {
        there.emplace_back();
      }
    }
    // Runs before foldersThere() returns, so the tests can read the folder rows right after
    // opening the sheet.
    found(std::move(there));
  }
  void createProject(const Request& request, Answer answer) override {
    created.push_back(request);
    m_pending = std::move(answer);
  }
  void continueProject(const Resume& request, Answer answer) override {
    continued.push_back(request);
    m_pending = std::move(answer);
  }
  bool isWaiting() const { return static_cast<bool>(m_pending); }
  // Ends the pending request: null means success, an exception is the failure to show. Call it
  // only after a request. The member is emptied before the callback runs, so a new request made
  // from inside the callback would be kept and not wiped afterwards.
  void answer(std::exception_ptr thrown = nullptr) {
    Answer pending = std::move(m_pending);
    m_pending = nullptr;
    pending(std::move(thrown));
  }

  std::vector<Request> created;
  std::vector<Resume> continued;

 private:
  Answer m_pending;
};

// Finds the first visible widget of that name, or null. A plain findChild() could return a dialog
// that is already closed but not yet deleted, which matters where the same question is opened
// twice.
template <typename Widget>
Widget* visibleChild(QWidget& parent, const char* name) {
  for (Widget* widget : parent.findChildren<Widget*>(name)) {
    if (widget->isVisible()) return widget;
  }
  return nullptr;
}

class NewProjectSheetTest : public ::testing::Test {
 protected:
  NewProjectSheetTest() {
    m_window.resize(900, 560);
    m_window.show();
  }
  AppSettings& settingsWith(const json& stored) {
    m_tree.writeFile("settings.json", stored.dump());
    // Kept as a member because the test with the AppModel gives the same store to RecentProjects.
    m_store = std::make_shared<SettingsStore>(m_tree.at("settings.json"));
    m_settings = std::make_unique<AppSettings>(m_store);
    return *m_settings;
  }
  // Shows the sheet with open() and not exec(), so the call returns at once and the test can go on
  // to type and click. A second call replaces the sheet of the first, and references to that one
  // end there.
  NewProjectSheet& open(const json& stored = json::object()) {
    settingsWith(stored);
    m_sheet = std::make_unique<NewProjectSheet>(*m_settings, m_operations, m_chooser, &m_window,
                                                [] { return march7(); });
    m_sheet->open();
    return *m_sheet;
  }
  template <typename Widget>
  Widget* child(const char* name) {
    auto* widget = m_sheet->findChild<Widget*>(name);
    // A missing widget is reported by name, but null is still returned: ASSERT_NE cannot be used
    // in a function that returns a value.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QLineEdit* nameField() { return child<QLineEdit>("projectNameField"); }
  QPushButton* createButton() { return child<QPushButton>("createButton"); }

  testing::PinnedTimeZoneAndLocale m_zone{"UTC"};
  testing::TempTree m_tree;
  testing::ScriptedChooser m_chooser;
  ScriptedOperations m_operations;
  QWidget m_window;
  std::shared_ptr<SettingsStore> m_store;
  std::unique_ptr<AppSettings> m_settings;
  // Declared last and so destroyed first, while the settings, the operations, the chooser and the
  // window that were passed to it still exist.
  std::unique_ptr<NewProjectSheet> m_sheet;
};

TEST_F(NewProjectSheetTest, OpensWithThePrefixAndTheCursorAfterIt_ReturnCreates) {
  fs::path main = m_tree.makeFolder("Drives/Main");
  NewProjectSheet& sheet = open({{"defaultMainFolder", main.string()}});
  EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
  EXPECT_EQ(nameField()->text(), "2025-03-07_");
  EXPECT_FALSE(createButton()->isEnabled());
  // It is the default button even while disabled, so Return starts to work as soon as the name is
  // complete.
  EXPECT_TRUE(createButton()->isDefault());
  EXPECT_EQ(child<ElidedLabel>("mainFolderText")->text(),
            QString::fromStdString(FolderDisplay::name(main)));

  // The name field takes the focus with the insertion point after the prefix.
  ASSERT_TRUE(QTest::qWaitFor([&] { return nameField()->hasFocus(); }, 5000));
  // The prefix "2025-03-07_" is 11 characters long, so position 11 is right behind it. The test
  // waits because focus and cursor can arrive through the event loop.
  ASSERT_TRUE(QTest::qWaitFor([&] { return nameField()->cursorPosition() == 11; }, 5000));
  // A selected prefix would be overwritten by the first key.
  EXPECT_FALSE(nameField()->hasSelectedText());
  QTest::keyClicks(nameField(), "Shoot");
  EXPECT_EQ(sheet.presenter().name(), "2025-03-07_Shoot");
  EXPECT_TRUE(createButton()->isEnabled());

  QTest::keyClick(nameField(), Qt::Key_Return);
  ASSERT_EQ(m_operations.created.size(), 1u);
  // The captured-only box was not touched, so the scope is the whole project.
  EXPECT_EQ(m_operations.created[0],
            (Request{"2025-03-07_Shoot", main, std::nullopt, BackupScope::wholeProject}));
  EXPECT_FALSE(createButton()->isEnabled());  // waiting for the model
  // A second Return while the first request is open must not send another one.
  QTest::keyClick(nameField(), Qt::Key_Return);
  EXPECT_EQ(m_operations.created.size(), 1u);
  // Success is what closes the sheet; until this call it stays open with Create disabled.
  m_operations.answer();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(NewProjectSheetTest, StyleSwitchHintAndFolders) {
  fs::path main = m_tree.makeFolder("Drives/Main");
  fs::path backup = m_tree.makeFolder("Drives/Backup");
  NewProjectSheet& sheet =
      open({{"lastJobNumber", 17}, {"defaultBackupFolder", m_tree.at("Drives/Gone").string()}});
  (void)sheet;
  // The remembered backup is not connected: no backup, and the checkbox is off and greyed.
  EXPECT_EQ(child<ElidedLabel>("mainFolderText")->text(), "Not chosen");
  EXPECT_EQ(child<ElidedLabel>("backupFolderText")->text(), "None");
  EXPECT_FALSE(child<QCheckBox>("capturedOnlyCheckbox")->isEnabled());
  EXPECT_FALSE(child<QToolButton>("backupRemoveButton")->isVisible());

  // The keys are added behind the prefix, so the full name is "2025-03-07_Shoot: Day/Night".
  QTest::keyClicks(nameField(), "Shoot: Day/Night");
  auto* hint = child<QLabel>("folderHint");
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), "The folder will be called \u201C2025-03-07_Shoot_ Day_Night\u201D.");

  QTest::mouseClick(child<QPushButton>("jobNumberStyleButton"), Qt::LeftButton);
  // The field keeps the colon and the slash as typed. They are replaced only in the folder name
  // that the hint announces.
  EXPECT_EQ(nameField()->text(), "QOVA0018_Shoot: Day/Night");
  EXPECT_EQ(m_settings->projectNaming(), ProjectNamingStyle::jobNumber);
  EXPECT_EQ(json::parse(m_tree.readFile("settings.json"))["projectNaming"], "jobNumber");
  // Typing over the selection replaces the whole name with one that can serve as a folder name
  // unchanged, so the hint goes away.
  nameField()->selectAll();
  QTest::keyClicks(nameField(), "QOVA0018_Shoot");
  EXPECT_FALSE(hint->isVisible());

  // Choosing: a cancelled chooser keeps what was chosen before.
  QTest::mouseClick(child<QPushButton>("mainChooseButton"), Qt::LeftButton);
  // None chosen yet: the chooser itself opens where drives appear.
  EXPECT_TRUE(m_chooser.requests.back().start.empty());
  m_chooser.answer(main);
  QTest::mouseClick(child<QPushButton>("mainChooseButton"), Qt::LeftButton);
  // The second time the chooser starts in the folder chosen before.
  EXPECT_EQ(m_chooser.requests.back().start, main);
  m_chooser.answer(std::nullopt);
  EXPECT_EQ(child<ElidedLabel>("mainFolderText")->text(),
            QString::fromStdString(FolderDisplay::name(main)));
  // The row shows a display name, so the full path is given in the tooltip.
  EXPECT_EQ(child<ElidedLabel>("mainFolderText")->toolTip(), QString::fromStdString(main));
  EXPECT_TRUE(child<QLabel>("mainFolderIcon")->isVisible());
  EXPECT_TRUE(createButton()->isEnabled());

  QTest::mouseClick(child<QPushButton>("backupChooseButton"), Qt::LeftButton);
  m_chooser.answer(backup);
  auto* capturedOnly = child<QCheckBox>("capturedOnlyCheckbox");
  EXPECT_TRUE(capturedOnly->isEnabled());
  // The backup has to be chosen first, because a disabled checkbox ignores click().
  capturedOnly->click();
  QTest::mouseClick(child<QToolButton>("backupRemoveButton"), Qt::LeftButton);
  EXPECT_EQ(child<ElidedLabel>("backupFolderText")->text(), "None");
  EXPECT_FALSE(capturedOnly->isEnabled());
  EXPECT_TRUE(capturedOnly->isChecked());  // kept, and passed on as the scope

  QTest::mouseClick(createButton(), Qt::LeftButton);
  ASSERT_EQ(m_operations.created.size(), 1u);
  EXPECT_EQ(m_operations.created[0],
            (Request{"QOVA0018_Shoot", main, std::nullopt, BackupScope::capturedOnly}));
}

TEST_F(NewProjectSheetTest, AlreadyExists_AsksAndContinuesThatProject) {
  fs::path main = m_tree.makeFolder("Drives/Main");
  NewProjectSheet& sheet = open({{"defaultMainFolder", main.string()}});
  QTest::keyClicks(nameField(), "Shoot");
  QTest::mouseClick(createButton(), Qt::LeftButton);
  m_operations.answer(
      std::make_exception_ptr(TemplateError::alreadyExists(main / "2025-03-07_Shoot")));
  // This failure does not end in the error alert: the sheet stays open and puts a question on top
  // of itself.
  EXPECT_TRUE(sheet.isVisible());
  auto* question = visibleChild<QDialog>(sheet, "existingProjectQuestion");
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->windowModality(), Qt::WindowModal);
  // Titled with the application's name, which a window manager shows whole.
  EXPECT_EQ(question->windowTitle(), "Ardentwick");
  EXPECT_EQ(question->findChild<QLabel*>("questionTitle")->text(),
            "A project called 2025-03-07_Shoot already exists here.");
  EXPECT_EQ(question->findChild<QLabel*>("questionMessage")->text(),
            "Nothing has been changed. You can continue that project instead.");
  auto* resume = question->findChild<QPushButton*>("continueExistingButton");
  EXPECT_EQ(resume->text(), "Continue That Project");
  EXPECT_TRUE(resume->isDefault());
  // x() is relative to the parent widget, so the comparison holds while both buttons have the same
  // parent.
  EXPECT_GT(resume->x(), question->findChild<QPushButton*>("cancelQuestionButton")->x())
      << "the default at the trailing end";

  // Cancel returns to the sheet as it was.
  QTest::mouseClick(question->findChild<QPushButton*>("cancelQuestionButton"), Qt::LeftButton);
  // Cancelling has to clear the name in the presenter too, and nothing may have been sent to the
  // model.
  EXPECT_FALSE(sheet.presenter().existingName());
  EXPECT_TRUE(m_operations.continued.empty());
  EXPECT_EQ(nameField()->text(), "2025-03-07_Shoot");
  // Waits until the first question is out of sight, so that the lookup further down can only find
  // the second one.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return visibleChild<QDialog>(sheet, "existingProjectQuestion") == nullptr; }));

  QTest::mouseClick(createButton(), Qt::LeftButton);
  m_operations.answer(
      std::make_exception_ptr(TemplateError::alreadyExists(main / "2025-03-07_Shoot")));
  question = visibleChild<QDialog>(sheet, "existingProjectQuestion");
  ASSERT_NE(question, nullptr);
  // Return on the question presses its default button, which continues the project.
  QTest::keyClick(question, Qt::Key_Return);
  ASSERT_EQ(m_operations.continued.size(), 1u);
  // The request carries the name from the field and the folders of the sheet, but no backup scope.
  EXPECT_EQ(m_operations.continued[0], (Resume{"2025-03-07_Shoot", main, std::nullopt}));
  m_operations.answer();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(NewProjectSheetTest, AFailure_ShowsTheSheetsErrorAlertAndKeepsEveryField) {
  fs::path main = m_tree.makeFolder("Drives/Main");
  // Both rows get the same folder. The sheet does not object by itself: the request goes out as it
  // is, and the refusal comes with the answer.
  NewProjectSheet& sheet =
      open({{"defaultMainFolder", main.string()}, {"defaultBackupFolder", main.string()}});
  QTest::keyClicks(nameField(), "Shoot");
  QTest::mouseClick(createButton(), Qt::LeftButton);
  EXPECT_EQ(m_operations.created.back().backup, main);
  m_operations.answer(std::make_exception_ptr(ProjectSetupError::sameFolder()));
  auto* alert = visibleChild<QDialog>(sheet, "errorAlert");
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "Ardentwick");
  EXPECT_EQ(alert->findChild<QLabel*>("errorTitle")->text(), "Couldn't create the project.");
  EXPECT_EQ(alert->findChild<QLabel*>("errorMessage")->text(),
            "Main and backup drives must be different.");
  QTest::mouseClick(alert->findChild<QPushButton*>("okButton"), Qt::LeftButton);
  // Closing the alert clears the error in the presenter. The fields and the enabled Create button
  // are left for another try.
  EXPECT_FALSE(sheet.presenter().error());
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_EQ(nameField()->text(), "2025-03-07_Shoot");
  EXPECT_EQ(child<ElidedLabel>("backupFolderText")->text(),
            QString::fromStdString(FolderDisplay::name(main)));
  EXPECT_TRUE(createButton()->isEnabled());

  // Cancel (and Escape) close the sheet without asking the model anything.
  QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
  // The one request is the failed one from before; Cancel added none.
  EXPECT_EQ(m_operations.created.size(), 1u);
}

// While Create is disabled, a line beside it says what is missing: with only the date prefix
// typed, a project name; with no main drive, the drive. It goes once Create can be pressed.
TEST_F(NewProjectSheetTest, BesideADisabledCreateItSaysWhatIsMissing) {
  fs::path main = m_tree.makeFolder("Drives/Main");
  NewProjectSheet& sheet = open({{"defaultMainFolder", main.string()}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return nameField()->hasFocus(); }, 5000));
  // Looks the label up again at each call and gives null while it is hidden, so "no reason shown"
  // can be tested as null.
  auto reason = [&]() -> QLabel* { return visibleChild<QLabel>(sheet, "createReason"); };
  EXPECT_FALSE(createButton()->isEnabled());
  ASSERT_NE(reason(), nullptr) << "nothing says why Create is disabled";
  EXPECT_EQ(reason()->text(), "Enter a project name.");
  // Beside the button, on its line, before it.
  const QRect button(createButton()->mapTo(&sheet, QPoint(0, 0)), createButton()->size());
  // Both rectangles are mapped into the sheet's coordinates, because the position of a widget is
  // relative to its own parent.
  const QRect said(reason()->mapTo(&sheet, QPoint(0, 0)), reason()->size());
  EXPECT_LT(said.right(), button.left());
  // Two spans overlap when each starts before the other ends. With a button from 500 to 530 and a
  // label from 507 to 523, 507 is less than 530 and 523 more than 500. The two need not be aligned
  // exactly.
  EXPECT_TRUE(said.top() < button.bottom() && said.bottom() > button.top());
  // The label must be at least as wide as its text, or the sentence would be cut off.
  EXPECT_GE(said.width(), reason()->fontMetrics().horizontalAdvance(reason()->text()));
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    sheet.grab().save(QString::fromUtf8(folder) + QStringLiteral("/new_project_name_missing.png"));
  }

  QTest::keyClicks(nameField(), "Shoot");
  EXPECT_TRUE(createButton()->isEnabled());
  EXPECT_EQ(reason(), nullptr);
  // Five backspaces remove "Shoot" and leave just the prefix, so the reason has to come back.
  for (int typed = 0; typed < 5; ++typed) QTest::keyClick(nameField(), Qt::Key_Backspace);
  EXPECT_EQ(nameField()->text(), "2025-03-07_");
  ASSERT_NE(reason(), nullptr);
  EXPECT_EQ(reason()->text(), "Enter a project name.");
  // The blanks stay in the field, so the Return further down is also tried with a name that is
  // more than the bare prefix.
  QTest::keyClicks(nameField(), "  ");
  ASSERT_NE(reason(), nullptr) << "only blanks after the prefix";
  EXPECT_EQ(reason()->text(), "Enter a project name.");

  // Return does nothing while Create is disabled.
  QTest::keyClick(nameField(), Qt::Key_Return);
  EXPECT_TRUE(m_operations.created.empty());
  EXPECT_TRUE(sheet.isVisible());

  // A name and no main drive: the drive is what is missing.
  open();
  // The call above destroyed the first sheet. The sheet reference and the reason lambda built on
  // it must not be used any more, so the checks from here on go through m_sheet.
  QTest::keyClicks(nameField(), "Shoot");
  EXPECT_FALSE(createButton()->isEnabled());
  ASSERT_NE(visibleChild<QLabel>(*m_sheet, "createReason"), nullptr);
  EXPECT_EQ(visibleChild<QLabel>(*m_sheet, "createReason")->text(), "Choose a main drive.");
}

TEST_F(NewProjectSheetTest, TheModelsFlagShowsOneSheetAndClosingClearsIt) {
  // Creates only the settings and the store, since the binding makes the sheet itself. The binding
  // is given no clock, so job numbers are used: "QOVA10000_" follows from 9999 and does not depend
  // on the day.
  settingsWith({{"projectNaming", "jobNumber"}, {"lastJobNumber", 9999}});
  RecentProjects recents(m_store);
  AppModel model(*m_settings, recents);
  NewProjectSheetBinding binding(model, m_operations, m_chooser, &m_window);
  EXPECT_EQ(binding.sheet(), nullptr);
  model.setShowingNewProject(true);
  // A QPointer turns null when its object is deleted, which lets the test see the closed sheet go.
  QPointer<NewProjectSheet> sheet = binding.sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
  EXPECT_EQ(sheet->findChild<QLineEdit*>("projectNameField")->text(), "QOVA10000_");
  QTest::keyClick(sheet, Qt::Key_Escape);
  // The flag is cleared as soon as Escape closes the sheet; the deletion may come later, through
  // the event loop.
  EXPECT_FALSE(model.isShowingNewProject());
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));  // deleted once closed

  // A new sheet with empty fields for the next presentation.
  model.setShowingNewProject(true);
  ASSERT_NE(binding.sheet(), nullptr);
  EXPECT_NE(binding.sheet(), sheet.data());
}

TEST_F(NewProjectSheetTest, Screenshot) {
  // The folder rows are to show real volume names, so the test needs mounted ext4 volumes and not
  // just folders in the temporary tree.
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::ext4);
  testing::Mounts mounts;
  testing::Mount mainDrive = mounts.mountExt4("SHOOT_A", "0b7c5a43-5cf6-4a4c-9c55-0f5f6d3e0a11", 8);
  testing::Mount backupDrive =
      mounts.mountExt4("SHOOT_B", "3c1d2e4f-8a9b-4c6d-8e7f-1a2b3c4d5e6f", 8);
  fs::path main = mainDrive.path() / "Jobs";
  fs::create_directory(main);
  fs::path backup = backupDrive.path();
  NewProjectSheet& sheet = open({{"defaultMainFolder", main.string()},
                                 {"defaultBackupFolder", backup.string()},
                                 {"projectNaming", "jobNumber"},
                                 {"lastJobNumber", 41}});
  // The colon and the slash cannot stay in the folder name, so the picture includes the hint.
  QTest::keyClicks(nameField(), "Harbour: Night/Exteriors");
  child<QCheckBox>("capturedOnlyCheckbox")->click();
  ASSERT_TRUE(createButton()->isEnabled());
  EXPECT_EQ(sheet.width(), NewProjectSheet::kWidth);
  // A folder inside a volume is shown as the volume, an arrow and the folder. The backup is the
  // root of its volume, so that name stands alone.
  EXPECT_EQ(child<ElidedLabel>("mainFolderText")->text(), "SHOOT_A \u203A Jobs");
  EXPECT_EQ(child<ElidedLabel>("backupFolderText")->text(), "SHOOT_B");
  QPixmap shot = sheet.grab();
  ASSERT_FALSE(shot.isNull());
  // Saving is optional: the checks above run with or without the variable.
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    shot.save(QString::fromUtf8(folder) + QStringLiteral("/new_project_sheet.png"));
  }
}

}  // namespace
}  // namespace ardentwick
