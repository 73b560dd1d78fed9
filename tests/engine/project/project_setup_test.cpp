/*
 * Exercises creating a project from a template, opening one from its folders, and checking a
 * folder that is to become another destination, all on real folders in a temporary tree. The
 * fixture lays out a template beside a main and a backup parent; tests call ProjectSetup, then
 * compare the returned state with what the disk and ProjectStore::load show. Refusals are checked
 * by comparing whole error values, so they rely on the error types' equality, which the last test
 * pins for ProjectSetupError together with its texts. A fixed time goes into project creation,
 * which lets whole states be compared.
 */
#include "engine/project/project_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/date.h"
#include "engine/platform/files.h"
#include "engine/project/layout.h"
#include "engine/project/project_store.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using testing::TempTree;
using testing::treeOf;

// Dereferences the parse result without checking it, so pass only well-formed ISO 8601 text.
Date at(std::string_view iso) { return *dates::parseIso8601(iso); }

// The quarter second matters: states made with this time are saved and loaded again, so the round
// trips carry milliseconds and not just whole seconds.
const Date kNow = at("2024-05-01T07:15:00.250Z");

// Runs the call and hands back a copy of the error, so a test can compare its value and not only
// its type. An exception of another type is not caught here and fails the test through GoogleTest.
template <typename ErrorType, typename Call>
std::optional<ErrorType> errorOf(Call call) {
  try {
    call();
  } catch (const ErrorType& error) {
    return error;
  }
  ADD_FAILURE() << "nothing thrown";
  // The empty result equals no error value, so a caller's EXPECT_EQ fails as well, next to the
  // failure just recorded.
  return std::nullopt;
}

// Only path and card vary. Two clips made with the same arguments are therefore identical records,
// which the merge test uses to have one clip on both sides.
FileRecord clip(std::string path, std::string card) {
  return FileRecord(std::move(path), 1024, at("2024-05-01T09:00:00Z"), "00f1e2d3c4b5a697",
                    "Day01_2024-05-01", "A-Cam", std::move(card), true, MediaKind::video,
                    std::vector<std::string>{"path:/media/crew/main/Shoot"});
}

// A drive with a template folder and two parents, main and backup.
class ProjectSetupTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the tests start from a fresh tree and
  // cannot see each other's projects.
  ProjectSetupTest() {
    m_tree.writeFile("Template/Editing/Template.prproj", "premiere");
    for (const char* folder :
         {"00_Docs/Offload Reports", "01_Footage/01_Captured", "01_Footage/02_Proxies",
          "02_Audio/01_Captured", "03_GFX/02_Photos"}) {
      m_tree.makeFolder(fs::path("Template") / folder);
    }
    m_tree.makeFolder("Main");
    m_tree.makeFolder("Backup");
  }

  ProjectTemplate projectTemplate() const { return ProjectTemplate{m_tree.at("Template")}; }
  fs::path main() const { return m_tree.at("Main"); }
  fs::path backup() const { return m_tree.at("Backup"); }

  // Main parent, template and time are fixed here, so a test varies just the name, the backup
  // parent and the scope. Without a backup parent the project gets a single root.
  ProjectSetup::CreatedProject create(std::string_view name, std::optional<fs::path> backupParent,
                                      BackupScope scope = BackupScope::wholeProject) const {
    return ProjectSetup::create(name, main(), backupParent, scope, projectTemplate(), kNow);
  }

  TempTree m_tree;
};

