/*
 * Mounts real file systems, uses them and checks that nothing stays behind. Each mount is held by
 * an object inside a block: while it lives, the tests check its type, device, label and contents,
 * and after the block they check that folder, image and loop device are gone. Paths and device
 * names are copied out first, because they are needed after the mount object has been destroyed. A
 * further test unmounts a drive under an open file, as when a drive is pulled.
 */
#include "tests/support/mounts.h"

#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ardentwick::testing {
namespace {

namespace fs = std::filesystem;

// A non-void function cannot use a fatal assertion, so a failed stat is recorded and device 0 is
// returned.
dev_t deviceOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_dev;
}

// The loop devices still reading `image`. Another test may attach the number a detached device
// had, so a device is judged by its backing file, not by its number. The kernel adds
// " (deleted)" once the image is gone.
std::vector<std::string> loopDevicesReading(const fs::path& image) {
  std::vector<std::string> devices;
  std::error_code error;
  // The kernel names the file by its real path.
  fs::path realPath = fs::weakly_canonical(image, error);
  // The image may already be deleted, which weakly_canonical allows. If it fails it gives an empty
  // path, and the name is used as it was passed in.
  const std::string real = realPath.empty() ? image.string() : realPath.string();
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/block", error)) {
    std::ifstream in(entry.path() / "loop" / "backing_file");
    std::string backing;
    // Block devices that are not loop devices, or have nothing attached, have no such file to read
    // and are skipped.
    if (!std::getline(in, backing)) continue;
    if (backing == real || backing == real + " (deleted)") {
      devices.push_back(entry.path().filename().string());
    }
  }
  return devices;
}

struct MountCase {
  const char* name;
  // A function and not a finished mount, so each file system is mounted inside its own round of
  // the loop and is gone before the next.
  std::function<Mount(Mounts&)> mount;
  const char* fileSystemType;
  const char* label;  // read back with blkid; empty: not checked
  const char* uuid;
};

TEST(Mounts, EachKind_IsWritableAndLeavesNothingBehind) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs, MountKind::ext4, MountKind::exfat, MountKind::fat);
  const MountCase cases[] = {
      {"tmpfs", [](Mounts& m) { return m.mountTmpfs(4 << 20); }, "tmpfs", "", ""},
      {"ext4",
       [](Mounts& m) { return m.mountExt4("RUSHES", "2c0a4f1e-7b9d-4c55-9e0f-1a2b3c4d5e6f", 16); },
       "ext4", "RUSHES", "2c0a4f1e-7b9d-4c55-9e0f-1a2b3c4d5e6f"},
      {"exfat", [](Mounts& m) { return m.mountExfat(16, "SHUTTLE"); }, "fuseblk", "SHUTTLE", ""},
      {"fat", [](Mounts& m) { return m.mountFat(16, "CARD"); }, "fuse.fusefat", "CARD", ""},
  };
  TempTree tree;
  // 1,048,699 bytes: small enough for the 4 MiB tmpfs, and not a multiple of a block size, so a
  // partly filled last block is covered too.
  const fs::path original = tree.writeFileOfSize("original.bin", (1 << 20) + 123, 7);
  const std::string bytes = tree.readFile(original);

  fs::path perTestRoot;
  {
    Mounts mounts;
    perTestRoot = mounts.root();
    for (const MountCase& c : cases) {
      SCOPED_TRACE(c.name);
      fs::path folder, image;
      std::string device;
      {
        Mount drive = c.mount(mounts);
        folder = drive.path();
        image = drive.image();
        device = drive.device();
        EXPECT_TRUE(drive.mounted());
        EXPECT_EQ(folder.parent_path(), mounts.root());
        EXPECT_EQ(fileSystemTypeAt(folder), c.fileSystemType);
        // A plain folder shares its parent's device number, so a different one shows that a file
        // system is really mounted there.
        EXPECT_NE(deviceOf(folder), deviceOf(folder.parent_path()));
        if (!device.empty()) {
          EXPECT_EQ(loopDevicesReading(image),
                    std::vector<std::string>{fs::path(device).filename().string()});
        }

        const fs::path copy = tree.writeFile(folder / "Day01" / "A001.bin", bytes);
        EXPECT_EQ(tree.readFile(copy), bytes);

        // An empty label marks a case where blkid is not asked.
        if (*c.label != '\0') {
          // FAT has no device: blkid reads its image.
          const std::string probed = device.empty() ? image.string() : device;
          const std::string tags = runCommandOrThrow({"blkid", "-o", "export", probed});
          // The newline in the search text makes the value match to its end, so "CARD" does not
          // pass for "CARD2".
          EXPECT_NE(tags.find(std::string("LABEL=") + c.label + "\n"), std::string::npos) << tags;
          if (*c.uuid != '\0') {
            EXPECT_NE(tags.find(std::string("UUID=") + c.uuid + "\n"), std::string::npos) << tags;
          }
        }
      }
      EXPECT_FALSE(fileSystemTypeAt(folder).has_value());
      EXPECT_FALSE(fs::exists(folder));
      if (!image.empty()) {
        EXPECT_FALSE(fs::exists(image));
      }
      if (!device.empty()) {
        // A lazily unmounted file system lets its device go a moment later; the kernel then
        // detaches it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 50 ms and stops as soon as the device is free; the check after the loop
        // reports one that is still attached after 10 seconds.
        while (!loopDevicesReading(image).empty() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(loopDevicesReading(image).empty()) << image << " is still attached";
      }
    }
    // A single mount cleans up its own folder, not the shared root, which lasts until the Mounts
    // object goes.
    EXPECT_TRUE(fs::exists(perTestRoot));
  }
  EXPECT_FALSE(fs::exists(perTestRoot));
}

