#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/media/source_file.h"
#include "engine/platform/date.h"
#include "engine/project/card_plan.h"
#include "engine/project/project_state.h"

namespace ardentwick {

// The marker of a card folder that an offload started to fill: which card (by fingerprint)
// goes into which day, group and card folder.
struct UnfinishedCard {
  std::string fingerprint;
  MediaKind kind = MediaKind::video;
  std::int64_t dayIndex = 0;
  std::string dateString;  // "yyyy-MM-dd"
  std::string group;       // "A-Cam", "Audio-F8n"
  std::string card;        // "Card03"
  Date startedAt{};

  UnfinishedCard() = default;
  UnfinishedCard(std::string fingerprint, const CardPlan& plan, Date startedAt);

  friend bool operator==(const UnfinishedCard&, const UnfinishedCard&) = default;
};

// Markers in "00_Docs/.qova-offload/unfinished" of every project root, so that an interrupted
// card goes back into its own card folders. Everything here is best effort: nothing throws and
// a marker that cannot be written, read or removed never stops an offload.
namespace UnfinishedCards {

inline constexpr const char* kFolder = "00_Docs/.qova-offload/unfinished";

// Where to resume a card half, and which of those card folders already hold its copy.
struct Resume {
  CardPlan plan;
  std::set<std::string> ownFolders;  // standardized paths of the existing, matching folders

  friend bool operator==(const Resume&, const Resume&) = default;
};

// 16 lower-case hex digits of the XXH64 of one line per file, sorted by relative path:
// path, tab, size, tab, seconds since 1970 ("1700000000.0", "1700000000.25"), line feed.
// Independent of the order of the list.
std::string fingerprint(const std::vector<SourceFile>& files);

// <project root>/00_Docs/.qova-offload/unfinished/<kind>_<day>_<group>_<card>.json; the
// project root is five components above the card folder, which need not exist.
std::filesystem::path markerURL(const std::filesystem::path& cardFolder, MediaKind kind);

// Writes (or replaces) the marker of a card folder just created, atomically. Folders are
// created below the project root only, never the root itself.
void mark(const std::filesystem::path& cardFolder, const std::string& fingerprint,
          const CardPlan& plan);

// Every readable marker of a project root, in listing order. Names must end in ".json"
// (letter case counts); a marker whose day, group or card is not one safe folder name of the
// layout's form is skipped like one that does not decode.
std::vector<UnfinishedCard> markers(const std::filesystem::path& projectRoot);

// The newest marker of this fingerprint, kind and group whose card is not recorded as finished,
// whose card folders are reserved on no root, and whose existing card folders each carry a
// marker of this fingerprint or are empty and carry no marker (a run killed before it wrote
// that drive's marker); at least one must carry the marker. Nothing when none qualifies. Reads
// only the markers whose names may be this card's (of its kind and group, of a card the record
// does not hold, with a card folder on some root).
std::optional<Resume> resume(const std::string& fingerprint, MediaKind kind,
                             const std::string& group,
                             const std::vector<std::filesystem::path>& roots,
                             const std::vector<FileRecord>& records,
                             const std::set<std::filesystem::path>& reserved);

// Bytes of the files whose copy lies in the card folder under its own name with its size:
// what a resumed card no longer needs room for on that drive. Nothing below the project root
// is reached through a link.
std::int64_t copiedBytes(const std::filesystem::path& cardFolder,
                         const std::vector<SourceFile>& cardFiles);

// The cards of this fingerprint, kind and group whose markers stayed although their files
// reached the project record: the finish step that records a card and then writes its reports
// was interrupted. One per card folder name, newest first. Reads only the markers whose names
// are of its kind and group and of a card the record holds.
std::vector<UnfinishedCard> interrupted(const std::string& fingerprint, MediaKind kind,
                                        const std::string& group,
                                        const std::vector<std::filesystem::path>& roots,
                                        const std::vector<FileRecord>& records);

// The card folder of a marker below a project root.
std::filesystem::path cardFolder(const std::filesystem::path& projectRoot,
                                 const UnfinishedCard& marker);

// Deletes the card folder's marker when it carries this fingerprint.
void clear(const std::filesystem::path& cardFolder, const std::string& fingerprint, MediaKind kind);

// Before a card resumes into its folder: removes the temporary files a killed write of the
// folder's marker left, and the hidden part files below the folder, which no run owns then.
// Nothing below the project root is reached through a link.
void sweep(const std::filesystem::path& cardFolder, MediaKind kind);

}  // namespace UnfinishedCards
}  // namespace ardentwick
