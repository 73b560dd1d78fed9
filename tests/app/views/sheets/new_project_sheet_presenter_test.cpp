/*
 * Checks the logic of the new project sheet without any widget: the name prefix, the rule for
 * Create, the folder hint, the remembered folders and the handling of failures. The presenter
 * works on a real settings file in a temporary folder and takes the date from a fixed clock.
 * Creating takes two steps: startCreate() hands out a request and marks the presenter as working,
 * then createFinished() takes null or the exception and returns whether the sheet may close.
 * startContinue() and continueFinished() follow the same pattern for a project that already
 * exists.
 */
#include "app/views/sheets/new_project_sheet_presenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/services/app_settings.h"
#include "engine/project/layout.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_template.h"
#include "tests/app/support/qt_printers.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

// 7 March 2025, midday.
Date march7() { return Date(sys_days(year(2025) / March / 7) + hours(12)); }

class NewProjectSheetPresenterTest : public ::testing::Test {
 protected:
  // Each call rewrites the one settings.json and destroys the AppSettings of the call before, so a
  // test must be done with one presenter before it asks for the next.
  AppSettings& settingsWith(const json& stored) {
    m_tree.writeFile("settings.json", stored.dump());
    m_settings =
        std::make_unique<AppSettings>(std::make_shared<SettingsStore>(m_tree.at("settings.json")));
    return *m_settings;
  }
  // The second argument is the presenter's clock. With it the date prefix is "2025-03-07_" on
  // whatever day the tests run.
  NewProjectSheetPresenter sheet(const json& stored = json::object()) {
    return NewProjectSheetPresenter(settingsWith(stored), [] { return march7(); });
  }

  // The fixed date is midday in UTC. In a zone 13 hours ahead it would already be 01:00 on 8
  // March, and the expected date prefixes would not match.
  testing::PinnedTimeZoneAndLocale m_zone{"UTC"};
  testing::TempTree m_tree;
  std::unique_ptr<AppSettings> m_settings;
};

// The next job number is the last one plus one, and adding one to this value would overflow.
constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();

TEST_F(NewProjectSheetPresenterTest, Prefill_NameStartsWithTheDateOrTheNextJobNumber) {
  struct Case {
    json stored;
    QString name;
  };
  // The next number is padded to four digits but may grow wider: 17 gives "0018" and 9999 gives
  // "10000". Without a stored number the count starts at "0001". Blanks around a stored prefix are
  // dropped, so " \tJOB  " becomes "JOB".
  const std::vector<Case> cases = {
      {json::object(), "2025-03-07_"},
      {{{"projectNaming", "jobNumber"}, {"lastJobNumber", 17}}, "QOVA0018_"},
      {{{"projectNaming", "jobNumber"}, {"lastJobNumber", 9999}}, "QOVA10000_"},
      {{{"projectNaming", "jobNumber"}, {"jobPrefix", " \tJOB  "}}, "JOB0001_"},
      // No job number follows the largest one: the prefix alone, and the sheet still opens.
      {{{"projectNaming", "jobNumber"}, {"lastJobNumber", kTop}}, "QOVA"},
      {{{"projectNaming", "jobNumber"}, {"lastJobNumber", kTop}, {"jobPrefix", ""}}, ""},
  };
  for (const Case& c : cases) {
    NewProjectSheetPresenter presenter = sheet(c.stored);
    presenter.prefill();
    EXPECT_EQ(presenter.name(), c.name) << c.stored.dump();
    // Prefilling alone never enables Create in these cases: no main folder is set, and the name
    // holds nothing of its own.
    EXPECT_FALSE(presenter.canCreate()) << c.stored.dump();
  }

  // A name already typed is kept; the settings are read again each time.
  NewProjectSheetPresenter presenter = sheet({{"projectNaming", "jobNumber"}});
  presenter.setName("Mine");
  presenter.prefill();
  EXPECT_EQ(presenter.name(), "Mine");
  m_settings->setLastJobNumber(41);
  EXPECT_EQ(presenter.prefix(ProjectNamingStyle::jobNumber), "QOVA0042_");
}

