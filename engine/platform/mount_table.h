#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentwick {

// Where the kernel and udev publish what is mounted and what the block devices are. Tests point
// these at fixture trees.
struct SystemLocations {
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
  std::filesystem::path diskByUuid = "/dev/disk/by-uuid";
  std::filesystem::path diskByLabel = "/dev/disk/by-label";
  std::filesystem::path sys = "/sys";

  friend bool operator==(const SystemLocations&, const SystemLocations&) = default;
};

// One line of the mount table, with the escapes of its path fields undone.
struct MountEntry {
  int mountId = 0;
  int parentId = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;  // the folder of the file system that is mounted (bind mounts)
  std::filesystem::path mountPoint;
  std::string mountOptions;
  std::string fileSystemType;
  std::string source;  // the device, or the file system's own word ("tmpfs", "fusefat")
  std::string superOptions;

  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

namespace MountTable {

// Undoes the kernel's octal escapes ("\040" for a space, "\011", "\012", "\134"). A backslash that
// does not start three octal digits stays as it is.
std::string unescape(std::string_view field);

// Parses the text of a mountinfo file. Lines that do not have the mountinfo shape are skipped and
// logged, so one odd line never hides the other mounts.
std::vector<MountEntry> parse(std::string_view text);

// Reads and parses the mountinfo file; throws PosixError when it cannot be read.
std::vector<MountEntry> read(const SystemLocations& locations = {});

// The entry whose mount point is the longest whole-component prefix of `realPath` (a path with
// symbolic links already resolved). Of entries stacked on one mount point, the last listed is the
// one on top.
std::optional<MountEntry> holding(const std::vector<MountEntry>& entries,
                                  const std::filesystem::path& realPath);

}  // namespace MountTable
}  // namespace ardentwick
