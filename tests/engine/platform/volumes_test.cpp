/*
 * Checks how Volumes describes mounts, finds the mount that holds a path and measures capacity.
 * Most tests run on a fixture machine: SetUp builds sysfs entries and udev links in a temporary
 * tree, m_locations points at them, and volumes() makes a reader from those locations. A test then
 * parses a mount table and passes one entry together with the whole table to describe, or writes
 * the table to a file for holding to read. The tests at the end use real mounts, for which no
 * fixture tree is needed.
 */
#include "engine/platform/volumes.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "tests/support/mounts.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::MountKind;

// Escapes spaces and nothing else. A tab, newline or backslash in a path would go into the table
// as it is, so fixture paths must do without them.
std::string escapeForMountInfo(const std::string& path) {
  std::string text;
  for (char c : path) {
    if (c == ' ') {
      text += "\\040";
    } else {
      text.push_back(c);
    }
  }
  return text;
}

// Builds one mountinfo line with a fixed parent id of 1 and a fixed root of "/". For example, (27,
// "8:2", "/", "ext4", "/dev/sda2") gives "27 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw".
std::string mountLine(int id, const std::string& device, const std::string& mountPoint,
                      const std::string& type, const std::string& source) {
  return std::to_string(id) + " 1 " + device + " / " + escapeForMountInfo(mountPoint) +
         " rw,relatime - " + type + " " + source + " rw\n";
}