// The main drive must get the full template under either scope; the scope changes only what the
// backup gets.
TEST_F(ProjectSetupTest, Create_BuildsBothDrivesForEachScopeWithTheirRecords) {
  const std::vector<std::string> fullTree = treeOf(m_tree.at("Template"));
  // What a backup of captured material keeps of the template: no files, and neither Editing, the
  // proxies folder nor the reports folder. 00_Docs stays, and the record is saved beneath it.
  const std::vector<std::string> skeleton = {
      "00_Docs", "01_Footage",      "01_Footage/01_Captured", "02_Audio", "02_Audio/01_Captured",
      "03_GFX",  "03_GFX/02_Photos"};
  struct Case {
    BackupScope scope;
    const char* name;
    std::vector<std::string> backupTree;
  };
  const Case cases[] = {{BackupScope::wholeProject, "Whole", fullTree},
                        {BackupScope::capturedOnly, "Captured", skeleton}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectSetup::CreatedProject created = create(c.name, backup(), c.scope);

    const fs::path mainRoot = main() / c.name;
    const fs::path backupRoot = backup() / c.name;
    EXPECT_EQ(created.roots, (std::vector<fs::path>{mainRoot, backupRoot}));
    EXPECT_EQ(created.state, ProjectState(c.name, kNow, kNow, c.scope));
    EXPECT_EQ(created.state.schemaVersion, 1);
    EXPECT_TRUE(created.state.records.empty());
    EXPECT_TRUE(created.state.cameraAssignments.empty());

    std::vector<std::string> mainTree = treeOf(mainRoot);
    std::vector<std::string> expectedMain = fullTree;
    // The template's project file takes the project's name: for the case "Whole",
    // Editing/Template.prproj is expected as Editing/Whole.prproj.
    std::replace(expectedMain.begin(), expectedMain.end(), std::string("Editing/Template.prproj"),
                 std::string("Editing/") + c.name + ".prproj");
    for (const char* record : {"00_Docs/.qova-offload", "00_Docs/.qova-offload/project.json"}) {
      expectedMain.push_back(record);
    }
    // The rename and the appended record paths break the sorted order, and comparing vectors
    // depends on order, so the list is sorted again before it is compared with treeOf.
    std::sort(expectedMain.begin(), expectedMain.end());
    EXPECT_EQ(mainTree, expectedMain);

    std::vector<std::string> expectedBackup = c.backupTree;
    // Changes nothing for the captured-only case, whose list has no Editing entry, so both scopes
    // can share this code.
    std::replace(expectedBackup.begin(), expectedBackup.end(),
                 std::string("Editing/Template.prproj"),
                 std::string("Editing/") + c.name + ".prproj");
    for (const char* record : {"00_Docs/.qova-offload", "00_Docs/.qova-offload/project.json"}) {
      expectedBackup.push_back(record);
    }
    std::sort(expectedBackup.begin(), expectedBackup.end());
    EXPECT_EQ(treeOf(backupRoot), expectedBackup);

    // Loading from one root at a time proves that each drive carries a complete record of its own
    // and does not lean on the other.
    for (const fs::path& root : created.roots) {
      EXPECT_EQ(ProjectStore::load({root}), created.state) << root;
    }
  }
}

TEST_F(ProjectSetupTest, Create_WithoutABackupGivesOneRoot) {
  // The spaces around the name are trimmed before it is used, both for the folder and for the name
  // in the state.
  ProjectSetup::CreatedProject created = create("  Solo ", std::nullopt);

  EXPECT_EQ(created.roots, std::vector<fs::path>{main() / "Solo"});
  EXPECT_EQ(created.state.name, "Solo");
  EXPECT_EQ(ProjectStore::load({main() / "Solo"}), created.state);
  EXPECT_EQ(namesIn(backup()), std::vector<std::string>{});
}

