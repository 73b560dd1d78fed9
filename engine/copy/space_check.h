#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform/file_calls.h"

namespace ardentwick {

// One destination drive as the space check sees it.
struct DestinationSpace {
  std::string name;
  std::int64_t available = 0;
  // How many project roots on this drive the offload writes to; each takes a full copy.
  int rootCount = 1;
  // Bytes of the offload the drive holds already (what a resumed card copied there before):
  // they need no room again.
  std::int64_t alreadyCopied = 0;

  friend bool operator==(const DestinationSpace&, const DestinationSpace&) = default;
};

// A drive that lacks room; bytesShort is always greater than 0.
struct Shortfall {
  std::string volumeName;
  std::int64_t bytesShort = 0;

  // "<volume> needs <size> more".
  std::string message() const;

  friend bool operator==(const Shortfall&, const Shortfall&) = default;
};

namespace SpaceCheck {

// Every drive must keep this much free after the offload (decimal, not 512 MiB).
inline constexpr std::int64_t kHeadroom = 512'000'000;

// The drives that cannot take `required` bytes for each of their roots, less what they hold
// already, plus the headroom, in the order given. A need too large to count is as short as a
// drive can be.
std::vector<Shortfall> shortfalls(std::int64_t required,
                                  const std::vector<DestinationSpace>& destinations);

// Free bytes for an unprivileged writer on the volume that holds `path` (f_bavail x f_frsize).
// Throws PosixError when the volume cannot be asked.
std::int64_t available(const std::filesystem::path& path, FileCalls& calls = systemFileCalls());

// A project root that an offload writes to, with the name its drive is shown by and the bytes
// of the offload it holds already.
struct DestinationRoot {
  std::filesystem::path root;
  std::string name;
  std::int64_t alreadyCopied = 0;
};

// The drives the roots lie on, one entry per drive (device), in the order of each drive's
// first root: the first root's name, the free space, how many of the roots it holds and what
// they hold already (summed, saturating). A root that is not there is no drive to copy to and
// is left out; a drive that cannot tell its free space has none to offer (0 bytes).
std::vector<DestinationSpace> destinations(const std::vector<DestinationRoot>& roots,
                                           FileCalls& calls = systemFileCalls());

// The larger of the two capacities, a missing one counting as 0.
std::int64_t free(std::optional<std::int64_t> important, std::optional<std::int64_t> available);

}  // namespace SpaceCheck
}  // namespace ardentwick