// A fixture machine: a sysfs tree with a SATA system disk, a second SATA disk, a USB disk, a
// removable-media reader, an SD card and an eMMC chip, a loop device and an encrypted volume on the
// USB disk; udev's /dev/disk links for some of them; and a mount table.
class VolumesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sata =
        "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/";
    const std::string sata2 =
        "devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/";
    // The USB disk reports removable as 0, just as the SATA disks do, so its place below usb2 is
    // what marks it as external.
    const std::string usb =
        "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/"
        "host6/target6:0:0/6:0:0:0/block/";
    const std::string reader =
        "devices/pci0000:00/0000:00:1f.0/ata3/host2/target2:0:0/2:0:0:0/block/";
    const std::string sd = "devices/platform/sdhci/mmc_host/mmc0/mmc0:aaaa/";
    const std::string emmc = "devices/platform/sdhci2/mmc_host/mmc1/mmc1:0001/";
    // The middle argument is the content of the removable file. Of these disks the reader's sdc
    // alone has "1".
    addDisk(sata + "sda", "0", {{"sda1", "8:1"}, {"sda2", "8:2"}});
    addDisk(sata2 + "sdx", "0", {{"sdx1", "8:49"}});
    addDisk(usb + "sdb", "0", {{"sdb1", "8:17"}, {"sdb2", "8:18"}});
    addDisk(reader + "sdc", "1", {{"sdc1", "8:33"}});
    // The SD card and the eMMC chip both report removable as 0 and differ in this type file: "SD"
    // for the user's card, "MMC" for the built-in chip.
    m_tree.writeFile("sys/" + sd + "type", "SD\n");
    addDisk(sd + "block/mmcblk0", "0", {{"mmcblk0p1", "179:1"}});
    // The type file lies in the card's folder, not in the folder of the block device. This link is
    // the way from mmcblk0 to it.
    m_tree.makeSymlink("sys/" + sd + "block/mmcblk0/device", m_tree.at("sys/" + sd));
    m_tree.writeFile("sys/" + emmc + "type", "MMC\n");
    addDisk(emmc + "block/mmcblk1", "0", {{"mmcblk1p1", "179:9"}});
    m_tree.makeSymlink("sys/" + emmc + "block/mmcblk1/device", m_tree.at("sys/" + emmc));
    addWholeDisk("devices/virtual/block/loop0", "7:0");
    addWholeDisk("devices/virtual/block/dm-0", "254:0");
    // The slaves entry says that dm-0 lies on sdb2. Without it nothing would tie the encrypted
    // volume to the USB disk, and its expected external flag would have no basis.
    m_tree.makeSymlink("sys/devices/virtual/block/dm-0/slaves/sdb2",
                       m_tree.at("sys/" + usb + "sdb/sdb2"));

    // The partitions sdx1 and mmcblk1p1 get no link on purpose, so that the table also covers
    // devices whose UUID stays unknown.
    addLink("by-uuid", "0b5c5a3e-1111-2222-3333-444455556666", "sda2");
    addLink("by-uuid", "1234-ABCD", "sda1");
    addLink("by-uuid", "5f1c2d3e-aaaa-bbbb-cccc-ddddeeeeffff", "sdb1");
    addLink("by-uuid", "EB7F-8DAD", "sdc1");
    addLink("by-uuid", "3031-3233", "mmcblk0p1");
    addLink("by-uuid", "c0ffee00-0000-4000-8000-000000000001", "dm-0");
    addLink("by-uuid", "7e57ab1e-0000-4000-8000-000000000002", "loop0");
    // udev writes a space in a link name as the four characters \x20, and the doubled backslash
    // puts them into the name literally. The label is expected to come back as "My Drive".
    addLink("by-label", "My\\x20Drive", "sdb1");
    addLink("by-label", "Secret", "dm-0");
    m_tree.makeFolder("dev/disk/by-label");

    // These locations keep the reader on the fixture tree. The mountinfo file itself is not
    // written here: a test that calls holding writes it first, while the describe tests parse
    // their table from a string.
    m_locations.mountInfo = m_tree.at("mountinfo");
    m_locations.diskByUuid = m_tree.at("dev/disk/by-uuid");
    m_locations.diskByLabel = m_tree.at("dev/disk/by-label");
    m_locations.sys = m_tree.at("sys");
  }

  // Registers a disk and its partitions under sys. Partitions are numbered from 1 in the order
  // given and can be found both by device number and by name: {"sda2", "8:2"} in second place gets
  // the partition number 2 and the link sys/dev/block/8:2. The disk itself is linked by name only,
  // since no mount in these tables uses it directly.
  void addDisk(const std::string& disk, const std::string& removable,
               const std::vector<std::pair<std::string, std::string>>& partitions) {
    m_tree.writeFile("sys/" + disk + "/removable", removable + "\n");
    m_tree.makeSymlink("sys/class/block/" + fs::path(disk).filename().string(),
                       m_tree.at("sys/" + disk));
    int number = 1;
    for (const auto& [name, numbers] : partitions) {
      // The partition file also marks the folder as a part of the disk above it, which is where
      // the removable file lies.
      m_tree.writeFile("sys/" + disk + "/" + name + "/partition", std::to_string(number++) + "\n");
      m_tree.makeSymlink("sys/dev/block/" + numbers, m_tree.at("sys/" + disk + "/" + name));
      m_tree.makeSymlink("sys/class/block/" + name, m_tree.at("sys/" + disk + "/" + name));
    }
  }

  // Registers a device that is mounted without partitions, such as loop0. Its device number
  // therefore links to the disk's own folder, and there is no partition file.
  void addWholeDisk(const std::string& disk, const std::string& numbers) {
    m_tree.writeFile("sys/" + disk + "/removable", "0\n");
    m_tree.makeSymlink("sys/dev/block/" + numbers, m_tree.at("sys/" + disk));
    m_tree.makeSymlink("sys/class/block/" + fs::path(disk).filename().string(),
                       m_tree.at("sys/" + disk));
  }

  // The target is relative, as udev makes it: "../../sda2" seen from dev/disk/by-uuid is dev/sda2.
  // That node is not created in the tree, so the links dangle and serve through their names.
  void addLink(const std::string& folder, const std::string& name, const std::string& device) {
    m_tree.makeSymlink("dev/disk/" + folder + "/" + name, "../../" + device);
  }

  // Makes a new reader from m_locations as they are at the time of the call. A test that changes
  // m_locations has to call this again to be sure that the change is seen.
  Volumes volumes(std::vector<fs::path> browsableRoots = {"/media", "/run/media", "/mnt",
                                                          "/home/anna"}) const {
    return Volumes(m_locations, std::move(browsableRoots));
  }

  testing::TempTree m_tree;
  SystemLocations m_locations;
};

