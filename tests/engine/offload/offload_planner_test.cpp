/*
 * Checks how day, group and card folder are chosen for a new copy from what already lies on the
 * drives. The fixture builds two project roots in a temporary tree, one with two cards for the
 * date and one without that day, and pins the time zone so the instant maps to a known date. Tests
 * then change the folders or the reserved set and call plan(), which gives one destination per
 * root, all under the same card number. replan() starts from an earlier plan, keeps its day, group
 * and kind, and picks the number again.
 */
#include "engine/offload/offload_planner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::PinnedTimeZoneAndLocale;
using testing::TempTree;

// This is the only day folder the fixture creates, so a plan for its date must read the 3 from the
// disk; counting from nothing would give day 1.
constexpr const char* kDay3 = "01_Footage/01_Captured/Day03_2024-05-01";

class OffloadPlannerTest : public ::testing::Test {
 protected:
  // With cards 1 and 2 on main only, Card03 is the plain answer. A planner that looked at backup
  // alone would say Card01.
  OffloadPlannerTest() {
    m_tree.makeFolder(fs::path("main/Show") / kDay3 / "A-Cam/Card01");
    m_tree.makeFolder(fs::path("main/Show") / kDay3 / "A-Cam/Card02");
    m_tree.makeFolder("backup/Show/01_Footage/01_Captured");
  }

  // Main comes first, and the expected destinations below follow this order.
  std::vector<fs::path> roots() const { return {main(), backup()}; }
  fs::path main() const { return m_tree.at("main/Show"); }
  fs::path backup() const { return m_tree.at("backup/Show"); }

  CardPlan planVideo(const std::set<fs::path>& reserved = {}) {
    return OffloadPlanner::plan(roots(), MediaKind::video, "A", std::nullopt, m_today, false,
                                reserved);
  }

  // Members are set up in the order they are declared, so the zone is in place before the others.
  // It decides the calendar day: 15:00 UTC is 2024-05-01 here, but would already be 2024-05-02 ten
  // hours further east.
  PinnedTimeZoneAndLocale m_zone{"UTC"};
  TempTree m_tree;
  Date m_today = dates::parseIso8601("2024-05-01T15:00:00Z").value();
};

TEST_F(OffloadPlannerTest, VideoHalfTakesTheNextCardOnEveryDrive) {
  CardPlan plan = planVideo();
  EXPECT_EQ(plan, CardPlan({3, "2024-05-01"}, "A-Cam", "Card03",
                           {main() / kDay3 / "A-Cam/Card03", backup() / kDay3 / "A-Cam/Card03"},
                           MediaKind::video));
  // Planning creates nothing.
  EXPECT_FALSE(fs::exists(backup() / kDay3));
  EXPECT_FALSE(fs::exists(main() / kDay3 / "A-Cam/Card03"));
}

