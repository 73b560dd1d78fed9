/*
 * Builds the description of a mounted volume by joining several system sources. A path is
 * resolved, matched to its entry in the mount table, and described from there: identity comes from
 * udev's links or the superblock, and the disks beneath come from sysfs. Those disks are compared
 * with the ones under "/" to tell internal from external, and the mount point is compared with the
 * browsable roots. Lookups that fail along the way leave a fact empty or at its default; only
 * capacity throws, since it asks the file system directly.
 */
#include "engine/platform/volumes.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// File systems that are the kernel's or a desktop's plumbing, never a user's drive.
const std::set<std::string, std::less<>>& pseudoFileSystems() {
  static const std::set<std::string, std::less<>> types = {
      "autofs",
      "binfmt_misc",
      "bpf",
      "cgroup",
      "cgroup2",
      "configfs",
      "debugfs",
      "devpts",
      "devtmpfs",
      "efivarfs",
      "fusectl",
      "hugetlbfs",
      "mqueue",
      "nsfs",
      "overlay",
      "proc",
      "pstore",
      "ramfs",
      "rootfs",
      "rpc_pipefs",
      "securityfs",
      "selinuxfs",
      "squashfs",
      "sysfs",
      "tmpfs",
      "tracefs",
      "fuse.portal",
      "fuse.lxcfs",
      "fuse.gvfsd-fuse",
      "fuse.snapfuse",
      "fuse.squashfuse",
  };
  return types;
}

// Resolves all symbolic links to an absolute path; none when a component is missing or cannot be
// reached.
std::optional<fs::path> realPath(const fs::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return fs::path(resolved);
}

std::optional<std::string> readLink(const fs::path& path) {
  char target[PATH_MAX];
  ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return std::nullopt;
  // readlink does not terminate its result, so the string is built from the returned length.
  return std::string(target, static_cast<size_t>(length));
}

// The first line of a small sysfs attribute, or nothing.
std::optional<std::string> readAttribute(const fs::path& path) {
  try {
    std::string text = files::readFile(path, 4096);
    // Cutting the line end lets callers compare the value directly with text such as "1" or "SD".
    size_t end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Returns 0 to 15, or -1 for a character that is no hexadecimal digit, which decodeUdevName uses
// as its test.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// udev writes unsafe bytes of labels in link names as "\xNN" ("\x20" for a space).
std::string decodeUdevName(std::string_view name) {
  std::string text;
  for (size_t i = 0; i < name.size(); ++i) {
    // An escape needs four characters, so i + 3 must still be inside the name. "My\x20Card"
    // becomes "My Card", while a cut-off "\x2" is copied as it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        hexValue(name[i + 2]) >= 0 && hexValue(name[i + 3]) >= 0) {
      text.push_back(static_cast<char>(hexValue(name[i + 2]) * 16 + hexValue(name[i + 3])));
      // With the loop's own step this passes all four characters of the escape.
      i += 3;
      continue;
    }
    text.push_back(name[i]);
  }
  return text;
}

// The name of the udev link in `folder` that points at the device `kernelName`.
std::optional<std::string> linkNameFor(const fs::path& folder, const std::string& kernelName) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::set<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // A read error ends the scan, but names already found still count.
    if (error) break;
    std::optional<std::string> target = readLink(it->path());
    // Link targets are usually relative, such as "../../sdb1", so only the last component is
    // compared with the kernel's name.
    if (target && fs::path(*target).filename() == kernelName) {
      names.insert(it->path().filename().string());
    }
  }
  // Sorted, so that the answer does not depend on the folder's order.
  if (names.empty()) return std::nullopt;
  return decodeUdevName(*names.begin());
}

// Lets unique_ptr free the probe on every return path of probeSuperblock.
struct BlkidProbeDeleter {
  void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

struct ProbedIdentity {
  std::optional<std::string> uuid;
  std::optional<std::string> label;
};

// Reads UUID and label from the superblock of a readable device or image file.
ProbedIdentity probeSuperblock(const std::string& source) {
  ProbedIdentity identity;
  // Sources such as "tmpfs" are not paths and have no superblock to read.
  if (source.empty() || source.front() != '/') return identity;
  struct stat info {};
  // Only devices and image files: opening a FIFO or socket could block.
  if (::stat(source.c_str(), &info) != 0 || !(S_ISBLK(info.st_mode) || S_ISREG(info.st_mode))) {
    return identity;
  }
  std::unique_ptr<blkid_struct_probe, BlkidProbeDeleter> probe(
      blkid_new_probe_from_filename(source.c_str()));
  if (!probe) return identity;
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID);
  // A nonzero result covers errors, nothing recognised and conflicting signatures; in each case
  // both fields stay empty.
  if (blkid_do_safeprobe(probe.get()) != 0) return identity;
  const char* value = nullptr;
  size_t length = 0;
  if (blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) == 0 && value != nullptr) {
    // The value points into memory owned by the probe, so it is copied before the probe is freed.
    identity.uuid = std::string(value);
  }
  if (blkid_probe_lookup_value(probe.get(), "LABEL", &value, &length) == 0 && value != nullptr) {
    identity.label = std::string(value);
  }
  return identity;
}