// Tests address these entries by position, so new lines belong at the end. Counting from 0, the
// root is 1, the EFI partition 2, the USB disk 4, the second fixed disk 6 and the loop device 10.
// The case list of the first describe test must follow the same order.
const std::string kTable =
    mountLine(21, "0:20", "/proc", "proc", "proc") +
    mountLine(27, "8:2", "/", "ext4", "/dev/sda2") +
    mountLine(30, "8:1", "/boot/efi", "vfat", "/dev/sda1") +
    mountLine(31, "0:25", "/run", "tmpfs", "tmpfs") +
    mountLine(40, "8:17", "/media/anna/My Drive", "ext4", "/dev/sdb1") +
    mountLine(41, "8:33", "/media/anna/CARD", "fuseblk", "/dev/sdc1") +
    mountLine(42, "8:49", "/mnt/data", "xfs", "/dev/sdx1") +
    mountLine(43, "179:1", "/media/anna/SDCARD", "exfat", "/dev/mmcblk0p1") +
    mountLine(44, "179:9", "/home/anna/emmc", "ext4", "/dev/mmcblk1p1") +
    mountLine(45, "254:0", "/media/anna/Secret", "ext4", "/dev/mapper/luks-fixture") +
    mountLine(46, "7:0", "/run/media/anna/IMG", "ext4", "/dev/loop0") +
    mountLine(47, "0:41", "/media/anna/FATCARD", "fuse.fusefat", "fusefat") +
    mountLine(48, "0:42", "/media/anna/ram", "tmpfs", "tmpfs") +
    mountLine(49, "0:43", "/mnt/overlay", "overlay", "overlay");

TEST_F(VolumesFixture, Describe_NamesUuidsAndFlagsOfEachKindOfMount) {
  struct Case {
    fs::path mountPoint;
    std::string name;
    std::optional<std::string> uuid;
    std::optional<std::string> label;
    bool root;
    bool internal;
    bool browsable;
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {"/proc", "proc", none, none, false, false, false},
      {"/", "/", "0b5c5a3e-1111-2222-3333-444455556666", none, true, true, false},
      {"/boot/efi", "efi", "1234-ABCD", none, false, true, false},
      {"/run", "run", none, none, false, false, false},
      // USB disk: label with an escaped space; USB counts as external though not removable.
      {"/media/anna/My Drive", "My Drive", "5f1c2d3e-aaaa-bbbb-cccc-ddddeeeeffff", "My Drive",
       false, false, true},
      // exFAT card through FUSE in a removable-media reader: no label, so the folder's name.
      {"/media/anna/CARD", "CARD", "EB7F-8DAD", none, false, false, true},
      // A second fixed disk: internal, and without udev links no UUID (no such device here).
      {"/mnt/data", "data", none, none, false, true, true},
      // SD readers report fixed media; an SD card is still the user's card.
      {"/media/anna/SDCARD", "SDCARD", "3031-3233", none, false, false, true},
      {"/home/anna/emmc", "emmc", none, none, false, true, true},
      // Encrypted volume on the USB disk: external through the disk beneath it.
      {"/media/anna/Secret", "Secret", "c0ffee00-0000-4000-8000-000000000001", "Secret", false,
       false, true},
      // Disk images count as external.
      {"/run/media/anna/IMG", "IMG", "7e57ab1e-0000-4000-8000-000000000002", none, false, false,
       true},
      {"/media/anna/FATCARD", "FATCARD", none, none, false, false, true},
      // Pseudo file systems are never browsable, wherever they are mounted.
      {"/media/anna/ram", "ram", none, none, false, false, false},
      {"/mnt/overlay", "overlay", none, none, false, false, false},
  };
  std::vector<MountEntry> table = MountTable::parse(kTable);
  // The loop below uses one index for both lists, so a differing length has to stop the test here.
  ASSERT_EQ(table.size(), cases.size());
  Volumes reader = volumes();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The whole table goes along with the entry because whether a volume is internal also depends
    // on the disk that "/" is mounted from.
    Volume volume = reader.describe(table[i], table);
    EXPECT_EQ(volume.mountPoint, c.mountPoint);
    EXPECT_EQ(volume.name, c.name) << c.mountPoint;
    EXPECT_EQ(volume.uuid, c.uuid) << c.mountPoint;
    EXPECT_EQ(volume.label, c.label) << c.mountPoint;
    EXPECT_EQ(volume.isRootFileSystem, c.root) << c.mountPoint;
    EXPECT_EQ(volume.isInternal, c.internal) << c.mountPoint;
    EXPECT_EQ(volume.isBrowsable, c.browsable) << c.mountPoint;
    EXPECT_EQ(volume.fileSystemType, table[i].fileSystemType);
    EXPECT_EQ(volume.source, table[i].source);
  }
}

