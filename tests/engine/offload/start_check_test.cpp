/*
 * Checks the decision made before a copy starts, from the bytes required, the free space of each
 * drive and whether a single drive was confirmed. The questions are asked in a fixed order: no
 * destinations, too little space, a single drive, and otherwise ready. A table covers that order
 * with made-up drives, and a second test groups real folders on mounted file systems into drives
 * and feeds them to the same decision.
 */
#include "engine/offload/start_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/mounts.h"

namespace ardentwick {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of StartCheck and outside the unnamed one below.
void PrintTo(const StartCheck& check, std::ostream* out) {
  std::visit(
      [&](const auto& answer) {
        using Answer = std::decay_t<decltype(answer)>;
        // The last branch takes whatever alternative the others leave, so a new answer needs a
        // branch of its own to be printed under its own name.
        if constexpr (std::is_same_v<Answer, StartCheck::InsufficientSpace>) {
          *out << "insufficientSpace(";
          for (const Shortfall& shortfall : answer.shortfalls) *out << shortfall.message() << "; ";
          *out << ")";
        } else if constexpr (std::is_same_v<Answer, StartCheck::Ready>) {
          *out << "ready";
        } else if constexpr (std::is_same_v<Answer, StartCheck::NoDestinations>) {
          *out << "noDestinations";
        } else {
          *out << "confirmSingleDrive";
        }
      },
      check.value);
}

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRoom = 10'000'000'000;
constexpr std::int64_t kGigabyte = 1'000'000'000;

TEST(StartCheck, AnswersTheFirstQuestionThatApplies) {
  struct Case {
    const char* name;
    std::int64_t required;
    std::vector<DestinationSpace> destinations;
    bool confirmed;
    StartCheck answer;
  };
  // One byte less than one copy of a gigabyte needs with the headroom, so the expected shortfall
  // is exactly 1.
  const std::int64_t tight = kGigabyte + SpaceCheck::kHeadroom - 1;
  // The rows overlap on purpose to fix the order: a short drive is reported before the single
  // drive question, and confirming does not help when there are no drives. In the last row two
  // roots need 2,000,000,000 bytes plus headroom and the drive has 1,000,000,000 plus headroom, so
  // it is short by 1,000,000,000. The headroom is counted once per drive, not once per root.
  const Case cases[] = {
      {"no drives and nothing to copy", 0, {}, true, StartCheck::NoDestinations{}},
      {"no drives and something to copy", kGigabyte, {}, false, StartCheck::NoDestinations{}},
      {"one drive short of space, not confirmed",
       kGigabyte,
       {{"Shuttle", tight}},
       false,
       StartCheck::InsufficientSpace{{{"Shuttle", 1}}}},
      {"one drive with room, confirmed",
       kGigabyte,
       {{"Shuttle", kRoom}},
       true,
       StartCheck::Ready{}},
      {"one drive with room, not confirmed",
       kGigabyte,
       {{"Shuttle", kRoom}},
       false,
       StartCheck::ConfirmSingleDrive{}},
      {"two drives with room, not confirmed",
       kGigabyte,
       {{"Main", kRoom}, {"Backup", kRoom}},
       false,
       StartCheck::Ready{}},
      {"two drives with room, confirmed",
       kGigabyte,
       {{"Main", kRoom}, {"Backup", kRoom}},
       true,
       StartCheck::Ready{}},
      {"two drives, the second short",
       kGigabyte,
       {{"Main", kRoom}, {"Backup", tight}},
       true,
       StartCheck::InsufficientSpace{{{"Backup", 1}}}},
      {"two roots on one drive are still one drive",
       kGigabyte,
       {{"Shuttle", kRoom, 2}},
       false,
       StartCheck::ConfirmSingleDrive{}},
      {"two roots on one drive, confirmed",
       kGigabyte,
       {{"Shuttle", kRoom, 2}},
       true,
       StartCheck::Ready{}},
      {"two roots on one drive with room for one",
       kGigabyte,
       {{"Shuttle", kGigabyte + SpaceCheck::kHeadroom, 2}},
       false,
       StartCheck::InsufficientSpace{{{"Shuttle", kGigabyte}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartCheck::evaluate(c.required, c.destinations, c.confirmed), c.answer) << c.name;
  }
}

// Two project roots on one disk are two copies that one failing disk loses together.
TEST(StartCheck, TwoRootsOnOneDrive_AskTheSingleDriveQuestion) {
  ARDENTWICK_REQUIRE_MOUNT(testing::MountKind::tmpfs);
  testing::Mounts mounts;
  // Roomy enough for the headroom; a tmpfs takes no memory until written.
  testing::Mount shuttle = mounts.mountTmpfs(std::uint64_t{4} << 30);
  // The value is widened before the shift because 4 << 30 is 4,294,967,296, too large for a 32-bit
  // int. A mount of its own makes this a second drive.
  testing::Mount backup = mounts.mountTmpfs(std::uint64_t{4} << 30);
  const fs::path main = shuttle.path() / "Show";
  const fs::path second = shuttle.path() / "Show Copy";
  const fs::path other = backup.path() / "Show";
  // The roots must exist before they are asked for their space, since a missing one is dropped
  // from the list.
  for (const fs::path& root : {main, second, other}) fs::create_directory(root);

  std::vector<DestinationSpace> oneDrive =
      SpaceCheck::destinations({{main, "Shuttle"}, {second, "Shuttle copy"}});
  // Both roots lie on one file system, so they become one entry that keeps the first root's name
  // and counts two roots. Its free space is that of the drive, not the sum over the roots.
  ASSERT_EQ(oneDrive.size(), 1u);
  EXPECT_EQ(oneDrive[0].name, "Shuttle");
  EXPECT_EQ(oneDrive[0].rootCount, 2);
  EXPECT_EQ(oneDrive[0].available, SpaceCheck::available(main));
  EXPECT_EQ(StartCheck::evaluate(kGigabyte, oneDrive, false), StartCheck::ConfirmSingleDrive{});
  EXPECT_EQ(StartCheck::evaluate(kGigabyte, oneDrive, true), StartCheck::Ready{});

  // A root that is gone is no drive to copy to.
  std::vector<DestinationSpace> twoDrives =
      SpaceCheck::destinations({{main, "Shuttle"},
                                {backup.path() / "Gone", "Gone"},
                                {other, "Backup"},
                                {second, "Shuttle"}});
  // Four roots give two drives: Gone is dropped, and the last root joins the first entry although
  // others stand between them. Drives keep the order in which they first appear.
  ASSERT_EQ(twoDrives.size(), 2u);
  EXPECT_EQ(twoDrives[0].name, "Shuttle");
  EXPECT_EQ(twoDrives[0].rootCount, 2);
  EXPECT_EQ(twoDrives[1].name, "Backup");
  EXPECT_EQ(twoDrives[1].rootCount, 1);
  // Two separate drives remain, so no confirmation is asked for, even though one of them holds two
  // of the copies.
  EXPECT_EQ(StartCheck::evaluate(kGigabyte, twoDrives, false), StartCheck::Ready{});
}

}  // namespace
}  // namespace ardentwick
