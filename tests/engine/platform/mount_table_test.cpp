/*
 * Checks how the text of Linux's mountinfo becomes MountEntry values and how a path is matched to
 * the mount that holds it. Most tests parse the sample table below, so they don't depend on the
 * machine's mounts; the last one reads the real table. Lines are parsed in order and that order is
 * kept, which matters where two mounts share a folder.
 */
#include "engine/platform/mount_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/log.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// A desktop's table: pseudo file systems, the root and EFI partitions, a USB disk whose label has a
// space, an exFAT card through FUSE, a tmpfs and two mounts stacked on one folder.
constexpr const char* kMountInfo =
    "21 27 0:20 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc "
    "rw\n"
    "22 27 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:2 - sysfs sysfs "
    "rw\n"
    "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "30 27 8:1 / /boot/efi rw,relatime shared:30 - vfat /dev/sda1 "
    "rw,fmask=0077,dmask=0077\n"
    "31 27 0:25 / /run rw,nosuid,nodev,noexec shared:5 - tmpfs tmpfs "
    "rw,size=1631588k\n"
    "412 31 8:17 / /media/anna/My\\040Drive rw,nosuid,nodev,relatime "
    "shared:220 master:3 - ext4 "
    "/dev/sdb1 rw\n"
    "418 31 8:33 / /media/anna/CARD rw,nosuid,nodev,relatime shared:225 - "
    "fuseblk /dev/sdc1 "
    "rw,user_id=0,group_id=0,allow_other,blksize=4096\n"
    "420 27 0:40 / /mnt/stack rw,relatime - tmpfs tmpfs rw\n"
    "421 27 7:0 /sub /mnt/stack rw,relatime - ext4 /dev/loop0 rw\n";

// An escape is a backslash and exactly three octal digits that fit in one byte: \040 is 4 * 8 =
// 32, a space. \777 would be 511, above 255, so it stays as text, as do escapes that are cut short
// or hold an 8 or 9.
TEST(MountTable, Unescape_UndoesOctalEscapesOnly) {
  struct Case {
    std::string field;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/media/anna/My\\040Drive", "/media/anna/My Drive"},
      {"tab\\011newline\\012backslash\\134", "tab\tnewline\nbackslash\\"},
      {"\\303\\251t\\303\\251", "\xc3\xa9t\xc3\xa9"},  // UTF-8 bytes escaped one by one
      {"short\\04", "short\\04"},
      {"not octal \\089", "not octal \\089"},
      {"too big \\777", "too big \\777"},
      {"trailing\\", "trailing\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MountTable::unescape(c.field), c.expected) << c.field;
  }
}

TEST(MountTable, Parse_ReadsEveryFieldOfEachLine) {
  std::vector<MountEntry> entries = MountTable::parse(kMountInfo);
  // The checks below index up to entries[8], so a wrong count has to end the test here.
  ASSERT_EQ(entries.size(), 9u);

  // The optional fields "shared:220 master:3" stand between the mount options and the "-"
  // separator. Their number varies from line to line, so the type, source and super options have
  // to be found from the separator, not from a fixed position. Comparing the whole entry covers
  // its ids and options too, which the table below leaves out.
  MountEntry usb;
  usb.mountId = 412;
  usb.parentId = 31;
  usb.major = 8;
  usb.minor = 17;
  usb.root = "/";
  usb.mountPoint = "/media/anna/My Drive";
  usb.mountOptions = "rw,nosuid,nodev,relatime";
  usb.fileSystemType = "ext4";
  usb.source = "/dev/sdb1";
  usb.superOptions = "rw";
  EXPECT_EQ(entries[5], usb);

  struct Expected {
    fs::path mountPoint;
    std::string type;
    std::string source;
    unsigned major;
    unsigned minor;
  };
  const std::vector<Expected> expected = {
      {"/proc", "proc", "proc", 0, 20},
      {"/sys", "sysfs", "sysfs", 0, 21},
      {"/", "ext4", "/dev/sda2", 8, 2},
      {"/boot/efi", "vfat", "/dev/sda1", 8, 1},
      {"/run", "tmpfs", "tmpfs", 0, 25},
      {"/media/anna/My Drive", "ext4", "/dev/sdb1", 8, 17},
      {"/media/anna/CARD", "fuseblk", "/dev/sdc1", 8, 33},
      {"/mnt/stack", "tmpfs", "tmpfs", 0, 40},
      {"/mnt/stack", "ext4", "/dev/loop0", 7, 0},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].mountPoint, expected[i].mountPoint) << i;
    EXPECT_EQ(entries[i].fileSystemType, expected[i].type) << i;
    EXPECT_EQ(entries[i].source, expected[i].source) << i;
    EXPECT_EQ(entries[i].major, expected[i].major) << i;
    EXPECT_EQ(entries[i].minor, expected[i].minor) << i;
  }
  // The root is the part of the file system that is mounted, here a subfolder, and is not to be
  // confused with the mount point.
  EXPECT_EQ(entries[8].root, "/sub");
  EXPECT_EQ(entries[6].superOptions, "rw,user_id=0,group_id=0,allow_other,blksize=4096");
}