TEST_F(VolumesFixture, Describe_BrowsableOnlyUnderTheGivenRoots) {
  std::vector<MountEntry> table = MountTable::parse(kTable);
  // Entry 4 is the USB disk at the mount point ending in "My Drive".
  const MountEntry& usbDisk = table[4];
  EXPECT_TRUE(volumes({"/media"}).describe(usbDisk, table).isBrowsable);
  // A root that equals the mount point counts as well as one above it.
  EXPECT_TRUE(volumes({"/media/anna/My Drive"}).describe(usbDisk, table).isBrowsable);
  // The root ending in "My" is a prefix of the mount point as text, yet no folder above it. The
  // comparison must therefore go by whole path components.
  EXPECT_FALSE(volumes({"/mnt", "/media/anna/My"}).describe(usbDisk, table).isBrowsable);
  // With no roots at all nothing is browsable.
  EXPECT_FALSE(volumes({}).describe(usbDisk, table).isBrowsable);
}

TEST_F(VolumesFixture, Describe_PartitionOfTheRootDiskIsInternalEvenOnUsb) {
  // A system started from a USB disk: its other partitions are part of the machine.
  std::string table = mountLine(27, "8:17", "/", "ext4", "/dev/sdb1") +
                      mountLine(30, "8:18", "/home", "ext4", "/dev/sdb2") +
                      mountLine(31, "8:33", "/media/anna/CARD", "fuseblk", "/dev/sdc1");
  std::vector<MountEntry> entries = MountTable::parse(table);
  Volumes reader = volumes();
  EXPECT_TRUE(reader.describe(entries[0], entries).isInternal);
  // The entry is sdb2, and "/" is on sdb1 of the same disk, so being on USB no longer makes it
  // external. With the root on sda, as in kTable, a volume on this disk is external.
  EXPECT_TRUE(reader.describe(entries[1], entries).isInternal);
  // The card in the reader is on another disk than "/" and stays external.
  EXPECT_FALSE(reader.describe(entries[2], entries).isInternal);
}

TEST_F(VolumesFixture, Describe_OnSystemDiskOnlyForPartitionsOfTheRootDisk) {
  std::vector<MountEntry> table = MountTable::parse(kTable);
  Volumes reader = volumes();
  // The numbers are positions in kTable. Entry 6 matters most: it is internal but not on the
  // system disk, so the two flags cannot be derived from one another.
  const std::vector<std::pair<size_t, bool>> cases = {
      {1, true},    // "/"
      {2, true},    // /boot/efi, beside it on the same disk
      {6, false},   // a second fixed disk: internal, yet another disk
      {10, false},  // a disk image
      {0, false},   // proc has no device
  };
  for (const auto& [index, onSystemDisk] : cases) {
    EXPECT_EQ(reader.describe(table[index], table).isOnSystemDisk, onSystemDisk)
        << table[index].mountPoint;
  }
}