// Compares whole components, not characters: "/mnt2" is not under "/mnt", and a path counts as
// under itself.
bool isUnder(const fs::path& path, const fs::path& root) {
  std::vector<std::string> inner = paths::components(path);
  std::vector<std::string> outer = paths::components(root);
  if (inner.size() < outer.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

// Maps mount entries to block devices and their disks through the sysfs tree rooted at m_sys.
class SysBlock {
 public:
  explicit SysBlock(const fs::path& sys) : m_sys(sys) {}

  // The kernel's name of the entry's block device ("sdb1", "loop0", "dm-0").
  std::optional<std::string> kernelName(const MountEntry& entry) const {
    // The resolved sysfs folder is named after the kernel's device, so it is preferred; the
    // entry's source is the fallback.
    if (std::optional<fs::path> folder = deviceFolder(entry)) return folder->filename().string();
    return sourceName(entry);
  }

  // The sysfs folder of the entry's block device.
  std::optional<fs::path> deviceFolder(const MountEntry& entry) const {
    // Device 8:17 is looked up as "dev/block/8:17", a link that resolves to the device's real
    // folder.
    fs::path byNumber =
        m_sys / "dev" / "block" / (std::to_string(entry.major) + ":" + std::to_string(entry.minor));
    // Anonymous devices (btrfs, FUSE without a device) have major 0 and no such folder.
    if (entry.major != 0) {
      if (std::optional<fs::path> folder = realPath(byNumber)) return folder;
    }
    if (std::optional<std::string> name = sourceName(entry)) {
      return realPath(m_sys / "class" / "block" / *name);
    }
    return std::nullopt;
  }

  // The whole disks under a device: its disk when it is a partition, and through device mapper
  // (encryption, LVM) the disks beneath.
  std::vector<fs::path> disks(const fs::path& device, int depth = 0) const {
    // Only partitions have a "partition" attribute, and their folder sits inside that of their
    // disk: ".../sdb/sdb1" gives ".../sdb".
    fs::path disk = files::existsFollowing(device / "partition") ? device.parent_path() : device;
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(disk / "slaves", error);
    // The depth limit ends the recursion however the devices are stacked; at depth 8 the device
    // itself is returned as the disk.
    if (!error && depth < 8) {
      for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        // For "dm-0" over "sda2", the entry "slaves/sda2" resolves to the partition's folder, and
        // the recursive call turns that into "sda". Two lower devices on one disk list that disk
        // twice, which describe tolerates because it only asks whether some disk matches.
        if (std::optional<fs::path> lower =
                realPath(m_sys / "class" / "block" / it->path().filename())) {
          for (fs::path& below : disks(*lower, depth + 1)) found.push_back(std::move(below));
        }
      }
    }
    // With nothing beneath, the device is itself the whole disk, so the result is never empty.
    if (found.empty()) found.push_back(disk);
    return found;
  }

  // Disk images, removable media, USB devices and SD cards (whose readers never report removable
  // media) are the user's drives.
  bool isExternalDisk(const fs::path& disk) const {
    std::string name = disk.filename().string();
    if (name.rfind("loop", 0) == 0) return true;
    // A missing attribute reads as none, which never equals "1".
    if (readAttribute(disk / "removable") == "1") return true;
    if (readAttribute(disk / "device" / "type") == "SD") return true;
    // The real sysfs path of a USB disk passes through a bus folder such as "usb2".
    for (const std::string& component : paths::components(disk.lexically_relative(m_sys))) {
      if (component.rfind("usb", 0) == 0) return true;
    }
    return false;
  }

 private:
  static std::optional<std::string> sourceName(const MountEntry& entry) {
    // Gives none for sources outside /dev/, so they are never matched against udev's links by
    // name.
    if (entry.source.rfind("/dev/", 0) != 0) return std::nullopt;
    // /dev/mapper names and /dev/disk links point at the kernel's node.
    if (std::optional<fs::path> node = realPath(entry.source)) return node->filename().string();
    // If the node cannot be resolved, the last component of the source is used as written.
    return fs::path(entry.source).filename().string();
  }

  fs::path m_sys;
};

}  // namespace

Volumes::Volumes() : Volumes(SystemLocations{}, defaultBrowsableRoots()) {}

Volumes::Volumes(SystemLocations locations, std::vector<fs::path> browsableRoots)
    : m_locations(std::move(locations)), m_browsableRoots(std::move(browsableRoots)) {}

