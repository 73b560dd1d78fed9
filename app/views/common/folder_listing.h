#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the folder chooser reads of a folder, on its own threads: every call here may block as
// long as a drive does not answer, so none runs on the GUI thread.
namespace ardentwick::FolderListing {

// A folder's names as its listing gives them, without a look at any entry itself: a folder that
// another drive is mounted on is listed as the folder it is on this drive, whether or not that
// drive answers. Files and other kinds are left out; "." and ".." too.
struct Names {
  std::vector<std::string> folders;   // the listing says they are folders
  std::vector<std::string> toLookAt;  // links, and names whose kind the file system does not say
};

// Nothing when `folder` cannot be opened as a folder (it is not there, or is no folder); a read
// that fails ends the names with those read before it.
std::optional<Names> namesIn(const std::filesystem::path& folder);

// Whether `path` is a folder or a link to one.
bool leadsToFolder(const std::filesystem::path& path);

// A name the chooser lists only on request (Ctrl+H): one that begins with ".".
bool isHidden(std::string_view name);

}  // namespace ardentwick::FolderListing