TEST_F(VolumesFixture, Describe_ReadsTheSuperblockWhereUdevMadeNoLinks) {
  // Images stand in for devices: libblkid reads a file as it reads a disk.
  fs::path ext4 = m_tree.writeFileOfSize("ext4.img", 8 << 20);
  // The option -F is needed because mkfs.ext4 otherwise asks before it formats something that is
  // not a block device.
  testing::runCommandOrThrow({"mkfs.ext4", "-q", "-F", "-L", "Blk Label", "-U",
                              "2f0e3d4c-5b6a-4978-8695-a4b3c2d1e0f9", ext4.string()});
  fs::path fat = m_tree.writeFileOfSize("fat.img", 4 << 20);
  testing::runCommandOrThrow({"mkfs.fat", "-i", "DEADBEEF", "-n", "FATLAB", fat.string()});
  fs::path blank = m_tree.writeFileOfSize("blank.img", 1 << 20);
  fs::path linked = m_tree.writeFileOfSize("linked.img", 8 << 20);
  // This label must not show up in any result. If it does, the superblock was read although a udev
  // link exists.
  testing::runCommandOrThrow({"mkfs.ext4", "-q", "-F", "-L", "Superblock", linked.string()});
  // Adds a device on top of the fixture, so that the entry with the number 7:9 has both a udev
  // link and a readable superblock.
  addWholeDisk("devices/virtual/block/loop9", "7:9");
  addLink("by-uuid", "from-the-link", "loop9");

  // The numbers 0:60 to 0:63 have no entry in the fixture's sysfs and no udev link, which leaves
  // the source path as the way to a UUID. The last source is a FIFO: opening one for reading
  // blocks until a writer comes, so a reader that tried it would hang the test.
  std::string table =
      mountLine(27, "8:2", "/", "ext4", "/dev/sda2") +
      mountLine(50, "0:60", "/media/anna/Blk Label", "ext4", ext4.string()) +
      mountLine(51, "0:61", "/media/anna/FATLAB", "fuse.fusefat", fat.string()) +
      mountLine(52, "0:62", "/media/anna/blank", "ext4", blank.string()) +
      mountLine(53, "7:9", "/media/anna/linked", "ext4", linked.string()) +
      mountLine(54, "0:63", "/media/anna/fifo", "ext4", m_tree.makeFifo("fifo").string());
  std::vector<MountEntry> entries = MountTable::parse(table);
  ASSERT_EQ(entries.size(), 6u);
  Volumes reader = volumes();

  Volume fromExt4 = reader.describe(entries[1], entries);
  EXPECT_EQ(fromExt4.uuid, "2f0e3d4c-5b6a-4978-8695-a4b3c2d1e0f9");
  EXPECT_EQ(fromExt4.label, "Blk Label");
  EXPECT_EQ(fromExt4.name, "Blk Label");

  // The FUSE type does not matter here, since the source names a readable image. The serial number
  // given to mkfs.fat as DEADBEEF is reported in the usual form with a hyphen.
  Volume fromFat = reader.describe(entries[2], entries);
  EXPECT_EQ(fromFat.uuid, "DEAD-BEEF");
  EXPECT_EQ(fromFat.label, "FATLAB");

  Volume fromBlank = reader.describe(entries[3], entries);
  EXPECT_EQ(fromBlank.uuid, std::nullopt);
  // An image without a file system has no label either, so the name falls back to the mount
  // folder.
  EXPECT_EQ(fromBlank.name, "blank");

  // udev's link wins; the superblock is not read then.
  Volume fromLink = reader.describe(entries[4], entries);
  EXPECT_EQ(fromLink.uuid, "from-the-link");
  // The image carries the label "Superblock", but loop9 has no by-label link. The missing label
  // shows that the superblock is not consulted even to fill a gap.
  EXPECT_EQ(fromLink.label, std::nullopt);
  EXPECT_EQ(fromLink.name, "linked");

  // A FIFO is never opened.
  EXPECT_EQ(reader.describe(entries[5], entries).uuid, std::nullopt);
}