// Card03 is free on both disks, so the reserved set alone moves the number. Card03 on main and
// Card04 on backup give Card05 for both, because one number has to be free on every drive.
TEST_F(OffloadPlannerTest, ReservedFoldersRaiseTheNumberOnEveryDrive) {
  struct Case {
    const char* label;
    std::vector<fs::path> reserved;
    const char* expected;
  };
  fs::path mainGroup = main() / kDay3 / "A-Cam";
  fs::path backupGroup = backup() / kDay3 / "A-Cam";
  // Only the spelling differs from mainGroup; no such folder is created, so the match has to
  // ignore letter case in every part of the path.
  fs::path mainGroupOtherCase = main() / "01_footage/01_CAPTURED/day03_2024-05-01/a-cam";
  const Case cases[] = {
      {"nothing reserved", {}, "Card03"},
      {"reserved on the backup only", {backupGroup / "Card03"}, "Card04"},
      {"reserved in other letter case", {mainGroupOtherCase / "card03"}, "Card04"},
      {"reserved with dots and a trailing slash", {mainGroup / "x/../Card03/"}, "Card04"},
      {"reserved on different drives", {mainGroup / "Card03", backupGroup / "Card04"}, "Card05"},
      {"a gap stays usable", {mainGroup / "Card04"}, "Card03"},
      {"another group's folder", {main() / kDay3 / "B-Cam/Card03"}, "Card03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CardPlan plan = planVideo(std::set<fs::path>(c.reserved.begin(), c.reserved.end()));
    EXPECT_EQ(plan.cardFolderName, c.expected);
    EXPECT_EQ(plan.destinations,
              (std::vector<fs::path>{mainGroup / c.expected, backupGroup / c.expected}));
  }
}

// Folders on disk count by the highest number, while a reserved Card04 above still left Card03
// usable. CARD05 on backup gives Card06 although 3 and 4 are free, and its upper-case name is
// recognised too.
TEST_F(OffloadPlannerTest, HighestCardOnAnyDriveCounts) {
  m_tree.makeFolder(backup() / kDay3 / "A-Cam/CARD05");
  EXPECT_EQ(planVideo().cardFolderName, "Card06");
}

// Audio takes its group from the tag and ignores the letter, with Audio-Other when there is no
// tag. Video and photo take it from the letter and ignore the tag.
TEST_F(OffloadPlannerTest, GroupFolderByKind) {
  struct Case {
    const char* label;
    MediaKind kind;
    std::optional<std::string> letter;
    std::optional<std::string> tag;
    const char* group;
    const char* captured;
  };
  const Case cases[] = {
      {"audio with a tag", MediaKind::audio, "A", "F8n", "Audio-F8n", "02_Audio/01_Captured"},
      {"audio without a tag", MediaKind::audio, std::nullopt, std::nullopt, "Audio-Other",
       "02_Audio/01_Captured"},
      {"photo", MediaKind::photo, "B", "F8n", "B-Cam", "03_GFX/02_Photos"},
      {"video ignores the tag", MediaKind::video, "C", "DJI", "C-Cam", "01_Footage/01_Captured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // None of these groups exists on main yet, so each numbering starts at Card01, even where the
    // day folder is already there.
    CardPlan plan = OffloadPlanner::plan({main()}, c.kind, c.letter, c.tag, m_today, false, {});
    EXPECT_EQ(plan.groupFolderName, c.group);
    EXPECT_EQ(plan.kind, c.kind);
    // Day 3 exists under the footage folder and is the day of this date for every kind.
    EXPECT_EQ(plan.destinations, (std::vector<fs::path>{main() / c.captured / "Day03_2024-05-01" /
                                                        c.group / "Card01"}));
  }
}

// With no folders to list, day and card number both start at 1. The empty destination list is
// returned, not raised as an error, so the caller has to handle it.
TEST_F(OffloadPlannerTest, NoRootsGiveNoDestinationsAndCardOne) {
  CardPlan plan = OffloadPlanner::plan({}, MediaKind::video, "A", std::nullopt, m_today, true, {});
  EXPECT_EQ(plan.day, (Layout::DayFolder{1, "2024-05-01"}));
  EXPECT_EQ(plan.cardFolderName, "Card01");
  EXPECT_TRUE(plan.destinations.empty());
}

TEST_F(OffloadPlannerTest, RefusesAGroupThatIsNotOneSafeFolderName) {
  struct Case {
    const char* label;
    MediaKind kind;
    std::optional<std::string> letter;
    std::optional<std::string> tag;
    PlanError::Kind expected;
  };
  // The NUL case passes its length of 3, since a std::string made from the bare literal would end
  // at the NUL and hold just the A.
  const Case cases[] = {
      {"letter climbing out", MediaKind::video, "../../../x", std::nullopt,
       PlanError::Kind::unsafeGroupName},
      {"letter with a slash", MediaKind::photo, "A/B", std::nullopt,
       PlanError::Kind::unsafeGroupName},
      {"letter with a NUL", MediaKind::video, std::string("A\0B", 3), std::nullopt,
       PlanError::Kind::unsafeGroupName},
      {"tag with a slash", MediaKind::audio, std::nullopt, "x/..",
       PlanError::Kind::unsafeGroupName},
      {"video without a letter", MediaKind::video, std::nullopt, "F8n",
       PlanError::Kind::missingCameraLetter},
      {"photo without a letter", MediaKind::photo, std::nullopt, std::nullopt,
       PlanError::Kind::missingCameraLetter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      OffloadPlanner::plan(roots(), c.kind, c.letter, c.tag, m_today, false, {});
      // Reached only when plan() returned normally. It records the failure and lets the loop go on
      // to the next case.
      ADD_FAILURE() << "expected a planning error";
    } catch (const PlanError& error) {
      EXPECT_EQ(error.kind(), c.expected);
      EXPECT_NE(std::string(error.what()), "");
    }
  }
  // The finished name is what counts: two dots as a letter become ..-Cam, an ordinary folder name
  // that doesn't lead to the parent.
  EXPECT_EQ(OffloadPlanner::plan(roots(), MediaKind::video, "..", std::nullopt, m_today, false, {})
                .groupFolderName,
            "..-Cam");
}

// An unreadable group must not pass for an empty one, or the number would be chosen from main
// alone and could collide on backup.
TEST_F(OffloadPlannerTest, ListingFailuresReachTheCaller) {
  m_tree.writeFile(backup() / kDay3 / "A-Cam", "a file where the group folder belongs");
  EXPECT_THROW(planVideo(), PosixError);
}

TEST_F(OffloadPlannerTest, ReplanKeepsDayGroupAndKindAndTakesAFreeNumber) {
  CardPlan first = planVideo();
  // The folder made next has to be the one the first plan chose, otherwise the replan below would
  // prove nothing.
  ASSERT_EQ(first.cardFolderName, "Card03");
  m_tree.makeFolder(backup() / kDay3 / "A-Cam/Card03");  // someone took it meanwhile

  CardPlan second = OffloadPlanner::replan(first, {});
  EXPECT_EQ(second.day, first.day);
  EXPECT_EQ(second.groupFolderName, "A-Cam");
  EXPECT_EQ(second.kind, MediaKind::video);
  EXPECT_EQ(second.cardFolderName, "Card04");
  EXPECT_EQ(second.destinations, (std::vector<fs::path>{main() / kDay3 / "A-Cam/Card04",
                                                        backup() / kDay3 / "A-Cam/Card04"}));

  // This starts from the first plan again, not the second: Card03 is now on the disk and Card04 is
  // reserved, which leaves Card05.
  CardPlan third = OffloadPlanner::replan(first, {main() / kDay3 / "A-Cam/Card04"});
  EXPECT_EQ(third.cardFolderName, "Card05");
}

}  // namespace
}  // namespace ardentwick
