/*
 * Mounts small file systems for tests by running the system's mounting tools, and takes them down
 * again. Each mount method first asks requireMounting, which probes a kind once and remembers the
 * answer. It then makes a numbered folder and builds the Mount before attaching or mounting
 * anything, filling in the device and the mounted flag as the steps succeed. An exception halfway
 * therefore leaves the Mount's destructor to undo just what was done. Teardown runs in the
 * opposite order: unmount, detach the device, delete the image, remove the folder.
 */
#include "tests/support/mounts.h"

#include "tests/support/run_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

namespace ardentwick::testing {

namespace {

const char* kindName(MountKind kind) {
  switch (kind) {
    case MountKind::tmpfs:
      return "tmpfs";
    case MountKind::ext4:
      return "ext4";
    case MountKind::exfat:
      return "exfat";
    case MountKind::fat:
      return "fat";
  }
  return "unknown";
}

bool isFuse(MountKind kind) { return kind == MountKind::exfat || kind == MountKind::fat; }

// exFAT counts here and in isFuse, so its probe checks both loop devices and /dev/fuse. FAT needs
// only the latter.
bool usesLoopDevice(MountKind kind) { return kind == MountKind::ext4 || kind == MountKind::exfat; }

// Command output ends in a newline, which would spoil a device path passed on to the next command.
// The cast is needed because std::isspace is undefined for negative char values.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  return text;
}

// /proc/self/mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash. In "a\040b" (size 6) it sits at i = 1, and 1 + 3
    // < 6 holds; octal 040 is 32, a space. i then becomes 4 and the loop's own step moves it to
    // the "b". Anything that is not three octal digits is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(octal, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Mounts and unmounts a tiny tmpfs: being root is not enough in a container without the
// capability to mount.
std::optional<std::string> probeMountPermission() {
  const std::filesystem::path folder =
      std::filesystem::path(kTestMountRoot) / ("probe-" + std::to_string(::getpid()));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return "cannot create " + folder.string() + ": " + error.message();
  }
  CommandResult mounted =
      runCommand({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder.string()});
  // The probe must be unmounted before the folder is removed, since a mount point cannot be
  // deleted.
  if (mounted.exitCode == 0) {
    runCommand({"umount", "-l", folder.string()});
  }
  std::filesystem::remove(folder, error);
  if (mounted.exitCode != 0) {
    return "mount -t tmpfs was refused: " + trimmed(mounted.output);
  }
  return std::nullopt;
}

// Why this kind cannot be mounted here, or nothing when it can.
std::optional<std::string> probe(MountKind kind) {
  if (::geteuid() != 0) {
    return "mounting needs root; the tests run as uid " + std::to_string(::geteuid());
  }
  // Static, so the trial mount runs once per process and its answer serves every kind. It comes
  // after the uid check, which gives a clearer reason when the tests do not run as root.
  static const std::optional<std::string> permission = probeMountPermission();
  if (permission) {
    return permission;
  }
  if (usesLoopDevice(kind)) {
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
      return "no loop devices: /dev/loop-control: " + std::string(std::strerror(errno));
    }
    CommandResult free = runCommand({"losetup", "-f"});
    if (free.exitCode != 0) {
      return "no free loop device: " + trimmed(free.output);
    }
  }
  if (isFuse(kind)) {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      return "cannot open /dev/fuse: " + std::string(std::strerror(errno));
    }
    ::close(fd);
  }
  return std::nullopt;
}

// The result must be a single path component, so the slashes of parameterized tests are replaced:
// "Kinds/MountTest.Works/0" becomes "Kinds_MountTest.Works_0". The cut to 120 characters leaves
// room for the process id and instance number that Mounts adds.
std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                     : std::string("outside-test");
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
      c = '_';
    }
  }
  return name.substr(0, 120);
}

// The file has to exist before resize_file can extend it. The extension is a hole, so disk space
// is used only as blocks are written.
void createSparseImage(const std::filesystem::path& image, std::uint64_t bytes) {
  std::ofstream(image, std::ios::binary | std::ios::trunc).close();
  std::filesystem::resize_file(image, bytes);
}

// Widened before multiplying: 4096 MiB is 4,294,967,296 bytes, which a 32-bit int cannot hold.
std::uint64_t mebibytes(int count) { return static_cast<std::uint64_t>(count) * 1024 * 1024; }

}  // namespace