TEST_F(VolumesFixture, Holding_FindsTheMountOfAPathThroughSymbolicLinks) {
  fs::path drive = m_tree.makeFolder("drives/Shoot Day");
  fs::path project = m_tree.makeFolder("drives/Shoot Day/Project");
  fs::path shortcut = m_tree.makeSymlink("shortcut", project);
  // Nothing is really mounted on the drive folder; the table merely says so. Both "/" and the
  // drive contain the project, so the deeper mount point has to win. The number 8:17 leads to sdb1
  // and its links.
  m_tree.writeFile("mountinfo", mountLine(27, "8:2", "/", "ext4", "/dev/sda2") +
                                    mountLine(60, "8:17", drive.string(), "ext4", "/dev/sdb1"));
  Volumes reader = volumes({m_tree.at("drives")});

  // The shortcut lies outside the drive and points into it, so its mount is found only when the
  // link is resolved first.
  for (const fs::path& path : {project, shortcut, drive}) {
    std::optional<Volume> volume = reader.holding(path);
    ASSERT_TRUE(volume) << path;
    EXPECT_EQ(volume->mountPoint, drive) << path;
    // The label of sdb1 gives the name. The mount folder is called "Shoot Day" and would be used
    // only without a label.
    EXPECT_EQ(volume->name, "My Drive") << path;
    EXPECT_EQ(volume->uuid, "5f1c2d3e-aaaa-bbbb-cccc-ddddeeeeffff") << path;
    EXPECT_TRUE(volume->isBrowsable) << path;
    EXPECT_FALSE(volume->isInternal) << path;
  }

  // The table file lies in the tree beside the drives folder, so only "/" contains it.
  std::optional<Volume> outside = reader.holding(m_tree.at("mountinfo"));
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->mountPoint, "/");

  // A path that does not exist has no volume, although its parent folder lies on a known one.
  EXPECT_FALSE(reader.holding(m_tree.at("drives/Shoot Day/missing")));
  // The next line makes a new reader, which takes the changed location. A mount table that cannot
  // be read gives no volume instead of an exception.
  m_locations.mountInfo = m_tree.at("no-mountinfo");
  EXPECT_FALSE(volumes().holding(project));
}

TEST(Volumes, DefaultBrowsableRoots_AreTheDesktopMountPlacesAndHome) {
  std::vector<fs::path> roots = Volumes::defaultBrowsableRoots();
  // The three positions below are read without a further check, so a shorter list must end the
  // test here. Entries after the third are not compared.
  ASSERT_GE(roots.size(), 3u);
  EXPECT_EQ(roots[0], "/media");
  EXPECT_EQ(roots[1], "/run/media");
  EXPECT_EQ(roots[2], "/mnt");
}

TEST(Volumes, Capacity_FailureOfStatvfsIsThrown) {
  testing::TempTree tree;
  FaultInjectingFileCalls calls;
  // Makes statvfs fail with EIO, which the test could not bring about on a healthy disk. The error
  // must carry both the code and the path that was asked for.
  calls.add({FaultInjectingFileCalls::Operation::statvfs, "", EIO});
  try {
    Volumes::capacity(tree.path(), calls);
    // Reached only if capacity returned normally. Without this line a swallowed error would pass
    // the test.
    FAIL() << "no error";
  } catch (const PosixError& error) {
    EXPECT_EQ(error.code(), EIO);
    EXPECT_EQ(error.path(), tree.path());
  }
  // No injected calls this time: statvfs itself fails on a path that does not exist.
  EXPECT_THROW(Volumes::capacity(tree.at("missing")), PosixError);
}