std::vector<fs::path> Volumes::defaultBrowsableRoots() {
  std::vector<fs::path> roots = {"/media", "/run/media", "/mnt"};
  // A HOME that is unset, empty or relative adds no root.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    roots.emplace_back(home);
  }
  return roots;
}

std::optional<Volume> Volumes::holding(const fs::path& path) const {
  // Links are resolved first, so a link on one volume that points into another finds the volume
  // where the target lies.
  std::optional<fs::path> real = realPath(path);
  if (!real) return std::nullopt;
  std::vector<MountEntry> table;
  try {
    table = MountTable::read(m_locations);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::optional<MountEntry> entry = MountTable::holding(table, *real);
  if (!entry) return std::nullopt;
  return describe(*entry, table);
}

Volume Volumes::describe(const MountEntry& entry, const std::vector<MountEntry>& table) const {
  Volume volume;
  volume.mountPoint = entry.mountPoint;
  volume.fileSystemType = entry.fileSystemType;
  volume.source = entry.source;
  volume.isRootFileSystem = entry.mountPoint == "/";

  SysBlock sysBlock(m_locations.sys);
  if (std::optional<std::string> kernelName = sysBlock.kernelName(entry)) {
    volume.uuid = linkNameFor(m_locations.diskByUuid, *kernelName);
    volume.label = linkNameFor(m_locations.diskByLabel, *kernelName);
  }
  // Without udev's links (no udev, or a device udev has not seen) ask the superblock.
  if (!volume.uuid && !volume.label) {
    // This runs only when both links are missing, so assigning both fields overwrites nothing
    // found earlier.
    ProbedIdentity probed = probeSuperblock(entry.source);
    volume.uuid = probed.uuid;
    volume.label = probed.label;
  }
  // Empty values become none, so an empty label falls through to the folder name below.
  if (volume.uuid && volume.uuid->empty()) volume.uuid.reset();
  if (volume.label && volume.label->empty()) volume.label.reset();

  if (volume.label) {
    volume.name = *volume.label;
  } else {
    // The path "/" has an empty filename, so the root needs its own name.
    volume.name = entry.mountPoint == "/" ? "/" : entry.mountPoint.filename().string();
  }

  // Without a device folder, as for network or tmpfs mounts, isInternal and isOnSystemDisk both
  // stay false.
  if (std::optional<fs::path> device = sysBlock.deviceFolder(entry)) {
    std::vector<fs::path> rootDisks;
    // Searches from the end because a later mount on "/" covers an earlier one; the search stops
    // there even if that entry has no device.
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
      if (it->mountPoint == "/") {
        if (std::optional<fs::path> rootDevice = sysBlock.deviceFolder(*it)) {
          rootDisks = sysBlock.disks(*rootDevice);
        }
        break;
      }
    }
    std::vector<fs::path> disks = sysBlock.disks(*device);
    bool onRootDisk = false;
    bool external = false;
    for (const fs::path& disk : disks) {
      for (const fs::path& rootDisk : rootDisks) onRootDisk = onRootDisk || disk == rootDisk;
      external = external || sysBlock.isExternalDisk(disk);
    }
    // Sharing a disk with "/" outweighs being external: on a system started from a USB stick, the
    // stick's other partitions are internal. Otherwise one external disk among several is enough
    // to make the volume external.
    volume.isInternal = onRootDisk || !external;
    volume.isOnSystemDisk = onRootDisk;
  }

  if (pseudoFileSystems().count(entry.fileSystemType) == 0) {
    for (const fs::path& root : m_browsableRoots) {
      // The first matching root settles it; a volume mounted exactly on a root counts too.
      if (isUnder(entry.mountPoint, paths::resolveExistingPrefix(root))) {
        volume.isBrowsable = true;
        break;
      }
    }
  }
  return volume;
}

VolumeCapacity Volumes::capacity(const fs::path& path, FileCalls& calls) {
  struct statvfs info {};
  if (int result = calls.statvfs(path.string(), &info); result < 0) {
    // The call reports failure as a negative errno value, so the sign is turned back for the
    // error.
    throw PosixError("statvfs", path, -result);
  }
  auto bytes = [&](unsigned long long blocks) -> std::int64_t {
    const auto limit = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    const unsigned long long unit = info.f_frsize;
    // Dividing first detects overflow without causing it, and the zero test prevents division by
    // zero. With 2^51 blocks of 4096 bytes, limit / blocks is 4095, so the result is capped at the
    // largest int64 instead of wrapping.
    if (blocks != 0 && unit > limit / blocks) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * unit);
  };
  return VolumeCapacity{bytes(info.f_blocks), bytes(info.f_bavail)};
}

}  // namespace ardentwick