// An empty optional in the map means the kind can be mounted; a string is the reason it cannot.
// The lock is held while probing, so two threads never probe the same kind. The first refused kind
// throws, leaving later ones unprobed.
void requireMounting(std::initializer_list<MountKind> kinds) {
  static std::mutex mutex;
  static std::map<MountKind, std::optional<std::string>> probed;
  std::lock_guard lock(mutex);
  for (MountKind kind : kinds) {
    auto found = probed.find(kind);
    if (found == probed.end()) {
      found = probed.emplace(kind, probe(kind)).first;
    }
    if (found->second) {
      throw MountUnavailable(std::string(kindName(kind)) + ": " + *found->second);
    }
  }
}

// Paths are compared as text, so a trailing slash or a symbolic link in the folder finds nothing.
// An unreadable table also gives an empty result.
std::optional<std::string> fileSystemTypeAt(const std::filesystem::path& folder) {
  // Fields: id, parent, major:minor, root, mount point, options, optional fields, "-", type.
  std::ifstream table("/proc/self/mountinfo");
  std::optional<std::string> type;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, field;
    if (!(fields >> id >> parent >> device >> root >> mountPoint) ||
        unescapeMountField(mountPoint) != folder.string()) {
      continue;
    }
    // The number of optional fields varies, so the type is found by reading up to the "-" rather
    // than by position.
    while (fields >> field && field != "-") {
    }
    if (fields >> field) {
      // The last listed mount on a folder is the one in use.
      type = field;
    }
  }
  return type;
}

bool isContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

Mount::Mount(MountKind kind, std::filesystem::path path, std::string device,
             std::filesystem::path image)
    : m_kind(kind),
      m_path(std::move(path)),
      m_device(std::move(device)),
      m_image(std::move(image)) {}

// std::exchange empties the source, where a plain move leaves strings and paths unspecified. With
// nothing set, the source's release() touches no mount, device or file.
Mount::Mount(Mount&& other) noexcept
    : m_kind(other.m_kind),
      m_path(std::exchange(other.m_path, {})),
      m_device(std::exchange(other.m_device, {})),
      m_image(std::exchange(other.m_image, {})),
      m_mounted(std::exchange(other.m_mounted, false)) {}

// What this object already holds is released first, or its mount and device would be left behind.
Mount& Mount::operator=(Mount&& other) noexcept {
  if (this != &other) {
    release();
    m_kind = other.m_kind;
    m_path = std::exchange(other.m_path, {});
    m_device = std::exchange(other.m_device, {});
    m_image = std::exchange(other.m_image, {});
    m_mounted = std::exchange(other.m_mounted, false);
  }
  return *this;
}

Mount::~Mount() { release(); }

// FUSE kinds try fusermount first and fall back to umount. If umount fails too, this throws with
// m_mounted still true, so the destructor tries again.
void Mount::unmount() {
  if (!m_mounted) {
    return;
  }
  if (isFuse(m_kind) && runCommand({"fusermount", "-uz", m_path.string()}).exitCode == 0) {
    m_mounted = false;
    return;
  }
  runCommandOrThrow({"umount", "-l", m_path.string()});
  m_mounted = false;
}

// Cleanup must not throw from a destructor: each step is tried on its own, and scripts/test
// removes whatever is left on its next run.
void Mount::release() noexcept {
  try {
    unmount();
  } catch (...) {
    m_mounted = false;
  }
  try {
    // A device still held by a lazily unmounted file system is detached when it is let go.
    if (!m_device.empty()) {
      runCommand({"losetup", "-d", m_device});
    }
  } catch (...) {
  }
  m_device.clear();
  std::error_code error;
  // The fields are cleared as they are dealt with, so a second release() finds nothing to do.
  if (!m_image.empty()) {
    std::filesystem::remove(m_image, error);
  }
  m_image.clear();
  if (!m_path.empty()) {
    // Not recursive: after a lazy unmount this is the empty folder underneath.
    std::filesystem::remove(m_path, error);
  }
  m_path.clear();
}

// Process 4321 running Fat.Works gets "4321-Fat.Works", with "-3" added if this is the third
// instance. Instances are counted over the whole process, not per test. The folder itself is
// created by the first nextFolder call.
Mounts::Mounts()
    : m_root(std::filesystem::path(kTestMountRoot) /
             (std::to_string(::getpid()) + "-" + currentTestName())) {
  static std::atomic<int> instances{0};
  const int instance = ++instances;
  if (instance > 1) {
    // Appended in two steps: g++ 12 at -O3 sees a bound past any object in the string that
    // "-" + std::string builds (a false -Wstringop-overflow).
    m_root += "-";
    m_root += std::to_string(instance);
  }
}