// Create needs a name beyond the prefix and a main folder; while it cannot be pressed, the
// sheet says what is missing, the name first.
TEST_F(NewProjectSheetPresenterTest, CanCreate_NeedsANameBeyondThePrefixAndAMainFolder) {
  fs::path main = m_tree.makeFolder("Main");
  // Held as optionals to compare directly with createReason(), where nullopt means that nothing is
  // missing.
  const std::optional<QString> kName = QStringLiteral("Enter a project name.");
  const std::optional<QString> kDrive = QStringLiteral("Choose a main drive.");
  struct Case {
    QString name;
    bool withMain;
    bool canCreate;
    std::optional<QString> reason;
  };
  // Outer blanks do not hide the prefix: " 2025-03-07_ " still counts as the bare prefix and is
  // refused. The settings are empty, so the style is the date, and only today's date with its
  // underscore is the prefix. That is why "2025-03-07" and "QOVA0001_" pass as names.
  const std::vector<Case> cases = {
      {"2025-03-07_Shoot", true, true, std::nullopt},
      {"2025-03-07_Shoot", false, false, kDrive},
      {"2025-03-07_", true, false, kName},
      {"2025-03-07_", false, false, kName},     // the name first, as the sheet reads
      {"2025-03-07_  \t", true, false, kName},  // the prefix and blanks
      {" 2025-03-07_ ", true, false, kName},
      {"  . . ", true, false, kName},  // nothing left once sanitized
      {"", true, false, kName},
      {"2025-03-07", true, true, std::nullopt},  // not the prefix
      {"QOVA0001_", true, true, std::nullopt},   // another style's prefix is a name like any
  };
  for (const Case& c : cases) {
    NewProjectSheetPresenter presenter = sheet();
    presenter.setName(c.name);
    if (c.withMain) presenter.setMainFolder(main);
    EXPECT_EQ(presenter.canCreate(), c.canCreate) << c.name.toStdString();
    EXPECT_EQ(presenter.createReason(), c.reason) << c.name.toStdString();
  }
  // While the model is asked, Create is disabled for that and nothing is missing.
  NewProjectSheetPresenter presenter = sheet();
  presenter.setName("2025-03-07_Shoot");
  presenter.setMainFolder(main);
  // No createFinished() follows, so the presenter is still working when the reason is read.
  ASSERT_TRUE(presenter.startCreate().has_value());
  EXPECT_EQ(presenter.createReason(), std::nullopt);
}