TEST_F(ProjectSetupTest, Create_ChecksEverythingBeforeMakingAnything) {
  m_tree.writeFile("Backup/Taken/keep.txt", "someone's");
  m_tree.writeFile("A File", "not a folder");
  m_tree.makeSymlink("Main Again", main());
  const fs::path missing = m_tree.at("Unplugged");
  const ProjectTemplate present = projectTemplate();
  // The inner lambda copies what it uses. The parameters are gone once attempt returns, while the
  // call runs later from the case loop, so capturing them by reference would leave it dangling.
  auto attempt = [&](std::string name, fs::path mainParent, std::optional<fs::path> backupParent) {
    return [=] {
      ProjectSetup::create(name, mainParent, backupParent, BackupScope::wholeProject, present,
                           kNow);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> create;
    std::function<void(const std::function<void()>&)> expect;
  };
  // Builds a check for one exact error, including its folder. The expected value is captured by
  // copy because the check outlives this call.
  auto setupError = [](ProjectSetupError expected) {
    return [expected](const std::function<void()>& call) {
      EXPECT_EQ(errorOf<ProjectSetupError>(call), expected);
    };
  };
  // The blank name comes with missing parents too, so its LayoutError shows that the name is
  // checked first. The two same-folder cases reach Main through a symlink and through a path
  // ending in "/./", so comparing the path texts would not catch them.
  const Case cases[] = {
      {"blank name before missing parents", attempt("   ", missing, missing),
       [](const std::function<void()>& call) { EXPECT_THROW(call(), LayoutError); }},
      {"both parents missing", attempt("Shoot", missing, missing),
       setupError(ProjectSetupError::folderMissing(missing))},
      {"main parent a file", attempt("Shoot", m_tree.at("A File"), backup()),
       setupError(ProjectSetupError::folderMissing(m_tree.at("A File")))},
      {"backup parent missing", attempt("Shoot", main(), missing),
       setupError(ProjectSetupError::folderMissing(missing))},
      {"backup a link to main", attempt("Shoot", main(), m_tree.at("Main Again")),
       setupError(ProjectSetupError::sameFolder())},
      {"backup the same folder spelled otherwise", attempt("Shoot", main(), main() / "." / ""),
       setupError(ProjectSetupError::sameFolder())},
      {"name taken on the backup only", attempt("Taken", main(), backup()),
       [&](const std::function<void()>& call) {
         EXPECT_EQ(errorOf<TemplateError>(call), TemplateError::alreadyExists(backup() / "Taken"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.expect(c.create);
    // Checked after each case. For the name taken only on the backup, Main is free, yet must still
    // be empty: both drives are checked before either is written.
    EXPECT_EQ(namesIn(main()), std::vector<std::string>{});
    EXPECT_EQ(namesIn(backup()), std::vector<std::string>{"Taken"});
  }
  EXPECT_EQ(treeOf(backup() / "Taken"), std::vector<std::string>{"keep.txt"});
}

TEST_F(ProjectSetupTest, Create_TheSameNameTwiceIsRefused) {
  create("Shoot", backup());

  // The name is now taken on both drives, and the error names the main one.
  EXPECT_EQ(errorOf<TemplateError>([&] { create("Shoot", backup()); }),
            TemplateError::alreadyExists(main() / "Shoot"));
  EXPECT_EQ(errorOf<TemplateError>([&] { create("Shoot", std::nullopt); }),
            TemplateError::alreadyExists(main() / "Shoot"));
}

// Creation stages its work in a hidden folder beside the final one, here .Shoot.creating. What an
// interrupted run left there must be dropped, or the stray file would end up inside the new
// project.
TEST_F(ProjectSetupTest, Create_ClearsALeftoverStagingFolder) {
  m_tree.writeFile("Main/.Shoot.creating/half copied.prproj", "partial");
  m_tree.writeFile("Backup/.Shoot.creating/01_Footage/stray", "partial");

  ProjectSetup::CreatedProject created = create("Shoot", backup(), BackupScope::capturedOnly);

  EXPECT_EQ(namesIn(main()), std::vector<std::string>{"Shoot"});
  EXPECT_EQ(namesIn(backup()), std::vector<std::string>{"Shoot"});
  EXPECT_FALSE(fs::exists(backup() / "Shoot" / "01_Footage" / "stray"));
  EXPECT_EQ(ProjectStore::load({backup() / "Shoot"}), created.state);
}

// The folders are already in place when saving the record fails, and they are kept. The error must
// list both drives, since neither could take the record.
TEST_F(ProjectSetupTest, Create_ARecordThatCannotBeSaved_LeavesTheFoldersAndNamesTheDrives) {
  // A template whose documents folder is a file: no drive can take the record.
  m_tree.writeFile("Odd Template/00_Docs", "a file where the folder belongs");

  try {
    ProjectSetup::create("Shoot", main(), backup(), BackupScope::wholeProject,
                         ProjectTemplate{m_tree.at("Odd Template")}, kNow);
    ADD_FAILURE() << "saved";
  } catch (const ProjectStoreError& error) {
    EXPECT_EQ(error.kind(), ProjectStoreError::Kind::saveFailed);
    std::vector<fs::path> failed;
    for (const auto& [root, reason] : error.failures()) failed.push_back(root);
    // The order counts in this comparison: backup comes before main, the reverse of the order in
    // CreatedProject::roots.
    EXPECT_EQ(failed, (std::vector<fs::path>{backup() / "Shoot", main() / "Shoot"}));
  }
  EXPECT_TRUE(fs::is_directory(main() / "Shoot"));
  EXPECT_TRUE(fs::is_directory(backup() / "Shoot"));
}

TEST_F(ProjectSetupTest, Open_FromAnyOneOfItsDrives) {
  ProjectSetup::CreatedProject created = create("Shoot", backup());
  const fs::path mainRoot = created.roots[0];
  const fs::path backupRoot = created.roots[1];
  const fs::path unplugged = m_tree.at("Unplugged/Shoot");

  // One reachable root with a record is enough, wherever it stands in the list; the missing folder
  // ahead of the backup is passed over.
  for (const std::vector<fs::path>& roots :
       {std::vector<fs::path>{mainRoot}, std::vector<fs::path>{backupRoot},
        std::vector<fs::path>{unplugged, backupRoot},
        std::vector<fs::path>{mainRoot, backupRoot}}) {
    EXPECT_EQ(ProjectSetup::open(roots, false), created.state) << roots.front();
  }
  // No roots, a missing folder, and a path that exists but is a file. Adoption is allowed here,
  // yet there is no folder to adopt, so the result is noProjectFound and not notAProject.
  for (const std::vector<fs::path>& roots :
       {std::vector<fs::path>{}, std::vector<fs::path>{unplugged},
        std::vector<fs::path>{Layout::stateFile(mainRoot)}}) {
    EXPECT_EQ(errorOf<ProjectSetupError>([&] { ProjectSetup::open(roots, true); }),
              ProjectSetupError::noProjectFound());
  }
}

TEST_F(ProjectSetupTest, Open_AFolderWithoutARecordIsAdoptedOnlyWhenAsked) {
  const fs::path first = m_tree.makeFolder("Main/My Show");
  const fs::path second = m_tree.makeFolder("Backup/My Show");

  EXPECT_EQ(errorOf<ProjectSetupError>([&] {
              ProjectSetup::open({first, second}, false);
            }),
            ProjectSetupError::notAProject());
  // A refused open must leave the folder as it was, with no record started in it.
  EXPECT_EQ(namesIn(first), std::vector<std::string>{});

  // The bound is normalized like a record's date, so that a finer clock reading cannot land just
  // after createdAt and fail the comparison below.
  const Date before = RecordDates::normalized(dates::now());
  // Adoption takes the name from the folder, starts without records and saves to both folders that
  // exist. The missing one, though listed first, is skipped and not created.
  ProjectState adopted = ProjectSetup::open({m_tree.at("Missing/My Show"), first, second}, true);

  EXPECT_EQ(adopted.name, "My Show");
  EXPECT_EQ(adopted.backupScope, BackupScope::wholeProject);
  EXPECT_GE(adopted.createdAt, before);
  EXPECT_EQ(adopted.createdAt, adopted.updatedAt);
  EXPECT_TRUE(adopted.records.empty());
  EXPECT_EQ(ProjectStore::load({first}), adopted);
  EXPECT_EQ(ProjectStore::load({second}), adopted);
  EXPECT_FALSE(fs::exists(m_tree.at("Missing")));
}

// The name read off a drive later names folders and reports: it must be one safe component.
TEST_F(ProjectSetupTest, Open_RefusesARecordNamedWithWhatCannotBeAFolderName) {
  struct Case {
    std::string name;
    bool opens;
  };
  // The explicit length 3 keeps the embedded null character; without it the string would end after
  // "a". Leading dots, a colon and outer spaces are accepted, and the spaces are kept, unlike in
  // create, which trims them.
  const Case cases[] = {
      {"..", false},        {"a/b", false},       {"", false},
      {".", false},         {"../../etc", false}, {std::string("a\0b", 3), false},
      {".Show", true},      {"..Show", true},     {"Show: Night", true},
      {"  spaced  ", true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folders are numbered from Project1 because several of the names under test could not name a
    // folder themselves.
    const fs::path root = m_tree.makeFolder("Main/Project" + std::to_string(++number));
    ProjectState state(c.name, kNow, kNow, BackupScope::wholeProject);
    ProjectStore::save(state, {root});

    if (c.opens) {
      EXPECT_EQ(ProjectSetup::open({root}, false), state);
    } else {
      // Adoption is allowed here, so this also shows that a refused record is not replaced by a
      // newly adopted project.
      EXPECT_EQ(errorOf<ProjectSetupError>([&] { ProjectSetup::open({root}, true); }),
                ProjectSetupError::unsafeName(c.name));
    }
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"00_Docs"});
  }
}

// Covers the outcomes for a folder about to join a project: no record gives the current state
// back, a record of the same project is merged in, and another project's or an unreadable record
// throws.
TEST_F(ProjectSetupTest, NewDestination_MergesTheSameProjectAndRefusesAnother) {
  ProjectSetup::CreatedProject created = create("Shoot", std::nullopt);
  ProjectState current = created.state;
  current.records.push_back(clip("A001.MP4", "Card01"));

  const fs::path empty = m_tree.makeFolder("Backup/Empty");
  EXPECT_EQ(ProjectSetup::stateForNewDestination(empty, current), current);
  // The record's folder exists but holds no project.json, which counts as no record. Two
  // parent_path steps lead from .qova-offload back to the root, Docs Only.
  const fs::path docsOnly = m_tree.makeFolder("Backup/Docs Only/00_Docs/.qova-offload");
  EXPECT_EQ(ProjectSetup::stateForNewDestination(docsOnly.parent_path().parent_path(), current),
            current);

  const fs::path same = m_tree.makeFolder("Backup/Same");
  // Created 5 ms apart under the same name still counts as the same project. A001.MP4 is on both
  // sides and B001.MP4 only on the drive, so the merge gives two records, not three.
  ProjectState onDrive(current.name, current.createdAt + std::chrono::milliseconds(5),
                       at("2024-05-03T00:00:00Z"), BackupScope::wholeProject, {{"ILME-FX6", "A"}},
                       {clip("A001.MP4", "Card01"), clip("B001.MP4", "Card02")});
  ProjectStore::save(onDrive, {same});
  const std::string sameBytes = files::readFile(Layout::stateFile(same));
  EXPECT_EQ(ProjectSetup::stateForNewDestination(same, current), current.merged(onDrive));
  ProjectState merged = ProjectSetup::stateForNewDestination(same, current);
  EXPECT_EQ(merged.records.size(), 2u);
  EXPECT_EQ(merged.cameraAssignments.at("ILME-FX6"), "A");
  // Working out the merged state only reads the drive; the bytes are unchanged after two calls.
  EXPECT_EQ(files::readFile(Layout::stateFile(same)), sameBytes);

  const fs::path other = m_tree.makeFolder("Backup/Other");
  // The name is the same again, but 20 ms between the creation dates is too much, so this is a
  // different project. The limit lies somewhere between 5 and 20 ms.
  ProjectState another(current.name, current.createdAt + std::chrono::milliseconds(20),
                       current.updatedAt, BackupScope::wholeProject);
  ProjectStore::save(another, {other});
  EXPECT_EQ(
      errorOf<ProjectSetupError>([&] { ProjectSetup::stateForNewDestination(other, current); }),
      ProjectSetupError::differentProject("Shoot"));

  const fs::path broken = m_tree.makeFolder("Backup/Broken");
  m_tree.writeFile(Layout::stateFile(broken), "{ not json");
  // An unreadable record must not pass for a missing one, or the current state would be returned
  // as if the folder were new. The file also stays as it was.
  EXPECT_THROW(ProjectSetup::stateForNewDestination(broken, current), Error);
  EXPECT_EQ(files::readFile(Layout::stateFile(broken)), "{ not json");
}

TEST(ProjectSetupError, Texts) {
  EXPECT_STREQ(ProjectSetupError::folderMissing("/media/crew/SHUTTLE").what(),
               "\u201CSHUTTLE\u201D isn't available. Make sure its drive is connected.");
  // With a trailing slash, std::filesystem gives an empty filename, so the text has to use the
  // last component that isn't empty.
  EXPECT_STREQ(ProjectSetupError::folderMissing("/media/crew/SHUTTLE/Projects/").what(),
               "\u201CProjects\u201D isn't available. Make sure its drive is connected.");
  EXPECT_STREQ(ProjectSetupError::differentProject("Harbour Nights").what(),
               "That drive already has a different project called Harbour Nights.");
  EXPECT_STREQ(ProjectSetupError::noProjectFound().what(),
               "The project's folders couldn't be found. Make sure its drives are connected.");
  EXPECT_STREQ(ProjectSetupError::sameFolder().what(), "Main and backup drives must be different.");
  EXPECT_STREQ(ProjectSetupError::notAProject().what(),
               "That folder isn't an Ardentwick project. Use New Project to start one.");
  EXPECT_STREQ(ProjectSetupError::unsafeName("a/b").what(),
               "The project's record names it \u201Ca/b\u201D, which can't be used as a folder "
               "name.");
  // Equality must cover both the kind and its detail. Otherwise the errorOf comparisons above
  // would also accept an error about the wrong folder or name.
  EXPECT_NE(ProjectSetupError::differentProject("A"), ProjectSetupError::differentProject("B"));
  EXPECT_NE(ProjectSetupError::differentProject("A"), ProjectSetupError::unsafeName("A"));
  EXPECT_NE(ProjectSetupError::folderMissing("/a"), ProjectSetupError::folderMissing("/b"));
}

}  // namespace
}  // namespace ardentwick
