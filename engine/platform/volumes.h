#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/platform/mount_table.h"

namespace ardentwick {

// The facts of one mounted volume.
struct Volume {
  std::filesystem::path mountPoint;
  std::string name;                 // the label, else the mount folder's name
  std::optional<std::string> uuid;  // none for tmpfs, overlay and mounts without a device
  std::optional<std::string> label;
  std::string fileSystemType;
  std::string source;
  bool isRootFileSystem = false;
  bool isInternal = false;
  bool isOnSystemDisk = false;  // a partition of the disk that holds "/" (never a loop device)
  bool isBrowsable = false;

  friend bool operator==(const Volume&, const Volume&) = default;
};

struct VolumeCapacity {
  std::int64_t total = 0;
  std::int64_t available = 0;  // what an unprivileged writer may still use

  friend bool operator==(const VolumeCapacity&, const VolumeCapacity&) = default;
};

// Reads volume facts from the mount table, udev's /dev/disk links, sysfs and, where udev made no
// links, the device's own superblock.
class Volumes {
 public:
  // The system's locations and the places a user's drives appear.
  Volumes();
  // Browsable roots are where a volume must be mounted to be shown to the user.
  Volumes(SystemLocations locations, std::vector<std::filesystem::path> browsableRoots);

  // /media, /run/media, /mnt and $HOME (when set).
  static std::vector<std::filesystem::path> defaultBrowsableRoots();

  // The volume that holds `path` after its symbolic links are resolved: the mount with the longest
  // mount point. None when the path does not exist or the mount table is unreadable.
  std::optional<Volume> holding(const std::filesystem::path& path) const;

  // The facts of one entry of `table` (the table is needed to find the root file system).
  Volume describe(const MountEntry& entry, const std::vector<MountEntry>& table) const;

  // Total and available bytes of the volume holding `path`; available is f_bavail×f_frsize, never
  // the blocks only root may use. Throws PosixError.
  static VolumeCapacity capacity(const std::filesystem::path& path,
                                 FileCalls& calls = systemFileCalls());

 private:
  SystemLocations m_locations;
  std::vector<std::filesystem::path> m_browsableRoots;
};

}  // namespace ardentwick
