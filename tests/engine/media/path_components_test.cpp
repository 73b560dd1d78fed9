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
TEST(SourceGuard, ContainsComparesWholeComponentsWithoutCase) {
  struct Case {
    const char* outer;
    const char* inner;
    bool expected;
  };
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
    EXPECT_EQ(SourceGuard::contains(c.outer, c.inner), c.expected);
  }
}

TEST(SourceGuard, ComponentsNormaliseAndDropTheDataVolumePrefix) {
  EXPECT_EQ(SourceGuard::components("/"), Components{});
  EXPECT_EQ(SourceGuard::components("/nonexistent-ardentwick/Caf\u00E9/X/"),
            (Components{"nonexistent-ardentwick", "caf\u00E9", "x"}));
  EXPECT_EQ(SourceGuard::components("/System/Volumes/Data/nonexistent-ardentwick/x"),
            SourceGuard::components("/nonexistent-ardentwick/x"));
  // Only as the leading three components.
  EXPECT_EQ(SourceGuard::components("/nonexistent-ardentwick/System/Volumes/Data").size(), 4u);
}

TEST(SourceGuard, RelativePathsStartAtTheWorkingFolder) {
  std::vector<std::string> here = SourceGuard::components(fs::current_path());
  Components relative = SourceGuard::components("not-there-ardentwick/x");
  ASSERT_EQ(relative.size(), here.size() + 2);
  EXPECT_TRUE(SourceGuard::contains(fs::current_path(), "not-there-ardentwick/x"));
}

TEST(SourceGuard, FollowsSymbolicLinksAlsoForPathsThatDoNotExistYet) {
  TempTree tree;
  tree.makeFolder("drives/Main/Show/01_Footage");
  tree.makeSymlink("shortcut", tree.at("drives/Main"));

  // The tree itself may lie below a linked folder (/tmp), so compare with what it resolves to.
  EXPECT_EQ(SourceGuard::components(tree.at("shortcut/Show")),
            SourceGuard::components(tree.at("drives/Main/Show")));
  EXPECT_TRUE(
      SourceGuard::contains(tree.at("shortcut/Show"), tree.at("drives/Main/Show/01_Footage")));
  EXPECT_TRUE(SourceGuard::contains(tree.at("drives/main/show"), tree.at("shortcut/Show/Day01")));
  EXPECT_TRUE(
      SourceGuard::contains(tree.at("drives/Main/Show"), tree.at("shortcut/Show/not/yet/made")));
  EXPECT_FALSE(SourceGuard::contains(tree.at("shortcut/Show"), tree.at("drives/Other/Show")));
  // A link that leads elsewhere is compared by its target, not by where it sits.
  tree.makeFolder("drives/Other");
  tree.makeSymlink("drives/Main/Show/elsewhere", tree.at("drives/Other"));
  EXPECT_FALSE(
      SourceGuard::contains(tree.at("drives/Main/Show"), tree.at("drives/Main/Show/elsewhere/x")));
}

TEST(SourceGuard, BrokenAndLoopingLinksAreComparedAsWritten) {
  TempTree tree;
  tree.makeSymlink("loop", tree.at("loop"));
  tree.makeSymlink("dangling", tree.at("missing"));
  EXPECT_TRUE(SourceGuard::contains(tree.path(), tree.at("loop/x")));
  EXPECT_TRUE(SourceGuard::contains(tree.at("dangling"), tree.at("dangling/x")));
}

}  // namespace
}  // namespace ardentwick
