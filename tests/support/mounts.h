#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

namespace ardentwick::testing {

// Every test mount lives below this folder; scripts/test removes what a crashed run left here.
inline constexpr const char* kTestMountRoot = "/tmp/ardentwick-test-mounts";

enum class MountKind { tmpfs, ext4, exfat, fat };

// This machine does not let the tests mount this kind (not root, no loop devices, no
// /dev/fuse, mount refused). ARDENTWICK_REQUIRE_MOUNT turns it into a skip, or a failure in CI.
class MountUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws MountUnavailable when one of the kinds cannot be mounted here. Probed once per process.
void requireMounting(std::initializer_list<MountKind> kinds);

// The file system type of the mount on exactly this folder as /proc/self/mountinfo lists it
// ("tmpfs", "ext4", "fuseblk" for exFAT, "fuse.fusefat" for FAT), or nothing when no file system
// is mounted there.
std::optional<std::string> fileSystemTypeAt(const std::filesystem::path& folder);

// True when the environment variable CI is "true": there, a test that cannot mount fails.
bool isContinuousIntegration();

// One mounted file system. Destruction unmounts it lazily (so a file a test left open cannot
// make the cleanup fail), detaches its loop device, deletes its image and removes the folder.
class Mount {
 public:
  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&& other) noexcept;
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  MountKind kind() const { return m_kind; }
  // The folder the file system is mounted on.
  const std::filesystem::path& path() const { return m_path; }
  // "/dev/loopN" for ext4 and exFAT; empty for tmpfs and FAT (fusefat reads the image itself).
  const std::string& device() const { return m_device; }
  // The image file; empty for tmpfs.
  const std::filesystem::path& image() const { return m_image; }

  // Unmounts lazily now, as when a drive is pulled: the folder stays, the mount goes, and files
  // open on it keep working until closed. The destructor still detaches and deletes the image.
  void unmount();
  bool mounted() const { return m_mounted; }

 private:
  friend class Mounts;
  Mount(MountKind kind, std::filesystem::path path, std::string device,
        std::filesystem::path image);
  void release() noexcept;

  MountKind m_kind = MountKind::tmpfs;
  std::filesystem::path m_path;
  std::string m_device;
  std::filesystem::path m_image;
  bool m_mounted = false;
};

// Makes mounts for one test, each in its own folder under a per-test folder of kTestMountRoot
// named after the process and the running test. Each call first checks requireMounting, so
// guard the test with ARDENTWICK_REQUIRE_MOUNT. Sizes are small: images are sparse files.
class Mounts {
 public:
  Mounts();
  // Removes the per-test folder when it is empty; never removes anything recursively, so a
  // mount that is still alive cannot lose files.
  ~Mounts();
  Mounts(const Mounts&) = delete;
  Mounts& operator=(const Mounts&) = delete;

  const std::filesystem::path& root() const { return m_root; }

  Mount mountTmpfs(std::uint64_t sizeBytes);
  // mkfs.ext4 -L label -U uuid on a loop device.
  Mount mountExt4(const std::string& label, const std::string& uuid, int sizeMiB);
  // mkfs.exfat on a loop device, mounted with mount.exfat-fuse (it needs a block device).
  Mount mountExfat(int sizeMiB, const std::string& label = {});
  // mkfs.fat on an image mounted read-write with fusefat; no device, so no UUID.
  Mount mountFat(int sizeMiB, const std::string& label = {});

 private:
  std::filesystem::path nextFolder(const char* kind);

  std::filesystem::path m_root;
  int m_count = 0;
};

}  // namespace ardentwick::testing

// Skips the test with the reason when this machine cannot mount every kind given; fails it
// instead when CI=true, where mounting must work. Use in a test body or SetUp:
//   ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::exfat);
#define ARDENTWICK_REQUIRE_MOUNT(...)                                               \
  do {                                                                              \
    std::string ardentwickMountRefusal;                                             \
    try {                                                                           \
      ::ardentwick::testing::requireMounting({__VA_ARGS__});                        \
    } catch (const ::ardentwick::testing::MountUnavailable& ardentwickMountError) { \
      ardentwickMountRefusal = ardentwickMountError.what();                         \
    }                                                                               \
    if (!ardentwickMountRefusal.empty()) {                                          \
      if (::ardentwick::testing::isContinuousIntegration()) {                       \
        FAIL() << "mounting must work in CI: " << ardentwickMountRefusal;           \
      }                                                                             \
      GTEST_SKIP() << "cannot mount here: " << ardentwickMountRefusal;              \
    }                                                                               \
  } while (false)
