#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/date.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/log.h"
#include "engine/project/project_state.h"
#include "engine/sync/sync_types.h"
#include "engine/sync_output/day_folder.h"
#include "engine/sync_output/editor_paths.h"
#include "engine/sync_output/frame_size.h"
#include "engine/sync_output/sync_manifest.h"

// Saves one synced day on every project drive: the day's sync folder
// "00_Docs/.qova-offload/sync/<label>" with the sequences, "manifest.json" and "report.json",
// and the sync report PDF in "00_Docs/Offload Reports". Blocks; drives are written one after
// another, and one drive's failure never stops the others.
namespace ardentwick::SyncOutput {

inline constexpr const char* reportFile = "report.json";

struct Outcome {
  std::vector<std::filesystem::path> files;   // day folders and PDFs, in drive order
  std::vector<std::filesystem::path> saved;   // roots whose day folder was put in place
  std::vector<std::filesystem::path> failed;  // roots whose day folder was not

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// What a write goes through: the file calls, and the volume table that names drives for the
// editor.
struct Seams {
  FileCalls* calls = &systemFileCalls();
  VolumeLookup volumes = EditorPaths::systemVolumes();
};

// The drives' names by root, as the user knows them.
using DriveNames = std::map<std::filesystem::path, std::string>;

// The logger of category "sync-output".
const Logger& log();

// Writes the day on every root that is an existing folder (a missing one is skipped: neither
// saved nor failed): first every day folder, then the sync report PDF on each root whose day
// folder was put in place, so that a drive that keeps its earlier sync keeps its earlier
// report too. When some drives failed, the report names each of them (by `names`, else by the
// root folder's name) as keeping its earlier sync. Never throws; failures are logged.
Outcome write(const SyncResult& result, std::string_view projectName,
              const std::vector<std::filesystem::path>& roots, FrameSize frameSize, Date now,
              const BeforeSwap& beforeSwap = {}, const Seams& seams = {},
              const DriveNames& names = {});

// The warning the report gives for a drive that kept its earlier sync of the day.
std::string keptEarlierSync(std::string_view driveName);

// How many clips a day's new sync found against how many it should have found.
struct Shortfall {
  std::int64_t found = 0;
  // The most of: the clips the project record lists for the day, and the clips of the day's
  // earlier sync on any of the roots.
  std::int64_t expected = 0;

  friend bool operator==(const Shortfall&, const Shortfall&) = default;
};

// Whether the new sync of a day would replace the day's outputs with less: it found none of
// the clips the project record lists for the day, or fewer clips than the "report.json" of the
// day's sync folder on one of `roots` counts (a drive read without the day's media gives an
// empty sequence). None when it may be written, as a day that has no clips at all may. A
// report that does not read, or does not add up, counts nothing.
std::optional<Shortfall> shortfall(const SyncResult& result, const ProjectState& state,
                                   const std::vector<std::filesystem::path>& roots,
                                   FileCalls& calls = systemFileCalls());

// The manifest of the timeline as the sync engine produced it.
SyncManifest manifest(const SyncTimeline& timeline, std::string_view projectName,
                      std::string_view syncID, Date now, bool hasMulticam);

// The timeline with every clip whose id is relative pointing into `root`.
SyncTimeline rebased(const SyncTimeline& timeline, const std::filesystem::path& root);

}  // namespace ardentwick::SyncOutput