TEST_F(NewProjectSheetPresenterTest, FolderHint_OnlyWhenTheFolderNameDiffers) {
  struct Case {
    QString name;
    std::optional<QString> hint;
  };
  // The hint compares the typed name with the folder name made from it. In "Shoot: Day/Night" the
  // colon and the slash each become an underscore and the blanks stay, giving "Shoot_ Day_Night".
  // Leading dots and outer blanks are dropped. When nothing is left, as with "...", there is no
  // folder name to announce and so no hint.
  const std::vector<Case> cases = {
      {"2025-03-07_Shoot: Day/Night",
       "The folder will be called \u201C2025-03-07_Shoot_ Day_Night\u201D."},
      {"  .Shoot ", "The folder will be called \u201CShoot\u201D."},
      {"2025-03-07_Shoot", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    NewProjectSheetPresenter presenter = sheet();
    presenter.setName(c.name);
    EXPECT_EQ(presenter.folderHint(), c.hint) << c.name.toStdString();
  }
}

TEST_F(NewProjectSheetPresenterTest, SwitchingTheStyle_ReplacesThePrefixAndStoresTheStyle) {
  NewProjectSheetPresenter presenter = sheet({{"lastJobNumber", 17}});
  presenter.setName("2025-03-07_Shoot");
  // The old prefix "2025-03-07_" is cut off and "QOVA0018_" is put before the remaining "Shoot".
  presenter.setNamingStyle(ProjectNamingStyle::jobNumber);
  EXPECT_EQ(presenter.name(), "QOVA0018_Shoot");
  EXPECT_EQ(m_settings->projectNaming(), ProjectNamingStyle::jobNumber);
  // The file is read straight after the switch, with no save step in between: changing the style
  // must reach the disk by itself.
  EXPECT_EQ(json::parse(m_tree.readFile("settings.json"))["projectNaming"], "jobNumber");
  presenter.setNamingStyle(ProjectNamingStyle::date);
  EXPECT_EQ(presenter.name(), "2025-03-07_Shoot");

  // Without the old prefix the whole name is kept behind the new one.
  struct Case {
    QString name;
    ProjectNamingStyle to;
    QString result;
  };
  // Only the current prefix is cut off. "2025-03-08_" looks like one but is not today's date, so
  // it stays part of the name. Choosing the style already in use must not double the prefix.
  const std::vector<Case> cases = {
      {"Shoot", ProjectNamingStyle::jobNumber, "QOVA0018_Shoot"},
      {"2025-03-08_Shoot", ProjectNamingStyle::jobNumber, "QOVA0018_2025-03-08_Shoot"},
      {"2025-03-07_", ProjectNamingStyle::jobNumber, "QOVA0018_"},
      {"2025-03-07_Shoot", ProjectNamingStyle::date, "2025-03-07_Shoot"},  // same style again
  };
  for (const Case& c : cases) {
    NewProjectSheetPresenter fresh = sheet({{"lastJobNumber", 17}});
    fresh.setName(c.name);
    fresh.setNamingStyle(c.to);
    EXPECT_EQ(fresh.name(), c.result) << c.name.toStdString();
  }

  // At the top of the job numbers the prefix has no number, and switching still works.
  NewProjectSheetPresenter top = sheet({{"lastJobNumber", kTop}});
  top.setName("2025-03-07_Shoot");
  top.setNamingStyle(ProjectNamingStyle::jobNumber);
  EXPECT_EQ(top.name(), "QOVAShoot");
  // The bare "QOVA" has to be recognised as the old prefix here. If it were not, the name would
  // come out as "2025-03-07_QOVAShoot".
  top.setNamingStyle(ProjectNamingStyle::date);
  EXPECT_EQ(top.name(), "2025-03-07_Shoot");
}

TEST_F(NewProjectSheetPresenterTest, Folders_RememberedOnlyWhenThereAndCancelKeepsTheChoice) {
  fs::path main = m_tree.makeFolder("Drives/Main");
  // Only a path: no folder is made, as with a drive that is not connected.
  const fs::path unplugged = m_tree.at("Drives/Unplugged");
  NewProjectSheetPresenter presenter =
      sheet({{"defaultMainFolder", main.string()}, {"defaultBackupFolder", unplugged.string()}});
  presenter.prefill();
  // The remembered folders are looked for by the model; only those found fill their rows.
  EXPECT_EQ(presenter.mainFolder(), std::nullopt);
  // The main folder comes first and the backup second. The reply in rememberedThere() keeps these
  // places, with nullopt for a folder that was not found.
  EXPECT_EQ(presenter.rememberedFolders(), (std::vector<std::optional<fs::path>>{main, unplugged}));
  presenter.rememberedThere({main, std::nullopt});
  EXPECT_EQ(presenter.mainFolder(), main);
  EXPECT_EQ(presenter.backupFolder(), std::nullopt);
  // The captured-only choice can be changed only while there is a backup folder.
  EXPECT_FALSE(presenter.canChooseCapturedOnly());
  EXPECT_FALSE(presenter.backupCapturedOnly());

  EXPECT_EQ(NewProjectSheetPresenter::folderRequest(main).start, main);
  // No folder yet: the chooser itself opens where drives appear.
  EXPECT_TRUE(NewProjectSheetPresenter::folderRequest(std::nullopt).start.empty());
  EXPECT_EQ(NewProjectSheetPresenter::folderRequest(main).prompt, "Choose");
  EXPECT_EQ(NewProjectSheetPresenter::folderRequest(main).message,
            "Choose the folder the project goes in.");
  EXPECT_TRUE(NewProjectSheetPresenter::folderRequest(main).canCreateFolders);
  // The first argument is the folder so far, the second what the chooser returned. A cancelled
  // chooser returns nullopt and keeps the first.
  EXPECT_EQ(NewProjectSheetPresenter::chosenFolder(main, std::nullopt), main);
  EXPECT_EQ(NewProjectSheetPresenter::chosenFolder(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(NewProjectSheetPresenter::chosenFolder(main, fs::path("/x")), fs::path("/x"));
  // The flag tells the two rows apart: "None" is the text of the backup row, which may stay empty,
  // and "Not chosen" that of the main row.
  EXPECT_EQ(NewProjectSheetPresenter::emptyFolderText(true), "None");
  EXPECT_EQ(NewProjectSheetPresenter::emptyFolderText(false), "Not chosen");

  // Removing the backup keeps the checkbox's value, and it is still passed as the scope.
  presenter.setBackupFolder(m_tree.makeFolder("Drives/Backup"));
  EXPECT_TRUE(presenter.canChooseCapturedOnly());
  presenter.setBackupCapturedOnly(true);
  // The box is ticked while a backup is set and the backup is removed afterwards; the other way
  // round the tick could not be made in the sheet.
  presenter.setBackupFolder(std::nullopt);
  EXPECT_FALSE(presenter.canChooseCapturedOnly());
  EXPECT_TRUE(presenter.backupCapturedOnly());
  presenter.setName("2025-03-07_Shoot");
  std::optional<NewProjectSheetPresenter::CreateRequest> request = presenter.startCreate();
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (NewProjectSheetPresenter::CreateRequest{
                          "2025-03-07_Shoot", main, std::nullopt, BackupScope::capturedOnly}));
}

// A folder chosen or removed before the remembered ones were found stays as the user left it.
TEST_F(NewProjectSheetPresenterTest, Folders_TheUsersChoiceOutlivesTheRememberedOnesArriving) {
  const fs::path main = m_tree.makeFolder("Drives/Main");
  const fs::path backup = m_tree.makeFolder("Drives/Backup");
  NewProjectSheetPresenter presenter =
      sheet({{"defaultMainFolder", main.string()}, {"defaultBackupFolder", backup.string()}});
  presenter.prefill();
  const fs::path chosen = m_tree.makeFolder("Drives/Chosen");
  presenter.setMainFolder(chosen);
  // The backup row is still empty, so this changes no value, yet it counts as a choice. The
  // presenter has to know that the row was touched, not only that it is empty, or the late reply
  // would fill it again.
  presenter.setBackupFolder(std::nullopt);
  presenter.rememberedThere({main, backup});
  EXPECT_EQ(presenter.mainFolder(), chosen);
  EXPECT_EQ(presenter.backupFolder(), std::nullopt);
}

TEST_F(NewProjectSheetPresenterTest, Answers_CloseTheSheetAskOrShowTheError) {
  fs::path main = m_tree.makeFolder("Main");
  NewProjectSheetPresenter presenter = sheet();
  EXPECT_EQ(presenter.startCreate(), std::nullopt);  // no main folder: nothing happens
  presenter.setMainFolder(main);
  // The trailing blank is still there in the ContinueRequest below, while the name in the question
  // comes without it.
  presenter.setName("2025-03-07_Shoot ");

  ASSERT_TRUE(presenter.startCreate());
  EXPECT_TRUE(presenter.isWorking());
  EXPECT_EQ(presenter.startCreate(), std::nullopt);  // one call at a time
  // Null stands for success, and true tells the sheet to close. The call also ends the working
  // state; until then startCreate() returns nullopt.
  EXPECT_TRUE(presenter.createFinished(nullptr));
  EXPECT_FALSE(presenter.isWorking());

  // A card refusal is shown as the model words it.
  PresentedError refusal("\u201CA001\u201D is card.", "A project can't be put on a card.");
  presenter.startCreate();
  // A PresentedError is passed on with its own title and message. The engine errors below get the
  // sheet's title and a sentence chosen for their kind.
  EXPECT_FALSE(presenter.createFinished(std::make_exception_ptr(refusal)));
  ASSERT_TRUE(presenter.error());
  EXPECT_EQ(*presenter.error(), refusal);
  presenter.clearError();

  struct Case {
    std::exception_ptr thrown;
    QString message;
  };
  // For a missing folder only the last part of the path is quoted: "/media/dit/GONE" is shown as
  // "GONE".
  const std::vector<Case> cases = {
      {std::make_exception_ptr(ProjectSetupError::sameFolder()),
       "Main and backup drives must be different."},
      {std::make_exception_ptr(LayoutError::emptyName()), "Enter a project name."},
      {std::make_exception_ptr(ProjectSetupError::folderMissing("/media/dit/GONE")),
       "\u201CGONE\u201D isn't available. Make sure its drive is connected."},
      {std::make_exception_ptr(TemplateError::templateMissing("/x/QOVA Project")),
       "The QOVA project template couldn't be found."},
  };
  for (const Case& c : cases) {
    presenter.startCreate();
    EXPECT_FALSE(presenter.createFinished(c.thrown));
    ASSERT_TRUE(presenter.error());
    EXPECT_EQ(presenter.error()->title(), "Couldn't create the project.");
    EXPECT_EQ(presenter.error()->message(), c.message);
    // A plain failure must not raise the question about an existing project; the two outcomes
    // exclude each other.
    EXPECT_FALSE(presenter.existingName());
    // Cleared so that the next round cannot pass on the error left by this one.
    presenter.clearError();
  }

  // "Already exists" asks about continuing that project instead of showing an error.
  presenter.startCreate();
  EXPECT_FALSE(presenter.createFinished(
      std::make_exception_ptr(TemplateError::alreadyExists(main / "2025-03-07_Shoot"))));
  // The result above is false as well, because the sheet has to stay open to ask its question.
  EXPECT_FALSE(presenter.error());
  EXPECT_EQ(presenter.existingName(), "2025-03-07_Shoot");
  EXPECT_EQ(presenter.existingTitle(), "A project called 2025-03-07_Shoot already exists here.");
  EXPECT_EQ(NewProjectSheetPresenter::existingMessage(),
            "Nothing has been changed. You can continue that project instead.");

  // The request is built from the name and folders still held by the presenter. Unlike a
  // CreateRequest it carries no backup scope.
  std::optional<NewProjectSheetPresenter::ContinueRequest> resume = presenter.startContinue();
  ASSERT_TRUE(resume);
  EXPECT_EQ(*resume,
            (NewProjectSheetPresenter::ContinueRequest{"2025-03-07_Shoot ", main, std::nullopt}));
  EXPECT_FALSE(
      presenter.continueFinished(std::make_exception_ptr(ProjectSetupError::noProjectFound())));
  ASSERT_TRUE(presenter.error());
  // A failed continue has a title of its own, although both paths report through the same error().
  EXPECT_EQ(presenter.error()->title(), "Couldn't open the project.");
  EXPECT_EQ(presenter.error()->message(),
            "The project's folders couldn't be found. Make sure its drives are connected.");
  presenter.clearError();
  presenter.startContinue();
  EXPECT_FALSE(presenter.continueFinished(std::make_exception_ptr(refusal)));
  EXPECT_EQ(*presenter.error(), refusal);
  // The last error is still set at this point, and it must not keep a new attempt from succeeding.
  presenter.startContinue();
  EXPECT_TRUE(presenter.continueFinished(nullptr));
}

}  // namespace
}  // namespace ardentwick