TEST(Mounts, Tmpfs_HasTheRequestedSize) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
  Mounts mounts;
  Mount drive = mounts.mountTmpfs(8 << 20);
  struct statvfs info {};
  ASSERT_EQ(::statvfs(drive.path().c_str(), &info), 0);
  // f_blocks counts in units of f_frsize, so the two are multiplied to get bytes: with 4 KiB
  // units, 2,048 blocks make 8 MiB.
  EXPECT_EQ(static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize, 8u << 20);
}

// A pulled drive: the folder stays, the mount goes, a file already open keeps reading.
TEST(Mounts, UnmountWhileAFileIsOpen_DetachesAndStillCleansUp) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::fat);
  Mounts mounts;
  TempTree tree;
  const std::function<Mount()> kinds[] = {
      [&] { return mounts.mountExt4("PULLED", "0f7b5a7e-3c1d-4e8f-a9b0-c1d2e3f4a5b6", 16); },
      [&] { return mounts.mountFat(16); },
  };
  for (const auto& makeDrive : kinds) {
    fs::path folder, image;
    std::string device;
    {
      Mount drive = makeDrive();
      SCOPED_TRACE(drive.path().string());
      folder = drive.path();
      image = drive.image();
      device = drive.device();
      const fs::path file = tree.writeFile(folder / "clip.bin", "still readable");
      // Opened before the unmount: the descriptor keeps the file system busy, so an ordinary
      // unmount would be refused with EBUSY.
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);

      drive.unmount();
      EXPECT_FALSE(drive.mounted());
      EXPECT_FALSE(fileSystemTypeAt(folder).has_value());
      EXPECT_TRUE(fs::is_directory(folder));
      // With the mount gone, the path leads to the empty folder that lay underneath it.
      EXPECT_FALSE(fs::exists(folder / "clip.bin"));
      char buffer[32] = {};
      // "still readable" is 14 bytes. The buffer starts zeroed, so the text is terminated for the
      // string comparison.
      EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 14);
      EXPECT_STREQ(buffer, "still readable");
      ::close(fd);
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(image));
    if (!device.empty()) {
      EXPECT_TRUE(loopDevicesReading(image).empty()) << image << " is still attached";
    }
  }
}

}  // namespace
}  // namespace ardentwick::testing
