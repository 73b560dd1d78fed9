/*
 * Checks the arithmetic that decides whether an offload fits on its destinations. Free bytes are
 * read per volume, project roots that share a device are merged into one drive, and each drive's
 * need is then compared with what it has free. The need is the required bytes once per root, less
 * what the drive already holds, plus a fixed headroom; sums too large for a signed 64-bit number
 * stop at its maximum. Fake file calls supply the devices and block counts for most tests, and a
 * small tmpfs mount shows the same rules on a real volume.
 */
#include "engine/copy/space_check.h"

#include "engine/platform/error.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

using testing::MountKind;

// The largest byte count, at which the checked sums and products stop instead of wrapping around.
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

// A volume whose free space the test decides.
class VolumeSpaceCalls : public FileCalls {
 public:
  VolumeSpaceCalls(fsblkcnt_t available, fsblkcnt_t free, unsigned long fragment)
      : m_available(available), m_free(free), m_fragment(fragment) {}

  int statvfs(const std::string& path, struct statvfs* result) override {
    m_lastPath = path;
    *result = {};
    // The block size differs from the fragment size on purpose in some tests. statvfs counts its
    // blocks in units of f_frsize, so multiplying by f_bsize would give a wrong total there.
    result->f_bsize = 4096;
    result->f_frsize = m_fragment;
    // f_bavail leaves out the blocks reserved for privileged users, while f_bfree includes them.
    // Separate values show which one the code reads.
    result->f_bavail = m_available;
    result->f_bfree = m_free;
    return 0;
  }

  // Public so that a test can check which path was asked about.
  std::string m_lastPath;

 private:
  fsblkcnt_t m_available;
  fsblkcnt_t m_free;
  unsigned long m_fragment;
};

