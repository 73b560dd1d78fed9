/*
 * Checks how day, card, camera and audio folders are named, where they sit under a project root,
 * and how the next day or card number is worked out from the names already on the drives. The path
 * tests use fixed strings and touch no disk. The LayoutOnDisk tests build folders in a temporary
 * tree and pass one or more roots, each playing the part of a drive. A day's name depends on local
 * time, so the time zone is pinned before an instant is turned into a day.
 */
#include "engine/project/layout.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::PinnedTimeZoneAndLocale;
using testing::TempTree;

Date at(const char* iso) { return dates::parseIso8601(iso).value(); }

// The name of the day folder numbered `index` for `date`'s local day, as dayFor names it.
std::string dayFolderName(std::int64_t index, Date date) {
  return Layout::DayFolder{index, dates::formatLocalDay(date)}.name();
}

TEST(Layout, NamesFolderAndFilePaths) {
  PinnedTimeZoneAndLocale zone("UTC");
  // The number is padded to at least two digits and never cut: 2 gives Day02, 100 gives Day100.
  // Card numbers follow the same rule.
  EXPECT_EQ(dayFolderName(2, at("2024-05-01T12:00:00Z")), "Day02_2024-05-01");
  EXPECT_EQ((Layout::DayFolder{100, "2024-05-01"}.name()), "Day100_2024-05-01");
  EXPECT_EQ((Layout::DayFolder{3, "2024-05-01"}.name()), "Day03_2024-05-01");
  EXPECT_EQ(Layout::cardFolderName(7), "Card07");
  EXPECT_EQ(Layout::cardFolderName(100), "Card100");
  EXPECT_EQ(Layout::cameraFolderName("A"), "A-Cam");
  EXPECT_EQ(Layout::audioFolderName("F8n"), "Audio-F8n");

  fs::path show = "/media/d/Show";
  EXPECT_EQ(Layout::capturedRoot(show, MediaKind::video), "/media/d/Show/01_Footage/01_Captured");
  EXPECT_EQ(Layout::capturedRoot(show, MediaKind::audio), "/media/d/Show/02_Audio/01_Captured");
  EXPECT_EQ(Layout::capturedRoot(show, MediaKind::photo), "/media/d/Show/03_GFX/02_Photos");
  EXPECT_EQ(Layout::proxiesRoot(show), "/media/d/Show/01_Footage/02_Proxies");
  EXPECT_EQ(Layout::reportsDir(show), "/media/d/Show/00_Docs/Offload Reports");
  EXPECT_EQ(Layout::stateFile(show), "/media/d/Show/00_Docs/.qova-offload/project.json");
}

TEST(Layout, DayFolderNameUsesTheLocalDate) {
  // Ten hours west of UTC: 03:00 UTC on the 2nd is still the evening of the 1st.
  PinnedTimeZoneAndLocale zone("XST10");
  // In a POSIX zone string a positive offset lies west of UTC. The second instant, 12:00 UTC, is
  // 02:00 local on the 2nd, so the date changes between the two calls.
  EXPECT_EQ(Layout::dayFor(at("2024-05-02T03:00:00Z"), {}, false).name(), "Day01_2024-05-01");
  EXPECT_EQ(Layout::dayFor(at("2024-05-02T12:00:00Z"), {}, false).name(), "Day01_2024-05-02");
}

