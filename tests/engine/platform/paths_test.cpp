/*
 * Checks the path helpers: cleaning a path as text, resolving links in the part that exists,
 * splitting into components and judging folder names. Only the link test touches the file system,
 * in a temporary tree; the others are tables of text in and answer out.
 */
#include "engine/platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// Lexical means that the disk is never asked, so none of these paths has to exist. A ".." removes
// the name before it, even where that name might be a link, and at the root it has nothing to
// remove. A relative path stays relative and an empty one stays empty.
TEST(Paths, StandardizeIsLexical) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/media/CARD/", "/media/CARD"},
      {"/media//CARD///DCIM", "/media/CARD/DCIM"},
      {"/media/./CARD/.", "/media/CARD"},
      {"/media/CARD/../DRIVE", "/media/DRIVE"},
      {"/..", "/"},
      {"/", "/"},
      {"//", "/"},
      {"relative/folder/", "relative/folder"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Compared as strings because fs::path compares element by element and would take
    // "/media//CARD" and "/media/CARD" as equal.
    EXPECT_EQ(paths::standardize(c.path).string(), c.expected);
  }
}

TEST(Paths, ResolveExistingPrefixFollowsLinksOfTheExistingPart) {
  testing::TempTree tree;
  fs::path real = tree.makeFolder("drives/real");
  tree.makeSymlink("link", "drives/real");
  // realpath of the tree itself, so that a linked temporary folder does not matter.
  fs::path base = fs::canonical(tree.path());

  EXPECT_EQ(paths::resolveExistingPrefix(tree.at("link")), base / "drives/real");
  // Only "link" exists, so it is resolved to drives/real and the missing "Project/Day01" is
  // appended as text, without its trailing slash.
  EXPECT_EQ(paths::resolveExistingPrefix(tree.at("link/Project/Day01/")),
            base / "drives/real/Project/Day01");
  EXPECT_EQ(paths::resolveExistingPrefix("/no-such-folder-here/x"), "/no-such-folder-here/x");
  EXPECT_EQ(paths::resolveExistingPrefix("/"), "/");
}

TEST(Paths, Components) {
  struct Case {
    const char* path;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/media/CARD/DCIM", {"media", "CARD", "DCIM"}},
      {"/media//CARD/", {"media", "CARD"}},
      {"relative/x", {"relative", "x"}},
      {"/", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(paths::components(c.path), c.expected);
  }
}

TEST(Paths, Validators) {
  struct Case {
    std::string name;
    bool safe;
    bool day;
    bool card;
  };
  // A card name is "Card" and at least two ASCII digits; a day name is "Day", at least two ASCII
  // digits, "_" and a date in 4-2-2 digits. Both must match to the last character, so a trailing
  // space or "x" fails. A safe component is not empty, not "." or ".." and holds no "/" or NUL,
  // which is why "..." passes. The NUL case gives its length of 8, since a plain literal would end
  // at "Card01".
  const Case cases[] = {
      {"A-Cam", true, false, false},
      {"Card01", true, false, true},
      {"Card001", true, false, true},
      {"Card1", true, false, false},
      {"card01", true, false, false},
      {"Card0a", true, false, false},
      {"Card01 ", true, false, false},
      {"Card\xEF\xBC\x91\xEF\xBC\x92", true, false, false},  // full-width digits
      {"Card", true, false, false},
      {"Day01_2024-05-01", true, true, false},
      {"Day123_2024-05-01", true, true, false},
      {"Day1_2024-05-01", true, false, false},
      {"day01_2024-05-01", true, false, false},
      {"Day01-2024-05-01", true, false, false},
      {"Day01_2024-5-01", true, false, false},
      {"Day01_2024-05-01x", true, false, false},
      {"Day01_2024_05_01", true, false, false},
      {"Day\xD9\xA0\xD9\xA1_2024-05-01", true, false, false},  // Arabic-Indic digits
      {"Day0a_2024-05-01", true, false, false},
      {"...", true, false, false},
      {".hidden", true, false, false},
      {"", false, false, false},
      {".", false, false, false},
      {"..", false, false, false},
      {"Card01/..", false, false, false},
      {"/", false, false, false},
      {"a/b", false, false, false},
      {std::string("Card01\0x", 8), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(paths::isSafeComponent(c.name), c.safe);
    EXPECT_EQ(paths::isDayFolderName(c.name), c.day);
    EXPECT_EQ(paths::isCardFolderName(c.name), c.card);
  }
}

}  // namespace
}  // namespace ardentwick
