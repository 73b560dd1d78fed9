/*
 * Checks how finished reports are found in a project and presented: the short label made from a
 * file name, the identity of an entry, the sort order and the folder listing. The label and
 * sorting tests work on made-up paths and touch no disk. The listing tests create real files,
 * since the outcome depends on file types and on the times the file system keeps. One of them uses
 * a mounted FAT drive to check that modification times take the place of creation times.
 */
#include "engine/reports/report_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/project/layout.h"
#include "tests/engine/reports/report_fixtures.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::at;

// Keeps the order of the entries, so the sorting test can compare positions and not just contents.
std::vector<std::string> namesOf(const std::vector<ReportEntry>& entries) {
  std::vector<std::string> names;
  for (const ReportEntry& entry : entries) names.push_back(entry.url.filename());
  return names;
}

TEST(ReportList, CardLabel_ShortensCardReportNamesOnly) {
  struct Case {
    const char* fileName;
    const char* label;
  };
  // A name is shortened when day and card have at least two digits and the capitals match; the
  // date and a number such as (2) are dropped. Day100 is accepted while Day1 and Card1 are not.
  // Any name that does not fit loses just its extension, so "Card02 (x)" keeps its bracket.
  const Case cases[] = {
      {"Day03_2024-05-01_A-Cam_Card02.pdf", "Day03, A-Cam, Card02"},
      {"Day03_2024-05-01_A-Cam_Card02 (2).pdf", "Day03, A-Cam, Card02"},
      {"Day03_2024-05-01_A-Cam_Card02_Photos.pdf", "Day03, A-Cam, Card02, photos"},
      {"Day03_2024-05-01_A-Cam_Card02_Photos (2).pdf", "Day03, A-Cam, Card02, photos"},
      {"Day01_2024-05-01_Audio-Other_Card01.pdf", "Day01, Audio-Other, Card01"},
      {"Day100_2024-05-01_B-Cam_Card123.pdf", "Day100, B-Cam, Card123"},
      // The group takes as much as it can.
      {"Day02_2024-05-01_My_Group_Card05.pdf", "Day02, My_Group, Card05"},
      {"Day1_2024-05-01_A-Cam_Card02.pdf", "Day1_2024-05-01_A-Cam_Card02"},
      {"Day03_2024-05-01_A-Cam_Card1.pdf", "Day03_2024-05-01_A-Cam_Card1"},
      {"day03_2024-05-01_A-Cam_Card02.pdf", "day03_2024-05-01_A-Cam_Card02"},
      {"Day03_2024-05-01_A-Cam_Card02 (x).pdf", "Day03_2024-05-01_A-Cam_Card02 (x)"},
      {"Day03_2024-05-01_A-Cam_Card02.mhl", "Day03, A-Cam, Card02"},
      {"Sync Report Day03.pdf", "Sync Report Day03"},
      {"Report.PDF", "Report"},
      {"no extension", "no extension"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReportList::cardLabel(c.fileName), c.label) << c.fileName;
  }
  ReportEntry entry{"/d/00_Docs/Offload Reports/Day03_2024-05-01_A-Cam_Card02.pdf", Date{}, 0};
  EXPECT_EQ(entry.card(), "Day03, A-Cam, Card02");
  // The path itself is the identity, so two entries with the same label but different folders or
  // numbers stay distinct.
  EXPECT_EQ(entry.id(), entry.url);
}

TEST(ReportList, Entry_EqualityAndHashUseAllFields) {
  const ReportEntry entry{"/r/a.pdf", at("2024-05-01T10:00:00Z"), 5};
  std::unordered_set<ReportEntry> set{entry};
  EXPECT_EQ(set.count(entry), 1u);
  // Each variant differs from the entry in one field: the path, the date by one second, or the
  // size by one byte.
  for (const ReportEntry& other : {ReportEntry{"/r/b.pdf", entry.date, 5},
                                   ReportEntry{"/r/a.pdf", at("2024-05-01T10:00:01Z"), 5},
                                   ReportEntry{"/r/a.pdf", entry.date, 6}}) {
    EXPECT_NE(other, entry);
    EXPECT_EQ(set.count(other), 0u);
  }
}

TEST(ReportList, Sorted_NewestFirstThenNamesDescendingByValue) {
  const Date day1 = at("2024-05-01T10:00:00Z");
  const Date day2 = at("2024-05-02T10:00:00Z");
  // The names are picked so that plain byte order would fail. By bytes (2) comes after (10), as
  // '2' is greater than '1', and "apple" after "Banana", as lower case follows upper case. The
  // input also has older entries ahead of newer ones.
  std::vector<ReportEntry> entries = {
      {"/r/undated.pdf", dates::distantPast(), 0},
      {"/r/Day01_2024-05-01_A-Cam_Card02 (2).pdf", day1, 0},
      {"/r/older.pdf", day1 - std::chrono::hours(1), 0},
      {"/r/Day01_2024-05-01_A-Cam_Card02 (10).pdf", day1, 0},
      {"/r/newest.pdf", day2, 0},
      {"/r/apple.pdf", day1, 0},
      {"/r/Banana.pdf", day1, 0},
      {"/r/same.pdf", day1, 1},
      {"/r/SAME.pdf", day1, 2},
  };
  EXPECT_EQ(namesOf(ReportList::sorted(entries)),
            (std::vector<std::string>{
                "newest.pdf",
                // Equal dates: names descending, case ignored, digit runs by value; names that
                // differ only in case keep their order.
                "same.pdf",
                "SAME.pdf",
                "Day01_2024-05-01_A-Cam_Card02 (10).pdf",
                "Day01_2024-05-01_A-Cam_Card02 (2).pdf",
                "Banana.pdf",
                "apple.pdf",
                "older.pdf",
                "undated.pdf",
            }));
}

