#include "engine/copy/space_check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

#include "engine/platform/byte_format.h"
#include "engine/platform/error.h"

namespace ardentwick {
namespace {

constexpr std::int64_t kMostBytes = std::numeric_limits<std::int64_t>::max();

// required x roots - already copied + headroom - available, saturated at kMostBytes: a need
// that cannot be counted can never be met.
std::int64_t missingBytes(std::int64_t required, const DestinationSpace& destination) {
  // An entry stands for at least one root.
  const std::int64_t roots = std::max(1, destination.rootCount);
  std::int64_t needed = 0;
  if (__builtin_mul_overflow(required, roots, &needed)) return required < 0 ? 0 : kMostBytes;
  // What is there already is never more than the offload itself.
  needed -=
      std::clamp<std::int64_t>(destination.alreadyCopied, 0, std::max<std::int64_t>(needed, 0));
  if (__builtin_add_overflow(needed, SpaceCheck::kHeadroom, &needed)) {
    return required < 0 ? 0 : kMostBytes;
  }
  std::int64_t missing = 0;
  if (__builtin_sub_overflow(needed, destination.available, &missing)) {
    return destination.available < 0 ? kMostBytes : 0;
  }
  return missing;
}

}  // namespace

std::string Shortfall::message() const {
  return volumeName + " needs " + byteFormat::byteCount(bytesShort) + " more";
}

namespace SpaceCheck {

std::vector<Shortfall> shortfalls(std::int64_t required,
                                  const std::vector<DestinationSpace>& destinations) {
  std::vector<Shortfall> result;
  for (const DestinationSpace& destination : destinations) {
    std::int64_t missing = missingBytes(required, destination);
    if (missing > 0) result.push_back(Shortfall{destination.name, missing});
  }
  return result;
}

std::int64_t available(const std::filesystem::path& path, FileCalls& calls) {
  struct statvfs volume {};
  if (int status = calls.statvfs(path.string(), &volume); status < 0) {
    throw PosixError("statvfs", path, -status);
  }
  // f_bfree would count the blocks kept for root, which an offload cannot use.
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(volume.f_bavail),
                             static_cast<std::uint64_t>(volume.f_frsize), &bytes) ||
      bytes > static_cast<std::uint64_t>(kMostBytes)) {
    return kMostBytes;
  }
  return static_cast<std::int64_t>(bytes);
}

std::vector<DestinationSpace> destinations(const std::vector<DestinationRoot>& roots,
                                           FileCalls& calls) {
  std::vector<DestinationSpace> drives;
  std::vector<dev_t> devices;
  for (const DestinationRoot& root : roots) {
    struct stat info {};
    if (calls.stat(root.root.string(), &info) < 0) continue;
    auto known = std::find(devices.begin(), devices.end(), info.st_dev);
    if (known != devices.end()) {
      DestinationSpace& drive = drives[static_cast<size_t>(known - devices.begin())];
      drive.rootCount += 1;
      if (__builtin_add_overflow(drive.alreadyCopied, root.alreadyCopied, &drive.alreadyCopied)) {
        drive.alreadyCopied = kMostBytes;
      }
      continue;
    }
    std::int64_t space = 0;
    try {
      space = available(root.root, calls);
    } catch (const PosixError&) {
      space = 0;  // the start check then asks for room it cannot promise
    }
    devices.push_back(info.st_dev);
    drives.push_back(DestinationSpace{root.name, space, 1, root.alreadyCopied});
  }
  return drives;
}

std::int64_t free(std::optional<std::int64_t> important, std::optional<std::int64_t> available) {
  return std::max(important.value_or(0), available.value_or(0));
}

}  // namespace SpaceCheck
}  // namespace ardentwick
