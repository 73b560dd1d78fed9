/*
 * Checks what VolumeFilter::info reports for a path. The first test describes its volumes in a
 * temporary tree, with a made-up mount table and device links handed over through SystemLocations,
 * so it needs no device. The other two ask about real mounts: the root of the running system and
 * an ext4 drive mounted for the test.
 */
#include "engine/system/volume_info.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::MountKind;

TEST(VolumeFilter, Info_KeepsTheUrlAsGivenWithTheFactsOfItsVolume) {
  testing::TempTree tree;
  fs::path card = tree.makeFolder("media/CARD 01");
  fs::path clips = tree.makeFolder("media/CARD 01/DCIM");
  // The link's name is the UUID and its target ends in sdc1, the device the mount table names for
  // the card.
  tree.makeSymlink("dev/disk/by-uuid/EB7F-8DAD", "../../sdc1");
  // Left empty: with no label to find, the name CARD 01 can only come from the mount point.
  tree.makeFolder("dev/disk/by-label");
  tree.makeFolder("sys");
  // The mount table separates its fields with spaces, so a space inside a path is written as its
  // octal code.
  std::string escapedCard = card.string();
  escapedCard.replace(escapedCard.find(' '), 1, "\\040");
  tree.writeFile("mountinfo",
                 "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                 "41 27 8:33 / " +
                     escapedCard + " rw - fuseblk /dev/sdc1 rw,user_id=0\n");
  SystemLocations locations{tree.at("mountinfo"), tree.at("dev/disk/by-uuid"),
                            tree.at("dev/disk/by-label"), tree.at("sys")};
  Volumes volumes(locations, {tree.at("media")});

  EXPECT_EQ(VolumeFilter::info(card, volumes),
            VolumeInfo(card, "CARD 01", "EB7F-8DAD", false, false, true));
  // A folder inside reports its volume's facts under its own URL.
  EXPECT_EQ(VolumeFilter::info(clips, volumes),
            VolumeInfo(clips, "CARD 01", "EB7F-8DAD", false, false, true));
  // The root mount in the table covers this path too, yet a path that does not exist gives
  // nothing.
  EXPECT_EQ(VolumeFilter::info(tree.at("media/missing"), volumes), std::nullopt);
}

TEST(VolumeFilter, Info_TheRootFileSystem) {
  std::optional<VolumeInfo> root = VolumeFilter::info("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->url, "/");
  EXPECT_TRUE(root->isRootFileSystem);
  EXPECT_FALSE(root->name.empty());
}

TEST(VolumeFilter, Info_LoopMountedExt4IsAnExternalBrowsableVolume) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  testing::Mounts mounts;
  testing::Mount drive = mounts.mountExt4("SHOOT_A", "3c2b1a09-8f7e-4d6c-b5a4-938271605f4e", 16);
  Volumes volumes(SystemLocations{}, {mounts.root()});
  EXPECT_EQ(VolumeFilter::info(drive.path(), volumes),
            VolumeInfo(drive.path(), "SHOOT_A", "3c2b1a09-8f7e-4d6c-b5a4-938271605f4e", false,
                       false, true));
}

}  // namespace
}  // namespace ardentwick
