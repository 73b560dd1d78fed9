#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/date.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/log.h"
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

// The logger of category "sync-output".
const Logger& log();

// Writes the day on every root that is an existing folder (a missing one is skipped: neither
// saved nor failed). Never throws; failures are logged.
Outcome write(const SyncResult& result, std::string_view projectName,
              const std::vector<std::filesystem::path>& roots, FrameSize frameSize, Date now,
              const BeforeSwap& beforeSwap = {}, const Seams& seams = {});

// The manifest of the timeline as the sync engine produced it.
SyncManifest manifest(const SyncTimeline& timeline, std::string_view projectName,
                      std::string_view syncID, Date now, bool hasMulticam);

// The timeline with every clip whose id is relative pointing into `root`.
SyncTimeline rebased(const SyncTimeline& timeline, const std::filesystem::path& root);

}  // namespace ardentwick::SyncOutput