TEST(SpaceCheck, Shortfalls) {
  const std::int64_t headroom = SpaceCheck::kHeadroom;
  struct Case {
    const char* name;
    std::int64_t required;
    std::vector<DestinationSpace> destinations;
    std::vector<Shortfall> shortfalls;
  };
  // A destination is its name, free bytes, number of roots and bytes already held; the last two
  // may be left out and then mean one root and nothing held. Two roots of 1000 bytes with 1500 +
  // headroom free need 2000 + headroom, so 500 are missing. With kMost / 2 + 1 bytes for two
  // roots, the need is one more than kMost, and the shortfall is given as kMost however much is
  // free. Free bytes of -1 count as 0; subtracting them from a need of kMost would overflow.
  const Case cases[] = {
      {"exactly enough", 1000, {{"Main", 1000 + headroom}}, {}},
      {"one byte less", 1000, {{"Main", 999 + headroom}}, {{"Main", 1}}},
      {"nothing to copy still keeps the headroom",
       0,
       {{"Full", 0}, {"Roomy", headroom}, {"Tight", headroom - 5}},
       {{"Full", headroom}, {"Tight", 5}}},
      {"no destinations", 1000, {}, {}},
      {"order of the destinations",
       10,
       {{"Zeta", 0}, {"Alpha", 0}},
       {{"Zeta", 10 + headroom}, {"Alpha", 10 + headroom}}},
      {"two roots on one drive need two copies",
       1000,
       {{"Shuttle", 1500 + headroom, 2}},
       {{"Shuttle", 500}}},
      {"two roots on a drive with room for both", 1000, {{"Shuttle", 2000 + headroom, 2}}, {}},
      {"three roots", 1000, {{"Shuttle", 0, 3}}, {{"Shuttle", 3000 + headroom}}},
      {"a root count below 1 counts one root",
       1000,
       {{"Shuttle", 0, 0}},
       {{"Shuttle", 1000 + headroom}}},
      {"a need too large to count", kMost / 2 + 1, {{"Huge", kMost, 2}}, {{"Huge", kMost}}},
      {"the headroom on top of everything", kMost, {{"Huge", kMost}}, {{"Huge", kMost}}},
      {"no free bytes reported below 0", kMost - headroom, {{"Odd", -1}}, {{"Odd", kMost}}},
      // A resumed card: the drive holds 380 of the 1000 bytes already and needs room for the
      // rest; a drive that holds none needs room for all.
      {"what a drive holds already needs no room",
       1000,
       {{"Main", 620 + headroom, 1, 380}, {"Backup", 620 + headroom}},
       {{"Backup", 380}}},
      {"held bytes of two roots on one drive", 1000, {{"Shuttle", 1200 + headroom, 2, 800}}, {}},
      {"held bytes never count for more than the offload", 1000, {{"Main", headroom, 1, 5000}}, {}},
      {"negative held bytes count nothing", 1000, {{"Main", 1000 + headroom, 1, -7}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpaceCheck::shortfalls(c.required, c.destinations), c.shortfalls) << c.name;
  }
  // The rows above are built from the constant and would follow any change to it; only this line
  // holds its value in place.
  EXPECT_EQ(SpaceCheck::kHeadroom, 512000000);
}

// Either capacity may be unknown. The larger known one counts, and with neither known the answer
// is 0, not an error.
TEST(SpaceCheck, FreeIsTheLargerCapacity) {
  EXPECT_EQ(SpaceCheck::free(std::nullopt, 5), 5);
  EXPECT_EQ(SpaceCheck::free(7, 5), 7);
  EXPECT_EQ(SpaceCheck::free(3, 5), 5);
  EXPECT_EQ(SpaceCheck::free(std::nullopt, std::nullopt), 0);
}

TEST(SpaceCheck, ShortfallMessage) {
  // Sizes are in decimal units, with 1 GB as 1,000,000,000 bytes, and a single byte takes the
  // singular.
  EXPECT_EQ((Shortfall{"Backup", 1'500'000'000}.message()), "Backup needs 1.5 GB more");
  EXPECT_EQ((Shortfall{"Shuttle", 1}.message()), "Shuttle needs 1 byte more");
}

TEST(SpaceCheck, Available_CountsBlocksAnUnprivilegedWriterMayUse) {
  // 1000 available blocks of 4096 bytes make 4,096,000. Counting the 5000 free blocks would give
  // 20,480,000.
  VolumeSpaceCalls calls(/*available=*/1000, /*free=*/5000, /*fragment=*/4096);
  EXPECT_EQ(SpaceCheck::available("/media/shuttle/Project", calls), 4096000);
  EXPECT_EQ(calls.m_lastPath, "/media/shuttle/Project");

  VolumeSpaceCalls huge(std::numeric_limits<fsblkcnt_t>::max() / 2, 0, 4096);
  EXPECT_EQ(SpaceCheck::available("/media/huge", huge), kMost);
  // 2^62 blocks of 2 bytes are 2^63 bytes, exactly one more than kMost: the smallest overflow,
  // which must already be capped.
  VolumeSpaceCalls justAbove(std::uint64_t(kMost) / 2 + 1, 0, 2);
  EXPECT_EQ(SpaceCheck::available("/media/huge", justAbove), kMost);
}

TEST(SpaceCheck, Available_ThrowsWhenTheVolumeCannotBeAsked) {
  FaultInjectingFileCalls calls;
  calls.add({FaultInjectingFileCalls::Operation::statvfs, "", EIO});
  testing::TempTree tree;
  try {
    SpaceCheck::available(tree.path(), calls);
    FAIL() << "expected a PosixError";
  } catch (const PosixError& error) {
    // The error has to carry the code as a positive errno, the call that failed and the path asked
    // about.
    EXPECT_EQ(error.code(), EIO);
    EXPECT_EQ(error.call(), "statvfs");
    EXPECT_EQ(error.path(), tree.path());
  }
  // The same holds with the real calls: a path that does not exist throws and is not taken for a
  // full volume.
  EXPECT_THROW(SpaceCheck::available(tree.at("missing/folder")), PosixError);
}

// Roots on drives the test decides: each root's device and free bytes; a root missing from
// the table is not there, and a drive without free bytes cannot tell them.
class DriveCalls : public FileCalls {
 public:
  struct Drive {
    dev_t device;
    std::optional<fsblkcnt_t> freeBlocks;  // of 1,000 bytes
  };
  explicit DriveCalls(std::map<std::string, Drive> roots) : m_roots(std::move(roots)) {}

  int stat(const std::string& path, struct stat* result) override {
    auto root = m_roots.find(path);
    // These calls report failure as a negative errno, unlike the positive code a PosixError
    // carries.
    if (root == m_roots.end()) return -ENOENT;
    *result = {};
    // The device number is what tells the code that two roots lie on one drive.
    result->st_dev = root->second.device;
    result->st_mode = S_IFDIR | 0755;
    return 0;
  }
  int statvfs(const std::string& path, struct statvfs* result) override {
    auto root = m_roots.find(path);
    // The root can still be found by stat while its free space cannot be read, which sets a drive
    // that cannot answer apart from a root that is not there.
    if (root == m_roots.end() || !root->second.freeBlocks) return -EIO;
    *result = {};
    result->f_frsize = 1000;
    result->f_bavail = *root->second.freeBlocks;
    return 0;
  }

 private:
  std::map<std::string, Drive> m_roots;
};

// Roots on one drive are one entry that counts them all and what they hold; the drives keep
// the order of their first roots and the names of those roots.
TEST(SpaceCheck, Destinations_AreTheDrivesTheRootsLieOn) {
  DriveCalls calls({{"/a/Show", {1, 50}},
                    {"/a/Show Copy", {1, 50}},
                    {"/b/Show", {2, 70}},
                    {"/c/Show", {3, std::nullopt}}});
  struct Case {
    const char* name;
    std::vector<SpaceCheck::DestinationRoot> roots;
    std::vector<DestinationSpace> drives;
  };
  // "A" and "A copy" share device 1, so they become one entry with 2 roots and 10 + 5 = 15 held
  // bytes. Its free space stays 50 blocks of 1000 bytes, 50,000, because both roots draw on the
  // same blocks. A root that is not there is dropped, but a drive that cannot tell its free space
  // stays in the list with 0 free bytes.
  const Case cases[] = {
      {"none", {}, {}},
      {"one root", {{"/b/Show", "B", 7}}, {{"B", 70'000, 1, 7}}},
      {"two roots on one drive",
       {{"/a/Show", "A", 10}, {"/b/Show", "B"}, {"/a/Show Copy", "A copy", 5}},
       {{"A", 50'000, 2, 15}, {"B", 70'000, 1, 0}}},
      {"what they hold saturates",
       {{"/a/Show", "A", kMost}, {"/a/Show Copy", "A copy", 1}},
       {{"A", 50'000, 2, kMost}}},
      {"a root that is not there", {{"/gone/Show", "Gone"}, {"/b/Show", "B"}}, {{"B", 70'000}}},
      {"a drive that cannot tell its free space", {{"/c/Show", "C", 3}}, {{"C", 0, 1, 3}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpaceCheck::destinations(c.roots, calls), c.drives) << c.name;
  }
}

// Each of two project roots on one drive has room for one copy; the drive has room for only
// one of the two copies the offload writes.
TEST(SpaceCheck, TwoRootsOnOneRealDrive_AreShortOfSpace) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
  testing::Mounts mounts;
  // The size is chosen to fall between the two needs: one copy takes 300 + 512 = 812 million
  // bytes, two copies take 600 + 512 = 1112 million.
  testing::Mount drive = mounts.mountTmpfs(1'000'000'000);
  testing::TempTree tree;
  const std::filesystem::path first = tree.makeFolder(drive.path() / "ProjectA");
  const std::filesystem::path second = tree.makeFolder(drive.path() / "ProjectB");

  const std::int64_t required = 300'000'000;
  const std::int64_t free = SpaceCheck::available(first);
  ASSERT_EQ(SpaceCheck::available(second), free);
  // Room for one copy and the headroom, not for two copies.
  ASSERT_GE(free, required + SpaceCheck::kHeadroom);
  // Stops the test if the mount's free space lies outside that range, since the checks below would
  // then prove nothing.
  ASSERT_LT(free, 2 * required + SpaceCheck::kHeadroom);

  // Listed as two separate destinations, each root seems to have enough room; only the root count
  // of 2 brings out the shortfall.
  EXPECT_TRUE(SpaceCheck::shortfalls(required, {{"ProjectA", free}, {"ProjectB", free}}).empty());
  EXPECT_EQ(SpaceCheck::shortfalls(required, {{"ProjectA", free, 2}}),
            (std::vector<Shortfall>{{"ProjectA", 2 * required + SpaceCheck::kHeadroom - free}}));

  // What is written to the drive is no longer free.
  tree.writeFileOfSize(first / "clip.mov", 8'000'000);
  // Written under the first root and measured through the second, as both share one volume. The
  // file system may use more than the file's own bytes, so the drop is at least that much.
  EXPECT_LE(SpaceCheck::available(second), free - 8'000'000);
}

}  // namespace
}  // namespace ardentwick
