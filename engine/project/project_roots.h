#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/platform/volumes.h"

namespace ardentwick {

// Which of a project's roots are its drives now. On Linux a folder outlives its drive: a mount
// folder stays behind, empty, on the system disk when the drive goes, and another drive may be
// mounted on it. So a root counts only when the project's record is on it and, where the
// project knows the volume the root was on, the volume there now is that one. Plain functions
// of the roots, what is known of them and the mount table: they may run on any thread.
namespace ProjectRoots {

// What the project knows of the volume of each root: its DestinationIdentity (the text the
// record names drives by) while it held the project. Only roots on a volume with a UUID are
// known; the others are judged by their record alone.
using KnownVolumes = std::map<std::filesystem::path, std::string>;

// The project's record file is on the root (read through links, as the root may be reached).
bool holdsProject(const std::filesystem::path& root);

// The volumes of the roots that hold the project now.
KnownVolumes identify(const std::vector<std::filesystem::path>& roots,
                      const Volumes& volumes = Volumes());

// The root holds the project and, when its volume is known, lies on that volume now.
bool isAvailable(const std::filesystem::path& root, const KnownVolumes& known,
                 const Volumes& volumes = Volumes());

// The available roots, in the given order.
std::vector<std::filesystem::path> available(const std::vector<std::filesystem::path>& roots,
                                             const KnownVolumes& known,
                                             const Volumes& volumes = Volumes());

}  // namespace ProjectRoots
}  // namespace ardentwick
