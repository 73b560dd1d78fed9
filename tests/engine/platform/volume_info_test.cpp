/*
 * Checks how a mounted volume is turned into a VolumeInfo and which of these descriptions pass as
 * sources. The info tests mostly feed a hand-written mount table and udev links from a temporary
 * tree to Volumes and compare the whole result; one uses a real ext4 mount and one the root of the
 * machine. The sources tests filter descriptions built by hand, or descriptions that went through
 * MountTable::read, Volumes::describe and VolumeFilter::info in that order.
 */
#include "engine/platform/volume_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Seen from by-uuid the target is dev/sdc1 inside the tree, which is not created. The link
  // dangles, and its last component is what agrees with the source /dev/sdc1 in the table.
  tree.makeSymlink("dev/disk/by-uuid/EB7F-8DAD", "../../sdc1");
  tree.makeFolder("dev/disk/by-label");
  tree.makeFolder("sys");
  std::string escapedCard = card.string();
  // Spaces separate the fields of mountinfo, so a space inside a mount point is written as octal
  // 040. One replacement is enough for "CARD 01" as long as the tree's own path has no space.
  escapedCard.replace(escapedCard.find(' '), 1, "\\040");
  tree.writeFile("mountinfo",
                 "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                 "41 27 8:33 / " +
                     escapedCard + " rw - fuseblk /dev/sdc1 rw,user_id=0\n");
  SystemLocations locations{tree.at("mountinfo"), tree.at("dev/disk/by-uuid"),
                            tree.at("dev/disk/by-label"), tree.at("sys")};
  Volumes volumes(locations, {tree.at("media")});

  // The three flags at the end are root file system, internal and browsable. With by-label empty,
  // the name is that of the mount folder.
  EXPECT_EQ(VolumeFilter::info(card, volumes),
            VolumeInfo(card, "CARD 01", "EB7F-8DAD", false, false, true));
  // A folder inside reports its volume's facts under its own URL.
  EXPECT_EQ(VolumeFilter::info(clips, volumes),
            VolumeInfo(clips, "CARD 01", "EB7F-8DAD", false, false, true));
  EXPECT_EQ(VolumeFilter::info(tree.at("media/missing"), volumes), std::nullopt);
}

TEST(VolumeFilter, Info_TheRootFileSystem) {
  // No fixture is passed, so the checks keep to facts that do not depend on the machine: the URL,
  // the root flag and a name that is not empty.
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

TEST(VolumeFilter, Sources_KeepOnlyExternalBrowsableVolumesThatAreNotTheProjectsDrives) {
  struct Case {
    const char* what;
    VolumeInfo volume;
    bool kept;
  };
  // Each rejected entry has one reason to fail: the named ones, for example, are external and
  // browsable, so the name alone drops them. Three entries are kept: A001, data in lower case and
  // the drive without a UUID.
  const std::vector<Case> cases = {
      {"a card", VolumeInfo("/media/crew/A001", "A001", "EB7F-8DAD", false, false, true), true},
      {"the root file system", VolumeInfo("/", "/", "root-uuid", true, false, true), false},
      {"not browsable", VolumeInfo("/run/user/0/doc", "doc", std::nullopt, false, false, false),
       false},
      {"internal", VolumeInfo("/media/crew/Home", "Home", "home-uuid", false, true, true), false},
      {"named Data", VolumeInfo("/media/crew/Data", "Data", "x", false, false, true), false},
      {"named Macintosh HD",
       VolumeInfo("/media/crew/mac", "Macintosh HD", std::nullopt, false, false, true), false},
      {"named Recovery", VolumeInfo("/mnt/r", "Recovery", std::nullopt, false, false, true), false},
      {"named Preboot", VolumeInfo("/mnt/p", "Preboot", std::nullopt, false, false, true), false},
      {"named VM", VolumeInfo("/mnt/vm", "VM", std::nullopt, false, false, true), false},
      {"named data in lower case", VolumeInfo("/mnt/d", "data", std::nullopt, false, false, true),
       true},
      {"a project drive", VolumeInfo("/mnt/Main", "Main", "MAIN-UUID", false, false, true), false},
      {"a drive without a UUID", VolumeInfo("/mnt/fat", "fat", std::nullopt, false, false, true),
       true},
  };
  std::vector<VolumeInfo> all;
  std::vector<VolumeInfo> expected;
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.what);
    std::vector<VolumeInfo> alone = VolumeFilter::sources({entry.volume}, {"MAIN-UUID"});
    EXPECT_EQ(alone.size(), entry.kept ? 1u : 0u);
    all.push_back(entry.volume);
    if (entry.kept) expected.push_back(entry.volume);
  }
  // Input order is kept; an empty set of drives drops nothing for being a drive.
  EXPECT_EQ(VolumeFilter::sources(all, {"MAIN-UUID"}), expected);
  // Index 10 is the entry "a project drive", so a case inserted above it shifts this number.
  EXPECT_EQ(VolumeFilter::sources({cases[10].volume}, {}).size(), 1u);
}

TEST(VolumeFilter, Sources_PseudoFileSystemsWhereDrivesAppearAreNeverSources) {
  testing::TempTree tree;
  tree.makeFolder("dev/disk/by-uuid");
  tree.makeFolder("dev/disk/by-label");
  tree.makeFolder("sys");
  for (const char* name : {"tmp", "proc", "over", "squash", "portal", "card"}) {
    tree.makeFolder(fs::path("media") / name);
  }
  std::string media = tree.at("media").string();
  std::string text =
      "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "40 27 0:50 / " +
      media +
      "/tmp rw - tmpfs tmpfs rw\n"
      "41 27 0:51 / " +
      media +
      "/proc rw - proc proc rw\n"
      "42 27 0:52 / " +
      media +
      "/over rw - overlay overlay rw\n"
      "43 27 7:3 / " +
      media +
      "/squash ro - squashfs /dev/loop3 ro\n"
      "44 27 0:53 / " +
      media +
      "/portal rw - fuse.portal portal rw\n"
      "45 27 0:54 / " +
      media + "/card rw - fuse.fusefat /tmp/card.img rw\n";
  tree.writeFile("mountinfo", text);
  SystemLocations locations{tree.at("mountinfo"), tree.at("dev/disk/by-uuid"),
                            tree.at("dev/disk/by-label"), tree.at("sys")};
  Volumes volumes(locations, {tree.at("media")});
  std::vector<MountEntry> table = MountTable::read(locations);
  std::vector<VolumeInfo> described;
  for (const MountEntry& entry : table) {
    if (std::optional<VolumeInfo> info = VolumeFilter::info(volumes.describe(entry, table))) {
      described.push_back(*info);
    }
  }
  // The root and the six mounts below media all get a description, so info drops none of them and
  // the choice is left to sources.
  ASSERT_EQ(described.size(), 7u);
  std::vector<VolumeInfo> kept = VolumeFilter::sources(described, {});
  // The portal and the card are both FUSE mounts without a disk's device number. What tells them
  // apart is the type, fuse.portal against fuse.fusefat.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].url, tree.at("media/card"));
}

}  // namespace
}  // namespace ardentwick
