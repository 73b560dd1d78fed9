#pragma once

#include <filesystem>
#include <string>

#include "engine/platform/volumes.h"

// How a folder's drive is named to the user, wherever a folder or a drive is named.
namespace ardentwick::FolderDisplay {

// The name of the volume that holds the folder; when it cannot be read (the drive is gone), the
// name of the place such a drive is mounted (/media/<user>/<name>, /run/media/<user>/<name>,
// /mnt/<name>); else the name of the folder's parent.
std::string driveName(const std::filesystem::path& folder);
std::string driveName(const std::filesystem::path& folder, const Volumes& volumes);

// The drive name, " › " and the folder's own name ("Card A › Shoot"); the drive name alone for
// the top folder of a drive, whose own name is the drive's.
std::string name(const std::filesystem::path& folder);
std::string name(const std::filesystem::path& folder, const Volumes& volumes);

}  // namespace ardentwick::FolderDisplay
