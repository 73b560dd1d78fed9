/*
 * Checks how the program finds its resource folder and looks up files and folders in it.
 * Candidates are listed in order of preference, the first that is a folder is taken, and the
 * process then keeps that choice. Most tests pass their own candidates or folder, so that they
 * don't depend on the kept one.
 */
#include "engine/platform/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// On Linux /proc/self/exe is a link to the running binary, so this is the test program's own
// folder, whatever the working directory.
fs::path executableFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

TEST(Resources, Candidates_EnvironmentThenBesideTheProgramThenTheBuildTree) {
  testing::TestEnvironment environment;
  std::vector<fs::path> expected = {environment.resources(),
                                    executableFolder() / ".." / "share" / "ardentwick",
                                    testing::buildRoot() / "resources"};
  EXPECT_EQ(Resources::candidates(), expected);

  // A variable that is unset and one that is set but empty both drop the first candidate; an empty
  // value must not become an empty path.
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    testing::ScopedEnvironmentVariable variable("ARDENTWICK_RESOURCES", unset);
    EXPECT_EQ(Resources::candidates(), std::vector<fs::path>(expected.begin() + 1, expected.end()));
  }
}

TEST(Resources, Locate_TakesTheFirstCandidateThatIsAFolder) {
  testing::TempTree tree;
  fs::path first = tree.makeFolder("first");
  fs::path second = tree.makeFolder("second");
  fs::path file = tree.writeFile("file", "not a folder");
  fs::path link = tree.makeSymlink("link", second);
  struct Case {
    std::vector<fs::path> candidates;
    fs::path expected;
  };
  // A missing path and a plain file are passed over. A link to a folder counts as a folder and is
  // returned as the link itself, not as its target.
  const std::vector<Case> cases = {
      {{first, second}, first},
      {{tree.at("missing"), second, first}, second},
      {{file, tree.at("missing"), first}, first},
      {{link, first}, link},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resources::locate(c.candidates), c.expected);
  }
}

TEST(ResourcesDeathTest, Locate_StopsTheProgramWhenNoCandidateIsAFolder) {
  testing::TempTree tree;
  std::vector<fs::path> candidates = {tree.at("missing"), tree.writeFile("file", "x")};
  // EXPECT_DEATH runs the call in a child process and matches the text against its standard error,
  // so the test program itself goes on. An empty list ends the same way as a list without a
  // folder.
  EXPECT_DEATH(Resources::locate(candidates),
               "unable to find bundle named QOVAOffload_QOVAOffloadKit");
  EXPECT_DEATH(Resources::locate({}), "unable to find bundle named QOVAOffload_QOVAOffloadKit");
}

TEST(Resources, Url_IsTheNamedFileInTheFolderOrNone) {
  testing::TempTree tree;
  fs::path archive = tree.writeFile("QOVATemplate.zip", "PK");
  // Has the right name and extension for the last lookup but is a folder, so url() must not return
  // it.
  tree.makeFolder("Folder.zip");
  EXPECT_EQ(Resources::url(tree.path(), "QOVATemplate", "zip"), archive);
  EXPECT_EQ(Resources::url(tree.path(), "QOVATemplate", "xml"), std::nullopt);
  EXPECT_EQ(Resources::url(tree.path(), "Other", "zip"), std::nullopt);
  EXPECT_EQ(Resources::url(tree.path(), "Folder", "zip"), std::nullopt);
}

TEST(Resources, Directory_IsTheNamedFolderOrNone) {
  testing::TempTree tree;
  fs::path panel = tree.makeFolder("ArdentwickSync");
  tree.writeFile("Plain", "a file");
  fs::path linked = tree.makeSymlink("Linked", panel);
  EXPECT_EQ(Resources::directory(tree.path(), "ArdentwickSync"), panel);
  EXPECT_EQ(Resources::directory(tree.path(), "Linked"), linked);
  EXPECT_EQ(Resources::directory(tree.path(), "Plain"), std::nullopt);
  EXPECT_EQ(Resources::directory(tree.path(), "Missing"), std::nullopt);
  // Joining an empty name would give the folder itself, which exists, so it has to be refused on
  // its own.
  EXPECT_EQ(Resources::directory(tree.path(), ""), std::nullopt);
}

// The only test that asks for the process's folder: it is located once and then kept.
TEST(Resources, Folder_IsLocatedOnceAndKept) {
  testing::TestEnvironment environment;
  // Has to exist before the first call of folder(), because only a candidate that is a folder is
  // taken.
  fs::create_directories(environment.resources());
  fs::path archive = environment.resources() / "QOVATemplate.zip";
  std::ofstream(archive) << "PK";
  EXPECT_EQ(Resources::folder(), environment.resources());
  EXPECT_EQ(Resources::url("QOVATemplate", "zip"), archive);

  testing::TempTree other;
  testing::ScopedEnvironmentVariable moved("ARDENTWICK_RESOURCES", other.path().string());
  // The variable now names another existing folder, which a new search would take first. The
  // unchanged answer shows that no new search is made.
  EXPECT_EQ(Resources::folder(), environment.resources());
}

}  // namespace
}  // namespace ardentwick