// Removal succeeds only once every Mount has gone, so declare the Mounts object before the Mount
// objects it makes.
Mounts::~Mounts() {
  std::error_code error;
  std::filesystem::remove(m_root, error);
}

// One counter serves all kinds: "tmpfs-1" may be followed by "ext4-2".
std::filesystem::path Mounts::nextFolder(const char* kind) {
  std::filesystem::path folder = m_root / (std::string(kind) + "-" + std::to_string(++m_count));
  std::filesystem::create_directories(folder);
  return folder;
}

Mount Mounts::mountTmpfs(std::uint64_t sizeBytes) {
  requireMounting({MountKind::tmpfs});
  Mount mount(MountKind::tmpfs, nextFolder("tmpfs"), {}, {});
  runCommandOrThrow({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(sizeBytes), "tmpfs",
                     mount.path().string()});
  mount.m_mounted = true;
  return mount;
}

Mount Mounts::mountExt4(const std::string& label, const std::string& uuid, int sizeMiB) {
  requireMounting({MountKind::ext4});
  std::filesystem::path folder = nextFolder("ext4");
  // The image lies beside the folder, as in "ext4-1.img", because inside it the mount would hide
  // it.
  std::filesystem::path image = folder.string() + ".img";
  Mount mount(MountKind::ext4, folder, {}, image);
  createSparseImage(image, mebibytes(sizeMiB));
  // Finding and attaching the device is one command, so no other process can take it in between.
  // It is stored at once so that a failing mkfs still gets it detached.
  mount.m_device = trimmed(runCommandOrThrow({"losetup", "-f", "--show", image.string()}));
  runCommandOrThrow({"mkfs.ext4", "-q", "-F", "-L", label, "-U", uuid, mount.device()});
  runCommandOrThrow({"mount", "-t", "ext4", mount.device(), folder.string()});
  mount.m_mounted = true;
  return mount;
}

Mount Mounts::mountExfat(int sizeMiB, const std::string& label) {
  requireMounting({MountKind::exfat});
  std::filesystem::path folder = nextFolder("exfat");
  std::filesystem::path image = folder.string() + ".img";
  Mount mount(MountKind::exfat, folder, {}, image);
  createSparseImage(image, mebibytes(sizeMiB));
  mount.m_device = trimmed(runCommandOrThrow({"losetup", "-f", "--show", image.string()}));
  std::vector<std::string> format = {"mkfs.exfat"};
  if (!label.empty()) {
    format.insert(format.end(), {"-L", label});
  }
  format.push_back(mount.device());
  runCommandOrThrow(format);
  runCommandOrThrow({"mount.exfat-fuse", mount.device(), folder.string()});
  mount.m_mounted = true;
  // A zero exit code is not taken as proof of a mount, so the mount table is checked as well.
  // m_mounted is already true, so this throw still leads to an unmount.
  if (!fileSystemTypeAt(folder)) {
    throw CommandFailed("mount.exfat-fuse returned but " + folder.string() + " is not mounted");
  }
  return mount;
}

Mount Mounts::mountFat(int sizeMiB, const std::string& label) {
  requireMounting({MountKind::fat});
  std::filesystem::path folder = nextFolder("fat");
  std::filesystem::path image = folder.string() + ".img";
  Mount mount(MountKind::fat, folder, {}, image);
  createSparseImage(image, mebibytes(sizeMiB));
  std::vector<std::string> format = {"mkfs.fat"};
  if (!label.empty()) {
    format.insert(format.end(), {"-n", label});
  }
  // The image file is formatted directly. m_device stays empty, and release() then skips losetup.
  format.push_back(image.string());
  runCommandOrThrow(format);
  // rw+ is fusefat's read-write mode; allow_other lets a dropped-privilege child in, as
  // exfat-fuse does by default.
  runCommandOrThrow({"fusefat", "-o", "rw+,allow_other", image.string(), folder.string()});
  mount.m_mounted = true;
  if (!fileSystemTypeAt(folder)) {
    throw CommandFailed("fusefat returned but " + folder.string() + " is not mounted");
  }
  return mount;
}

}  // namespace ardentwick::testing