// Real mounts: a loop ext4 with a label and a UUID, an exFAT image through FUSE, FAT through
// fusefat and a tmpfs.
TEST(Volumes, RealMounts_Ext4ExfatFatAndTmpfs) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::exfat, MountKind::fat, MountKind::tmpfs);
  testing::Mounts mounts;
  testing::Mount ext4 = mounts.mountExt4("Shoot Day", "6b1f3c2e-8d4a-4e5b-9c7d-0a1b2c3d4e5f", 16);
  testing::Mount exfat = mounts.mountExfat(8, "CARD01");
  testing::Mount fat = mounts.mountFat(8, "FATCARD");
  testing::Mount tmpfs = mounts.mountTmpfs(1 << 20);
  // A folder inside the mount makes the lookup climb to the mount point instead of matching it
  // directly.
  fs::create_directory(ext4.path() / "Project");

  Volumes reader(SystemLocations{}, {mounts.root()});

  std::optional<Volume> onExt4 = reader.holding(ext4.path() / "Project");
  ASSERT_TRUE(onExt4);
  EXPECT_EQ(onExt4->mountPoint, ext4.path());
  EXPECT_EQ(onExt4->uuid, "6b1f3c2e-8d4a-4e5b-9c7d-0a1b2c3d4e5f");
  EXPECT_EQ(onExt4->label, "Shoot Day");
  EXPECT_EQ(onExt4->name, "Shoot Day");
  EXPECT_EQ(onExt4->fileSystemType, "ext4");
  EXPECT_FALSE(onExt4->isRootFileSystem);
  EXPECT_FALSE(onExt4->isInternal);
  EXPECT_TRUE(onExt4->isBrowsable);
  // The same mount with a different root list. Only the browsable flag depends on the roots, so it
  // must turn false.
  EXPECT_FALSE(Volumes(SystemLocations{}, {"/media"}).holding(ext4.path())->isBrowsable);

  std::optional<Volume> onExfat = reader.holding(exfat.path());
  ASSERT_TRUE(onExfat);
  // The kernel sees the FUSE driver's type, not exfat, because the driver serves a block device.
  EXPECT_EQ(onExfat->fileSystemType, "fuseblk");
  // The exFAT image is made without a chosen serial number, so the expected value comes from
  // blkid. The option -p probes the device itself instead of using blkid's cache.
  std::string serial =
      testing::runCommandOrThrow({"blkid", "-p", "-s", "UUID", "-o", "value", exfat.device()});
  // Cuts the line break off the command's output. For "1A2B-3C4D\n" the last other character is at
  // 8, so the erase starts at 9. Output of nothing but line breaks gives npos + 1, which is 0, and
  // leaves an empty string.
  serial.erase(serial.find_last_not_of("\n") + 1);
  EXPECT_TRUE(std::regex_match(serial, std::regex("[0-9A-F]{4}-[0-9A-F]{4}"))) << serial;
  EXPECT_EQ(onExfat->uuid, serial);
  EXPECT_EQ(onExfat->name, "CARD01");
  EXPECT_FALSE(onExfat->isInternal);
  EXPECT_TRUE(onExfat->isBrowsable);

  // fusefat reads its image itself: no device, so no UUID; the folder names it.
  std::optional<Volume> onFat = reader.holding(fat.path());
  ASSERT_TRUE(onFat);
  EXPECT_EQ(onFat->uuid, std::nullopt);
  EXPECT_EQ(onFat->name, fat.path().filename().string());
  EXPECT_TRUE(onFat->isBrowsable);

  std::optional<Volume> onTmpfs = reader.holding(tmpfs.path());
  ASSERT_TRUE(onTmpfs);
  EXPECT_EQ(onTmpfs->uuid, std::nullopt);
  EXPECT_EQ(onTmpfs->name, tmpfs.path().filename().string());
  // A tmpfs is not offered for browsing even below a browsable root, and having no disk it is not
  // internal either.
  EXPECT_FALSE(onTmpfs->isBrowsable);
  EXPECT_FALSE(onTmpfs->isInternal);
}

TEST(Volumes, RealMounts_CapacityCountsOnlyWhatAnOrdinaryWriterMayUse) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::tmpfs);
  testing::Mounts mounts;
  // The size is 4 << 20, or 4,194,304 bytes. A fresh tmpfs keeps nothing back, so total and
  // available are the same.
  testing::Mount tmpfs = mounts.mountTmpfs(4 << 20);
  VolumeCapacity small = Volumes::capacity(tmpfs.path());
  EXPECT_EQ(small.total, 4 << 20);
  EXPECT_EQ(small.available, 4 << 20);

  // ext4 keeps blocks for root: they are free but not available.
  testing::Mount ext4 = mounts.mountExt4("Reserve", "0f0e0d0c-0b0a-4908-8706-050403020100", 64);
  // The keyword struct is required because statvfs is also the name of the function, which would
  // otherwise hide the type.
  struct statvfs info {};
  ASSERT_EQ(::statvfs(ext4.path().c_str(), &info), 0);
  VolumeCapacity capacity = Volumes::capacity(ext4.path());
  // The block counts of statvfs are in units of f_frsize, not f_bsize. With 1,000 blocks of 4,096
  // bytes the total is 4,096,000.
  EXPECT_EQ(capacity.total, static_cast<std::int64_t>(info.f_blocks * info.f_frsize));
  EXPECT_EQ(capacity.available, static_cast<std::int64_t>(info.f_bavail * info.f_frsize));
  // Proves that the file system really has a reserve. Without this check the test would also pass
  // if available were computed from f_bfree and the two counts happened to agree.
  EXPECT_LT(capacity.available, static_cast<std::int64_t>(info.f_bfree * info.f_frsize));
}

}  // namespace
}  // namespace ardentwick
