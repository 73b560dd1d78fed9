#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/platform/file_calls.h"

namespace ardentwick::NoOverwriteRename {

// The system calls a move relies on, replaceable so that tests can play any file system.
// Each takes two paths (or one) and returns 0 or the system error number.
struct Calls {
  // rename that fails with EEXIST when the target exists (renameat2 RENAME_NOREPLACE).
  std::function<std::int32_t(const std::string&, const std::string&)> renamex;
  std::function<std::int32_t(const std::string&, const std::string&)> link;
  // The placeholder route: exclusive create of an empty file, plain rename, unlink.
  std::function<std::int32_t(const std::string&)> createExclusive;
  std::function<std::int32_t(const std::string&, const std::string&)> rename;
  std::function<std::int32_t(const std::string&)> unlink;

  static Calls system();
  // The same calls made through another seam (tests inject failures there).
  static Calls over(FileCalls& calls);
  // For moving a folder. Where the exclusive rename is missing (FUSE), a plain rename follows a
  // check that the name is free: rename(2) moves a folder only onto nothing or an empty folder,
  // so one made in between loses no data. Folders have no hard links, and fusefat refuses
  // renames onto a reserved empty folder.
  static Calls forFolders(FileCalls& calls = systemFileCalls());
};

// Moves `from` to `to` without ever replacing an existing `to`: an exclusive rename, else a
// hard link and unlink, else a reserved placeholder renamed over. Returns 0 when the file now
// lives at `to` only, otherwise an error number (EEXIST when `to` is taken).
std::int32_t move(const std::string& from, const std::string& to,
                  const Calls& calls = Calls::system());

// `move` for a file, a link or a folder (links not followed), with the folder calls for a folder.
std::int32_t moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to`, or when that name is taken to the same name with " (2)", " (3)"…
// before the extension. Returns the path it now has; throws PosixError for other failures.
std::filesystem::path moveToFreeName(const std::filesystem::path& from,
                                     const std::filesystem::path& to,
                                     const Calls& calls = Calls::system());

}  // namespace ardentwick::NoOverwriteRename
