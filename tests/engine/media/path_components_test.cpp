/*
 * Checks how paths are split into comparable components and how one path is judged to lie inside
 * another. The first tests use paths that don't exist, so only the text rules decide: letter case,
 * composition, dots and slashes. The later ones build real folders and symbolic links in a
 * temporary tree, where links have to be resolved before the components are compared.
 */
#include "engine/media/path_components.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Components = std::vector<std::string>;

// Paths below a folder that does not exist are compared as written.
TEST(PathComponents, ContainsComparesWholeComponentsWithoutCase) {
  struct Case {
    const char* outer;
    const char* inner;
    bool expected;
  };
  // A plain text prefix is not enough: Project2 starts with Project but is a different component.
  // A path contains itself, and "Drive/./x/../Project" reduces to Drive/Project before the
  // comparison. The accented cases pair a composed letter with its decomposed or other-case form.
  const Case cases[] = {
      {"/nonexistent-ardentwick/Drive/Project", "/nonexistent-ardentwick/drive/project/01_Footage",
       true},
      {"/nonexistent-ardentwick/Drive/Project", "/nonexistent-ardentwick/Drive/Project2", false},
      {"/nonexistent-ardentwick/Drive/Project", "/nonexistent-ardentwick/Drive/Project", true},
      {"/nonexistent-ardentwick/Drive/Project/", "/nonexistent-ardentwick/Drive/./x/../Project",
       true},
      {"/nonexistent-ardentwick/Drive/Project/01_Footage", "/nonexistent-ardentwick/Drive/Project",
       false},
      {"/nonexistent-ardentwick/Caf\u00E9", "/nonexistent-ardentwick/CAFE\u0301/Day01", true},
      {"/nonexistent-ardentwick/\u00C4rger", "/nonexistent-ardentwick/\u00E4RGER", true},
      {"/", "/nonexistent-ardentwick/anything", true},
      {"/nonexistent-ardentwick/a", "/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.outer) + " in " + c.inner);
    EXPECT_EQ(PathComponents::contains(c.outer, c.inner), c.expected);
  }
}

TEST(PathComponents, ComponentsNormaliseAndDropTheDataVolumePrefix) {
  EXPECT_EQ(PathComponents::of("/"), Components{});
  // The capital letters come back in lower case, the accent stays composed, and the trailing slash
  // adds no empty component.
  EXPECT_EQ(PathComponents::of("/nonexistent-ardentwick/Caf\u00E9/X/"),
            (Components{"nonexistent-ardentwick", "caf\u00E9", "x"}));
  // On macOS the data volume is also reachable under /System/Volumes/Data, so both spellings must
  // give equal components.
  EXPECT_EQ(PathComponents::of("/System/Volumes/Data/nonexistent-ardentwick/x"),
            PathComponents::of("/nonexistent-ardentwick/x"));
  // Only as the leading three components.
  EXPECT_EQ(PathComponents::of("/nonexistent-ardentwick/System/Volumes/Data").size(), 4u);
}

TEST(PathComponents, RelativePathsStartAtTheWorkingFolder) {
  std::vector<std::string> here = PathComponents::of(fs::current_path());
  // Two components are written, so the result must be exactly two longer than the working folder's
  // own.
  Components relative = PathComponents::of("not-there-ardentwick/x");
  ASSERT_EQ(relative.size(), here.size() + 2);
  EXPECT_TRUE(PathComponents::contains(fs::current_path(), "not-there-ardentwick/x"));
}

TEST(PathComponents, FollowsSymbolicLinksAlsoForPathsThatDoNotExistYet) {
  TempTree tree;
  tree.makeFolder("drives/Main/Show/01_Footage");
  tree.makeSymlink("shortcut", tree.at("drives/Main"));

  // The tree itself may lie below a linked folder (/tmp), so compare with what it resolves to.
  EXPECT_EQ(PathComponents::of(tree.at("shortcut/Show")),
            PathComponents::of(tree.at("drives/Main/Show")));
  EXPECT_TRUE(
      PathComponents::contains(tree.at("shortcut/Show"), tree.at("drives/Main/Show/01_Footage")));
  // Differs from the real folder in letter case as well as going through the link, and Day01 does
  // not exist.
  EXPECT_TRUE(
      PathComponents::contains(tree.at("drives/main/show"), tree.at("shortcut/Show/Day01")));
  // Three trailing components are missing, so the link in the existing front part must still be
  // followed and the rest appended to its target.
  EXPECT_TRUE(
      PathComponents::contains(tree.at("drives/Main/Show"), tree.at("shortcut/Show/not/yet/made")));
  EXPECT_FALSE(PathComponents::contains(tree.at("shortcut/Show"), tree.at("drives/Other/Show")));
  // A link that leads elsewhere is compared by its target, not by where it sits.
  tree.makeFolder("drives/Other");
  // The link sits inside Show but its target is a sibling of Main, so a path through it is outside
  // Show.
  tree.makeSymlink("drives/Main/Show/elsewhere", tree.at("drives/Other"));
  EXPECT_FALSE(PathComponents::contains(tree.at("drives/Main/Show"),
                                        tree.at("drives/Main/Show/elsewhere/x")));
}

TEST(PathComponents, BrokenAndLoopingLinksAreComparedAsWritten) {
  TempTree tree;
  // A link to itself can never be resolved; the lookup must still end and keep the path under the
  // tree.
  tree.makeSymlink("loop", tree.at("loop"));
  tree.makeSymlink("dangling", tree.at("missing"));
  EXPECT_TRUE(PathComponents::contains(tree.path(), tree.at("loop/x")));
  EXPECT_TRUE(PathComponents::contains(tree.at("dangling"), tree.at("dangling/x")));
}

}  // namespace
}  // namespace ardentwick
