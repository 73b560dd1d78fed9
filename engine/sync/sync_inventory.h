#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/platform/date.h"
#include "engine/project/project_state.h"
#include "engine/sync/sync_types.h"

// Finds a shooting day's media in the folders of one project drive: the day folders, the
// day's clips with their group, kind, verified flag, recording date and take key, the files
// that cannot be used, and the drive to read. Reads only; writes nothing.
namespace ardentwick::SyncInventory {

// The verdict on one file path.
enum class FileClass {
  media,    // becomes a clip
  ignored,  // dropped without a word: sidecars, thumbnails, photos, proxy sub-clips
  skipped,  // not usable; listed so the report can name it
};

struct Scan {
  std::vector<SyncClip> clips;       // sorted by id
  std::vector<std::string> skipped;  // file ids, sorted

  friend bool operator==(const Scan&, const Scan&) = default;
};

// The day folders under the video and the audio captured root, each name once, sorted.
// Throws PosixError when a captured root exists but cannot be listed.
std::vector<std::string> days(const std::filesystem::path& projectRoot);

// The clips and skipped files of one day. Missing folders give nothing. The walk goes on past
// an error and then throws the first one it met (PosixError), returning nothing partial.
Scan scan(std::string_view day, const std::filesystem::path& projectRoot,
          const ProjectState& state);

// The clips of scan() alone.
std::vector<SyncClip> clips(std::string_view day, const std::filesystem::path& projectRoot,
                            const ProjectState& state);

// How many of the project record's files of the day a scan of a drive that holds them takes
// for clips: those in a group's folder whose path is media's. Records whose place is not safe
// count nothing.
std::int64_t recordedClips(std::string_view day, const ProjectState& state);

// The root to read a day's media from: the main root when it is a folder, else under
// wholeProject the first of `roots` that is one; else nothing.
std::optional<std::filesystem::path> readableRoot(const std::vector<std::filesystem::path>& roots,
                                                  const std::filesystem::path& main,
                                                  BackupScope scope);

// A camera for "<letters>-Cam" (ASCII letters, case kept), f8n for "audio-f8n" in any case,
// dji for any other name beginning with "audio-" in any case; nothing otherwise.
std::optional<SyncGroup> group(std::string_view folderName);

// Sidecars, photos and proxy sub-clips (an "M4ROOT/SUB" folder pair, any case) are ignored,
// media extensions are media, everything else is skipped.
FileClass classify(std::string_view path);

// A recorder file name (without extension) without its last track suffix ("_Tr1", "_TrLR",
// "_TrMix", any case): the key shared by the files of one take.
std::string takeKey(std::string_view name);

// Day folder names: "Day" in any letter case, two or more ASCII digits, "_" and a
// "dddd-dd-dd" date.
bool isDayFolder(std::string_view name);

// The names of the non-hidden entries of a folder that are folders (or, without
// `directories`, that are not), in listing order. A missing path or one that is not a folder
// gives nothing; a failed listing throws PosixError.
std::vector<std::string> children(const std::filesystem::path& folder, bool directories);

// Every regular, non-hidden file below a folder with its "/"-separated path relative to it,
// sorted by that path. Links are never followed. Errors do not stop the walk; the first one is
// thrown after it.
std::vector<std::pair<std::filesystem::path, std::string>> files(
    const std::filesystem::path& folder);

// The earlier of the file's creation and modification dates that can be read; the distant
// past when neither can.
Date recordedAt(const std::filesystem::path& file);

}  // namespace ardentwick::SyncInventory
