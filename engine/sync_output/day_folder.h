#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/date.h"
#include "engine/platform/file_calls.h"

// The day's sync folder on one drive, "00_Docs/.qova-offload/sync/<label>", which only ever
// changes by being replaced whole.
namespace ardentwick::SyncOutput {

// One file of a day folder, in writing order.
struct DayFile {
  std::string name;
  std::string bytes;
};

// Runs once per drive after the staging folder is complete, right before the swap; throwing
// fails that drive.
using BeforeSwap = std::function<void()>;

// "Day" and the digits right after it when the day folder's name begins so ("Day03_2024-05-17"
// gives "Day03"), otherwise the whole name.
std::string dayLabel(std::string_view day);

// The date in a strftime pattern, in UTC or in the process's time zone.
std::string stamp(const char* pattern, Date date, bool utc);

// Creates root/name1/name2/… one level at a time, syncing each new folder's parent. Throws
// PosixError when the root is not an existing folder or a level cannot be made.
void ensureDirectories(const std::filesystem::path& root, const std::vector<std::string>& names,
                       FileCalls& calls = systemFileCalls());

// Puts back a day folder parked by an interrupted swap whose place is empty, then removes
// every staging folder of every day (a name beginning ".Day" and holding "-new-"). Errors are
// ignored.
void sweepStaleTemps(const std::filesystem::path& syncFolder, FileCalls& calls = systemFileCalls());

// Copies the archived manifests ("manifest-*.json") of the old day folder into the staging
// folder, and archives its "manifest.json" as "manifest-<UTC yyyyMMdd-HHmmss of its
// createdAt>.json" (numbered when taken). Nothing when there is no old folder. Throws.
void carryOverManifests(const std::filesystem::path& dayFolder,
                        const std::filesystem::path& staging, FileCalls& calls = systemFileCalls());

// Replaces syncFolder/label with a folder holding exactly `files` and the carried-over
// manifests. The files are written into a hidden staging folder and synced, with the staging
// folder, before it trades places with the old day folder in one exchange; the sync folder is
// synced before the old folder is removed. Where the file system has no exchange, the old
// folder is parked beside, the new one moved in, and the old one moved back if that fails.
// On failure the old day folder is left as it was and the staging folder removed. Returns the
// day folder; throws PosixError or what the hook threw.
std::filesystem::path replaceDay(const std::filesystem::path& syncFolder, const std::string& label,
                                 const std::vector<DayFile>& files,
                                 const BeforeSwap& beforeSwap = {},
                                 FileCalls& calls = systemFileCalls());

}  // namespace ardentwick::SyncOutput