TEST(Layout, ProjectRootIsFiveComponentsAboveTheStandardizedCardFolder) {
  // The five components dropped are Card01, A-Cam, the day, 01_Captured and 01_Footage. The
  // trailing slash must not count as one, and in the second path "." and "x/.." must be resolved
  // before counting, or the result would stop too deep.
  EXPECT_EQ(
      Layout::projectRoot("/media/D/Show/01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01/"),
      "/media/D/Show");
  EXPECT_EQ(Layout::projectRoot(
                "/media/D/Show/02_Audio/./01_Captured/Day01_2024-05-01/x/../Audio-F8n/Card02"),
            "/media/D/Show");
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty tree and UTC
// pinned.
class LayoutOnDisk : public ::testing::Test {
 protected:
  PinnedTimeZoneAndLocale m_zone{"UTC"};
  TempTree m_tree;

  fs::path root(const char* name) const { return m_tree.at(name); }
  // Here `root` is a name relative to the tree and hides the method root(), which gives the full
  // path that the Layout calls take.
  void day(const char* root, const char* media, const char* name) {
    m_tree.makeFolder(fs::path(root) / media / name);
  }
};

TEST_F(LayoutOnDisk, ExistingDaysMergesDrivesAndMediaFoldersAndSorts) {
  day("main", "01_Footage/01_Captured", "Day02_2024-05-02");
  day("main", "02_Audio/01_Captured", "Day01_2024-05-01");
  day("main", "03_GFX/02_Photos", "Day03_2024-05-02");
  day("backup", "01_Footage/01_Captured", "Day03_2024-05-01");
  day("backup", "01_Footage/01_Captured", "Day02_2024-05-02");   // same day on both drives
  day("backup", "01_Footage/01_Captured", "day004_2024-05-04");  // any letter case, any padding
  day("backup", "02_Audio/01_Captured", "DAY04_2024-05-04");
  m_tree.writeFile("backup/03_GFX/02_Photos/Day05_2024-05-05", "");  // files count too

  // Eight entries give six days: Day02 is on both drives, and day004 and DAY04 read as the same
  // number and date. The order is by number, then by date, so two different days numbered 3 both
  // stay, the earlier date first.
  std::vector<Layout::DayFolder> expected = {{1, "2024-05-01"}, {2, "2024-05-02"},
                                             {3, "2024-05-01"}, {3, "2024-05-02"},
                                             {4, "2024-05-04"}, {5, "2024-05-05"}};
  EXPECT_EQ(Layout::existingDays({root("main"), root("backup")}), expected);
}

TEST_F(LayoutOnDisk, ExistingDaysIgnoresNamesThatAreNotDays) {
  const char* names[] = {
      "Day1_2024-05-01",                 // one digit
      "Day01-2024-05-01",                // dash for underscore
      "Day01_2024-5-1",                  // short month and day
      "Day01_2024-05-01 copy",           // more text
      "Day01_2024-05-01\n",              // a trailing line break is more text too
      " Day01_2024-05-01",               // leading space
      "Day\xD9\xA0\xD9\xA1_2024-05-01",  // Arabic-Indic digits
      "Day01_\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-05-01",
      "Day99999999999999999999_2024-05-01",  // does not fit 64 bits
      "Dax01_2024-05-01",
      "Card01",
  };
  // All the names go into one folder, so the single check for an empty result covers every one of
  // them.
  for (const char* name : names) day("main", "01_Footage/01_Captured", name);
  EXPECT_TRUE(Layout::existingDays({root("main")}).empty());
}

TEST_F(LayoutOnDisk, DayForReusesTheDateOrMakesTheNextDay) {
  struct Case {
    const char* label;
    std::vector<const char*> onDisk;
    const char* date;
    bool usePreviousDay;
    Layout::DayFolder expected;
  };
  // The rules apply in this order: a day with the same date wins, the lowest number if there are
  // several; then, if the previous day is asked for, the highest number with its latest date;
  // otherwise the highest number plus one. With Day01 and Day02 on disk, 2024-05-03 gives day 3,
  // or day 2 of 2024-05-02 when the previous day is asked for. With nothing on disk both give day
  // 1.
  const Case cases[] = {
      {"nothing yet", {}, "2024-05-03T10:00:00Z", false, {1, "2024-05-03"}},
      {"nothing yet, previous asked", {}, "2024-05-03T10:00:00Z", true, {1, "2024-05-03"}},
      {"new day",
       {"Day01_2024-05-01", "Day02_2024-05-02"},
       "2024-05-03T10:00:00Z",
       false,
       {3, "2024-05-03"}},
      {"previous day",
       {"Day01_2024-05-01", "Day02_2024-05-02"},
       "2024-05-03T10:00:00Z",
       true,
       {2, "2024-05-02"}},
      {"day reused",
       {"Day01_2024-05-01", "Day02_2024-05-02"},
       "2024-05-01T23:00:00Z",
       false,
       {1, "2024-05-01"}},
      {"day reused before previous",
       {"Day01_2024-05-01", "Day02_2024-05-02"},
       "2024-05-01T10:00:00Z",
       true,
       {1, "2024-05-01"}},
      {"lowest index of the date",
       {"Day04_2024-05-01", "Day02_2024-05-01"},
       "2024-05-01T10:00:00Z",
       false,
       {2, "2024-05-01"}},
      {"previous is greatest date of highest index",
       {"Day03_2024-05-02", "Day03_2024-05-01"},
       "2024-05-09T10:00:00Z",
       true,
       {3, "2024-05-02"}},
      {"after two days of one index",
       {"Day03_2024-05-02", "Day03_2024-05-01"},
       "2024-05-09T10:00:00Z",
       false,
       {4, "2024-05-09"}},
      {"Day100 after Day99",
       {"Day99_2024-05-01"},
       "2024-05-02T10:00:00Z",
       false,
       {100, "2024-05-02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A tree of its own for each case: folders left by an earlier case would raise the number
    // found.
    TempTree tree;
    for (const char* name : c.onDisk) tree.makeFolder(fs::path("01_Footage/01_Captured") / name);
    Layout::DayFolder day = Layout::dayFor(at(c.date), {tree.path()}, c.usePreviousDay);
    EXPECT_EQ(day, c.expected);
  }
  EXPECT_EQ((Layout::DayFolder{100, "2024-05-02"}.name()), "Day100_2024-05-02");
}

TEST_F(LayoutOnDisk, DayForCountsAFileAsADay) {
  m_tree.writeFile("main/01_Footage/01_Captured/Day07_2024-05-01", "not a folder");
  EXPECT_EQ(Layout::dayFor(at("2024-05-02T10:00:00Z"), {root("main")}, false),
            (Layout::DayFolder{8, "2024-05-02"}));
}

TEST_F(LayoutOnDisk, DayForTakesTheLocalDate) {
  // Takes the place of the fixture's UTC. 03:00 UTC is 17:00 on the 1st in this zone, so Day01 is
  // reused; by the UTC date the answer would be a new day 2.
  PinnedTimeZoneAndLocale west("XST10");
  day("main", "01_Footage/01_Captured", "Day01_2024-05-01");
  EXPECT_EQ(Layout::dayFor(at("2024-05-02T03:00:00Z"), {root("main")}, false),
            (Layout::DayFolder{1, "2024-05-01"}));
}

TEST_F(LayoutOnDisk, NoDayNumberAfterTheLargest) {
  // This number is INT64_MAX. It can still be read, but adding one would overflow, so a new day is
  // refused. Asking for the previous day needs no new number and still succeeds.
  day("main", "01_Footage/01_Captured", "Day9223372036854775807_2024-05-01");
  EXPECT_THROW(Layout::dayFor(at("2024-05-02T10:00:00Z"), {root("main")}, false), NoNextNumber);
  EXPECT_EQ(Layout::dayFor(at("2024-05-02T10:00:00Z"), {root("main")}, true).index, INT64_MAX);
}

TEST_F(LayoutOnDisk, ACapturedMediaPathThatIsAFileThrows) {
  m_tree.writeFile("main/02_Audio/01_Captured", "a file where a folder belongs");
  // Caught by hand rather than with EXPECT_THROW so that the error's code and path can be checked
  // too. FAIL() is reached if nothing is thrown.
  try {
    Layout::dayFor(at("2024-05-02T10:00:00Z"), {root("main")}, false);
    FAIL() << "expected a listing failure";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), ENOTDIR);
    EXPECT_EQ(error.path(), root("main") / "02_Audio/01_Captured");
  }
  // An empty list here would hide the days on this drive and let the numbering start again at 1.
  EXPECT_THROW(Layout::existingDays({root("main")}), PosixError);
}

TEST_F(LayoutOnDisk, AMissingParentIsNotAFailure) {
  // "01_Footage" is a file, so nothing exists at the captured-media path below it.
  m_tree.writeFile("main/01_Footage", "");
  // On POSIX, opening a path below a plain file also gives ENOTDIR, so the error code alone cannot
  // tell this case from the one above. The day in the photo folder must still be found.
  day("main", "03_GFX/02_Photos", "Day02_2024-05-01");
  EXPECT_EQ(Layout::existingDays({root("main")}),
            (std::vector<Layout::DayFolder>{{2, "2024-05-01"}}));
}

TEST_F(LayoutOnDisk, NextCardNumberIsOneAboveTheHighestOnAnyDrive) {
  struct Case {
    const char* label;
    std::vector<const char*> first;
    std::vector<const char*> second;
    std::int64_t expected;
  };
  // The highest number on either drive counts, not the number of cards: 1, 2 and 5 give 6. One
  // digit is too few for a card name, so "Card1" is passed over. A number beyond 64 bits is passed
  // over as well, which leaves Card04 and gives 5. In the first case neither group folder exists,
  // and the answer is 1.
  const Case cases[] = {
      {"no group folders yet", {}, {}, 1},
      {"several drives", {"Card01", "Card02"}, {"Card05"}, 6},
      {"any letter case", {"card09", "CARD10"}, {}, 11},
      {"padding", {"Card007"}, {}, 8},
      {"Card100 after Card99", {"Card99"}, {}, 100},
      {"not cards", {"Card1", "Card01 copy", "Cards02", "Card\xD9\xA3\xD9\xA3", "A-Cam"}, {}, 1},
      {"too large to read", {"Card99999999999999999999", "Card04"}, {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    fs::path first = tree.at("main/A-Cam");
    fs::path second = tree.at("backup/A-Cam");
    for (const char* name : c.first) tree.makeFolder(first / name);
    for (const char* name : c.second) tree.writeFile(second / name, "");  // files count too
    EXPECT_EQ(Layout::nextCardNumber({first, second}), c.expected);
  }
}

TEST_F(LayoutOnDisk, NextCardNumberFailures) {
  m_tree.writeFile("main/A-Cam", "a file where the group folder belongs");
  // The first folder does not exist, which is no error by itself; the second is a file, and that
  // throws.
  EXPECT_THROW(Layout::nextCardNumber({root("backup/A-Cam"), root("main/A-Cam")}), PosixError);

  // Unlike the 20-digit name in the table above, INT64_MAX can be read, so it counts as the
  // highest card and leaves no number to follow it.
  m_tree.makeFolder("full/A-Cam/Card9223372036854775807");
  EXPECT_THROW(Layout::nextCardNumber({root("full/A-Cam")}), NoNextNumber);
}

}  // namespace
}  // namespace ardentwick
