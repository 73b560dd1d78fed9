#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/platform/volumes.h"

namespace ardentwick {

// Which of a project's roots are its drives now. On Linux a folder outlives its drive: a mount
// folder stays behind, empty, on the system disk when the drive goes, and another drive may be
// mounted on it. So where the project knows the volume a root was on, the root counts only
// while that volume is there; elsewhere it counts while it holds the project: its record, or
// the project's folders on a drive of its own (a drive whose first save failed, or whose record
// was removed, gets the record back with the next save). Plain functions of the roots, what is
// known of them and the mount table: they may run on any thread.
namespace ProjectRoots {

// What the project knows of the volume of each root: its DestinationIdentity (the text the
// record names drives by) while it held the project. Only roots on a volume with a UUID are
// known; the others are judged by what they hold alone.
using KnownVolumes = std::map<std::filesystem::path, std::string>;

// The root (read through links, as the root may be reached) is a folder that holds the
// project's record file, or holds the project's folders ("00_Docs" and a captured-media folder)
// on a drive: a file system with a UUID mounted on a folder of another one, not the disk a
// mount folder left behind by its drive lies on.
bool holdsProject(const std::filesystem::path& root, const Volumes& volumes = Volumes());

// The volumes of the roots that hold the project now.
KnownVolumes identify(const std::vector<std::filesystem::path>& roots,
                      const Volumes& volumes = Volumes());

// When the root's volume is known: the root is a folder on that volume now. Otherwise: the
// root holds the project.
bool isAvailable(const std::filesystem::path& root, const KnownVolumes& known,
                 const Volumes& volumes = Volumes());

// The available roots, in the given order.
std::vector<std::filesystem::path> available(const std::vector<std::filesystem::path>& roots,
                                             const KnownVolumes& known,
                                             const Volumes& volumes = Volumes());

}  // namespace ProjectRoots
}  // namespace ardentwick