TEST(ReportList, List_MissingOrEmptyFolderGivesNothing) {
  testing::TempTree tree;
  // At this point not even the project folder exists, and the listing must give an empty result
  // instead of an error.
  EXPECT_TRUE(ReportList::list(tree.at("Show")).empty());
  tree.makeFolder(Layout::reportsDir(tree.at("Show")));
  EXPECT_TRUE(ReportList::list(tree.at("Show")).empty());
}

TEST(ReportList, List_OnlyVisibleRegularPdfFilesDatedByCreation) {
  testing::TempTree tree;
  fs::path folder = tree.makeFolder(Layout::reportsDir(tree.at("Show")));
  fs::path report = tree.writeFile(folder / "Day03_2024-05-01_A-Cam_Card02.pdf", "12345");
  // The upper case extension counts as a PDF, so this file belongs in the result together with the
  // card report.
  tree.writeFile(folder / "Report.PDF", "1");
  // From here on each entry breaks one rule or more: a different extension, a leading dot, a
  // folder, a link. The temporary name has both a leading dot and another ending.
  tree.writeFile(folder / "Day03_2024-05-01_A-Cam_Card02.mhl", "hash list");
  tree.writeFile(folder / ".hidden.pdf", "hidden");
  tree.writeFile(folder / ".Day03_2024-05-01_A-Cam_Card02.pdf.123-0-1.tmp", "half written");
  tree.makeFolder(folder / "folder.pdf");
  // The target is a report that is listed itself, so following the link would show the same file
  // twice.
  tree.makeSymlink(folder / "link.pdf", report);
  // A modification date far from the creation date shows which one the list uses.
  tree.setModified(report, at("2001-02-03T04:05:06Z"));

  std::vector<ReportEntry> entries = ReportList::list(tree.at("Show"));

  ASSERT_EQ(entries.size(), 2u);
  std::vector<std::string> names = namesOf(entries);
  // The order depends on how far apart the two files were created, which this test does not
  // control, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Day03_2024-05-01_A-Cam_Card02.pdf", "Report.PDF"}));
  for (const ReportEntry& entry : entries) {
    struct statx info {};
    // Asks through statx because the older stat structure has no creation time.
    ASSERT_EQ(::statx(AT_FDCWD, entry.url.c_str(), 0, STATX_BTIME | STATX_SIZE, &info), 0);
    // The mask tells which fields were filled in. Without this bit the creation time below would
    // mean nothing, so the temporary folder has to lie on a file system that records it.
    ASSERT_TRUE(info.stx_mask & STATX_BTIME) << "this file system keeps creation times";
    EXPECT_EQ(entry.date, dates::fromTimespec({static_cast<time_t>(info.stx_btime.tv_sec),
                                               static_cast<long>(info.stx_btime.tv_nsec)}));
    EXPECT_EQ(entry.size, static_cast<std::int64_t>(info.stx_size));
  }
  // Picked by path, since either entry may come first.
  const ReportEntry& card = entries[0].url == report ? entries[0] : entries[1];
  EXPECT_EQ(card.size, 5);
  EXPECT_EQ(card.card(), "Day03, A-Cam, Card02");
}

TEST(ReportList, List_WithoutCreationTimesUsesModificationTimes) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::fat);
  testing::Mounts mounts;
  testing::Mount drive = mounts.mountFat(8);
  fs::path root = drive.path() / "Show";
  fs::path folder = Layout::reportsDir(root);
  fs::create_directories(folder);
  // Serves here for its helpers that write and date files; the files themselves lie on the mounted
  // drive.
  testing::TempTree tree;
  // FAT keeps times to two seconds.
  tree.writeFile(folder / "older.pdf", "a");
  // The seconds are even, so the date survives the rounding and can be compared exactly below.
  tree.setModified(folder / "older.pdf", at("2023-01-01T10:00:00Z"));
  tree.writeFile(folder / "newer.pdf", "b");
  tree.setModified(folder / "newer.pdf", at("2024-01-01T10:00:00Z"));

  std::vector<ReportEntry> entries = ReportList::list(root);

  ASSERT_EQ(entries.size(), 2u);
  // Both dates lie in the past and were set by hand, so matching them shows that the list read the
  // modification times and sorted by them, newest first.
  EXPECT_EQ(entries[0].url, folder / "newer.pdf");
  EXPECT_EQ(entries[0].date, at("2024-01-01T10:00:00Z"));
  EXPECT_EQ(entries[1].url, folder / "older.pdf");
  EXPECT_EQ(entries[1].date, at("2023-01-01T10:00:00Z"));
}

}  // namespace
}  // namespace ardentwick