TEST(MountTable, Parse_SkipsAndLogsLinesWithoutTheMountinfoShape) {
  // The sink belongs to the whole process. It is put back right after the parse, before any ASSERT
  // can leave the test early.
  auto sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = setLogSink(sink);
  std::vector<MountEntry> entries = MountTable::parse(
      "27 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "28 27 8:3 / /home rw shared:1 ext4 /dev/sda3 rw\n"  // no separator
      "x 27 8:4 / /srv rw - ext4 /dev/sda4 rw\n"           // id not a number
      "29 27 84 / /opt rw - ext4 /dev/sda5 rw\n"           // no major:minor
      "30 27 8:6 / relative rw - ext4 /dev/sda6 rw\n"      // relative mount point
      "31 27 8:7 / /var rw -\n"                            // no type or source
      "\n"
      "32 27 8:8 / /data rw - xfs /dev/sda8\n");  // super options may be missing
  setLogSink(previous);

  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mountPoint, "/");
  EXPECT_EQ(entries[1].mountPoint, "/data");
  EXPECT_EQ(entries[1].superOptions, "");
  std::vector<LogRecord> records = sink->records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_NE(records[0].message.find("line 2"), std::string::npos) << records[0].message;
  EXPECT_EQ(records[0].level, LogLevel::warning);
}

TEST(MountTable, Holding_TakesTheLongestWholeComponentMountPoint) {
  std::vector<MountEntry> entries = MountTable::parse(kMountInfo);
  struct Case {
    fs::path path;
    fs::path mountPoint;
    std::string source;
  };
  // "/boot" falls to "/" because "/boot/efi" lies below it and can't hold it. "/mnt/stack/x"
  // matches two mount points of equal length; the later line wins, since a later mount covers the
  // earlier one.
  const std::vector<Case> cases = {
      {"/", "/", "/dev/sda2"},
      {"/home/anna/Offloads", "/", "/dev/sda2"},
      {"/boot", "/", "/dev/sda2"},
      {"/boot/efi", "/boot/efi", "/dev/sda1"},
      {"/boot/efi/EFI/debian", "/boot/efi", "/dev/sda1"},
      {"/media/anna/My Drive/Project", "/media/anna/My Drive", "/dev/sdb1"},
      {"/media/anna/My Drive2", "/", "/dev/sda2"},  // whole components only
      {"/media/anna/CARD", "/media/anna/CARD", "/dev/sdc1"},
      {"/mnt/stack/x", "/mnt/stack", "/dev/loop0"},  // the later of two stacked mounts
  };
  for (const Case& c : cases) {
    std::optional<MountEntry> entry = MountTable::holding(entries, c.path);
    // The entry is dereferenced below, so a path without one must stop the test.
    ASSERT_TRUE(entry) << c.path;
    EXPECT_EQ(entry->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(entry->source, c.source) << c.path;
  }
  EXPECT_FALSE(MountTable::holding({}, "/home"));
  // Without "/" in the table a path outside every mount has no volume.
  EXPECT_FALSE(MountTable::holding({entries[5]}, "/home"));
}

TEST(MountTable, Read_ParsesTheGivenFileAndThrowsWhenItIsMissing) {
  testing::TempTree tree;
  SystemLocations locations;
  locations.mountInfo = tree.writeFile("mountinfo", kMountInfo);
  // Reading adds nothing to parsing: the same text gives equal entries by either way.
  EXPECT_EQ(MountTable::read(locations), MountTable::parse(kMountInfo));

  // A missing table is an error and not an empty list, which a caller could mistake for a system
  // without mounts.
  locations.mountInfo = tree.at("missing");
  EXPECT_THROW(MountTable::read(locations), PosixError);
}

// Uses the locations read() takes by default, so it needs a running system whose table lists "/".
// It checks no more than that, as the other mounts differ between machines.
TEST(MountTable, Read_TheSystemTableListsTheRootFileSystem) {
  std::vector<MountEntry> entries = MountTable::read();
  std::optional<MountEntry> root = MountTable::holding(entries, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mountPoint, "/");
}

}  // namespace
}  // namespace ardentwick
