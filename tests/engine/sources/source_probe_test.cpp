/*
 * Checks how a folder tree is judged to be a camera card of some type, plain media or something
 * else. Each test builds a temporary tree, calls probe with the root, a depth limit and an entry
 * limit, and compares the verdict. The first test covers which signs outweigh others; the later
 * ones cover the two limits, links and missing roots, and the order in which files reach the
 * detection of the card type.
 */
#include "engine/sources/source_probe.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/temp_tree.h"

namespace ardentwick::SourceProbe {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace, so these overloads stand outside the one below.
void PrintTo(const Card& card, std::ostream* out) {
  *out << "card(" << CardTypes::toRaw(card.type) << ")";
}
void PrintTo(const Media&, std::ostream* out) { *out << "media"; }
void PrintTo(const Other&, std::ostream* out) { *out << "other"; }

namespace {

namespace fs = std::filesystem;
using testing::TempTree;

constexpr const char* kRecord = "00_Docs/.qova-offload/project.json";

TEST(SourceProbe, Verdicts) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    Verdict expected;
  };
  // A project record at the root or in a top-level folder outweighs even a camera card's files. An
  // edit project outweighs loose clips but not a card. For an edit bundle the folder name is
  // enough: it counts when empty, and the R3D file inside one does not make the tree a RED card.
  const std::vector<Case> cases = {
      {"empty folder", {}, {}, Other{}},
      {"camera card", {"DCIM/100CANON/IMG_0001.CR3"}, {}, Card{CardType::canon}},
      {"clips of no family", {"Clips/A.MOV", "Clips/B.MOV"}, {}, Media{}},
      {"photos of no family", {"Photos/IMG_1.jpg"}, {}, Media{}},
      {"documents", {"Docs/notes.txt", "Docs/call sheet.pdf"}, {}, Other{}},
      {"project record at the root", {kRecord, "DCIM/100CANON/IMG_0001.CR3"}, {}, Other{}},
      {"project in a top-level folder",
       {std::string("Show/") + kRecord, "Show/01_Footage/A.MOV"},
       {},
       Other{}},
      {"project two levels down is not caught",
       {std::string("Jobs/Show/") + kRecord, "Jobs/Show/A.MOV"},
       {},
       Media{}},
      {"edit project file next to clips", {"Edit.prproj", "Clips/A.MOV"}, {}, Other{}},
      {"edit project extension in any case", {"Edit.DRP", "Clips/A.MOV"}, {}, Other{}},
      {"edit bundle is never entered", {"Cut.fcpbundle/Media/A001.R3D", "A.MOV"}, {}, Other{}},
      {"empty edit bundle", {"A.MOV"}, {"Cut.fcpbundle"}, Other{}},
      {"card with an edit project",
       {"Edit.prproj", "PRIVATE/M4ROOT/CLIP/C0001.MP4"},
       {},
       Card{CardType::sony}},
      {"junk only", {".DS_Store", "._A.MOV"}, {".Trashes"}, Other{}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempTree tree;
    // Every file holds the one byte "x", so these verdicts rest on names and places, not on
    // contents.
    for (const std::string& file : test.files) tree.writeFile(file, "x");
    for (const std::string& folder : test.folders) tree.makeFolder(folder);
    EXPECT_EQ(probe(tree.path(), 4, 2000), test.expected);
  }
}

TEST(SourceProbe, DepthBoundsTheWalk) {
  TempTree tree;
  tree.writeFile("Footage/A001.RDC/A001_001.R3D", "x");
  // Depth 0 lists only the root, depth 1 also Footage, and depth 2 reaches the R3D file inside
  // A001.RDC. The name of the RDC folder, visible at depth 1, is not enough for a card. A negative
  // depth finds nothing rather than lifting the limit.
  EXPECT_EQ(probe(tree.path(), 0, 2000), Verdict(Other{}));
  EXPECT_EQ(probe(tree.path(), 1, 2000), Verdict(Other{}));
  EXPECT_EQ(probe(tree.path(), 2, 2000), Verdict(Card{CardType::red}));
  EXPECT_EQ(probe(tree.path(), 4, 2000), Verdict(Card{CardType::red}));
  EXPECT_EQ(probe(tree.path(), -1, 2000), Verdict(Other{}));
}

TEST(SourceProbe, EntryCountBoundsTheWalk) {
  // In listing order: A, B (the root), A/x.mov, B/y.R3D; junk is never counted.
  TempTree tree;
  tree.writeFile(".DS_Store", "x");
  tree.writeFile("._A", "x");
  tree.writeFile("A/._x.mov", "x");
  tree.writeFile("A/x.mov", "x");
  tree.writeFile("B/y.R3D", "x");
  // Folders use up the count too: with 3 the walk sees A, B and A/x.mov, which is media, and only
  // the fourth entry, B/y.R3D, makes it a card. With 2 it has seen just the folders.
  EXPECT_EQ(probe(tree.path(), 4, 4), Verdict(Card{CardType::red}));
  EXPECT_EQ(probe(tree.path(), 4, 3), Verdict(Media{}));
  EXPECT_EQ(probe(tree.path(), 4, 2), Verdict(Other{}));
  EXPECT_EQ(probe(tree.path(), 4, 0), Verdict(Other{}));

  // A deciding entry inside one folder, just inside and just past the bound.
  TempTree flat;
  flat.writeFile(".DS_Store", "x");
  flat.writeFile("a.mov", "x");
  flat.writeFile("b.mov", "x");
  flat.writeFile("c.R3D", "x");
  EXPECT_EQ(probe(flat.path(), 1, 2), Verdict(Media{}));
  EXPECT_EQ(probe(flat.path(), 1, 3), Verdict(Card{CardType::red}));
}

TEST(SourceProbe, LinksAreNotFollowedAndUnreadableRootsAreOther) {
  TempTree target;
  target.writeFile("A001.R3D", "x");
  TempTree tree;
  // Following either link would reach an R3D file and give a card, and taking the FIFO by its name
  // would give media.
  tree.makeSymlink("Reel", target.path());
  tree.makeSymlink("clip.R3D", target.at("A001.R3D"));
  tree.makeFifo("pipe.mov");
  EXPECT_EQ(probe(tree.path(), 4, 2000), Verdict(Other{}));
  EXPECT_EQ(probe(tree.at("missing"), 4, 2000), Verdict(Other{}));
}

TEST(SourceProbe, DetectsOnTheFilesSortedByPath) {
  // Listed level by level, z.mov comes before a/first.mov; sorted, a/first.mov is the first
  // movie, and its make decides.
  TempTree tree;
  testing::ClipOptions options;
  // These are real clips, unlike the one-byte files above, because the make is read from the
  // contents. The two makes differ, so choosing z.mov would not give the expected iPhone.
  options.durationSeconds = 0.1;
  options.make = "Canon";
  testing::makeClip(tree.at("z.mov"), options);
  options.make = "Apple";
  tree.makeFolder("a");
  testing::makeClip(tree.at("a/first.mov"), options);
  EXPECT_EQ(probe(tree.path(), 4, 2000), Verdict(Card{CardType::iPhone}));
}

}  // namespace
}  // namespace ardentwick::SourceProbe
