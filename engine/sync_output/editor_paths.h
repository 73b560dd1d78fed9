#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/platform/volumes.h"

namespace ardentwick {

// The volume that holds a path (links resolved), or none.
using VolumeLookup = std::function<std::optional<Volume>(const std::filesystem::path&)>;

// The editor opens the sequences on another machine, where a drive appears as
// "/Volumes/<volume name>".
namespace EditorPaths {

// The mount table's volumes; a path that does not exist yet is looked up by its nearest
// existing folder.
VolumeLookup systemVolumes();

// The path the editor is given for a file: below a mounted volume, "/Volumes/<name>" and the
// rest of the path after the mount point; on the system disk (or on no known volume), the
// path itself.
std::string editorPath(const std::filesystem::path& location, const VolumeLookup& volumes);

}  // namespace EditorPaths
}  // namespace ardentwick
