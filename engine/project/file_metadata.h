#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentwick {

// The file-system operations that build a project folder from a template: a copy that keeps
// every piece of metadata, a pass that strips the provenance marks and ".DS_Store" files, and
// the custom-icon flag. Attribute calls never follow a symbolic link.
namespace FileMetadata {

// Provenance marks, always handled in this order.
inline constexpr std::string_view kQuarantine = "user.com.apple.quarantine";
inline constexpr std::string_view kMacl = "user.com.apple.macl";
inline constexpr std::string_view kProvenance = "user.com.apple.provenance";
// The 32-byte information record; bit 0x04 of byte 8 is the has-custom-icon flag.
inline constexpr std::string_view kFinderInfo = "user.com.apple.FinderInfo";

// Copies a file or a folder tree to the new path `to` with its data, modes, ownership (where
// the process may set it), times and user and ACL extended attributes, then adds to the top item
// every attribute of `from` it still lacks, provenance marks excepted. Attributes the
// destination file system refuses count as absent. Pipes, sockets and devices inside a folder
// are left out (and logged); `from` itself must be a file, a folder or a link. Throws
// PosixError; partial copies stay for the caller to remove.
void copyItemPreservingMetadata(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the three provenance marks from the item and everything below it, and deletes every
// ".DS_Store" below it. Visits the whole tree and throws the first failure at the end.
void stripProvenance(const std::filesystem::path& root);

// Sets the has-custom-icon flag in the item's information record; a no-op where the file system
// keeps no extended attributes. Throws PosixError for any other failure.
void setCustomIconFlag(const std::filesystem::path& item);

// One attribute's value; none when it is absent or cannot be read.
std::optional<std::string> xattr(std::string_view name, const std::filesystem::path& item);

// The item's attribute names in the file system's order; empty when there are none or the list
// cannot be read.
std::vector<std::string> xattrNames(const std::filesystem::path& item);

}  // namespace FileMetadata
}  // namespace ardentwick
