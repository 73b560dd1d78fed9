#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "engine/copy/space_check.h"
#include "engine/offload/duplicate_prompt.h"
#include "engine/offload/offload_history.h"
#include "engine/offload/queued_card.h"
#include "engine/platform/date.h"
#include "engine/platform/uuid.h"
#include "engine/project/duplicate_check.h"
#include "engine/project/project_roots.h"
#include "engine/project/project_state.h"
#include "engine/proxies/proxy_planner.h"
#include "engine/sources/card_halves.h"
#include "engine/sources/card_state.h"
#include "engine/sources/card_type.h"
#include "engine/sources/detected_source.h"
#include "engine/sources/failed_file.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

class ProjectRecorder;

// A folder found there, with the name it is shown by (FolderDisplay::name).
struct NamedFolder {
  std::filesystem::path path;
  std::string name;
  bool operator==(const NamedFolder&) const = default;
};

// The project that is open.
struct OpenProject {
  std::string name;                          // the name in the project record
  std::vector<std::filesystem::path> roots;  // the project folder on every drive, main first
  // The project record. The model's open project keeps it without its file records while its
  // session runs: those are held once, by the session's recorder (AppModel::record).
  ProjectState state;
  // The volume each root was on while it held the project, as far as known: learned when the
  // project is shown and when a drive is added.
  ProjectRoots::KnownVolumes volumes = {};
  // The roots whose record lacked what the others hold when it was read: the session brings
  // them up to date once the project is open (ProjectSetup::openWithBehind).
  std::vector<std::filesystem::path> behind = {};

  // The roots that are the project's drives now (ProjectRoots), in roots order: a mount
  // folder a drive left behind, or another drive mounted on it, is not one.
  std::vector<std::filesystem::path> availableRoots() const;
  // Adds the volumes of the roots that hold the project now to what is known. Blocking.
  void learnVolumes();

  friend bool operator==(const OpenProject&, const OpenProject&) = default;
};

// The question the project window shows.
struct PendingAlert {
  struct InsufficientSpace {
    std::vector<Shortfall> shortfalls;
    friend bool operator==(const InsufficientSpace&, const InsufficientSpace&) = default;
  };
  struct Duplicates {
    Uuid sourceId;
    DuplicatePrompt prompt;
    friend bool operator==(const Duplicates&, const Duplicates&) = default;
  };
  struct SingleDrive {
    friend bool operator==(const SingleDrive&, const SingleDrive&) = default;
  };
  struct NoDestinations {
    friend bool operator==(const NoDestinations&, const NoDestinations&) = default;
  };

  std::variant<InsufficientSpace, Duplicates, SingleDrive, NoDestinations> value;

  // "space", "duplicates-" and the source id in upper-case 8-4-4-4-12 form, "singleDrive",
  // "noDestinations".
  std::string id() const;

  friend bool operator==(const PendingAlert&, const PendingAlert&) = default;
};

// One project root as the sidebar shows it.
struct DestinationInfo {
  std::filesystem::path root;  // as listed in the project's roots
  std::string name;            // the drive's display name
  bool isConnected = false;    // the project folder exists
  std::int64_t available = 0;  // free bytes; 0 when not connected or not readable
  std::int64_t capacity = 0;   // the volume's size; 0 when not connected or not readable

  friend bool operator==(const DestinationInfo&, const DestinationInfo&) = default;
};

// The proxy status of a card offloaded in an earlier session.
struct EarlierProxyInfo {
  CardType cardType = CardType::unknown;         // as detected in its folder on the main drive
  std::optional<ProxyJob> job;                   // none when its folder is not on the main drive
  std::optional<ProxyPlanner::Missing> missing;  // none when it could not be counted

  friend bool operator==(const EarlierProxyInfo&, const EarlierProxyInfo&) = default;
};

// One half of a listed source while its project is open: the card queued for it and what the
// model learnt of it since. Kept per half id in one map; a half that nothing is known of has
// no entry.
struct HalfEntry {
  std::optional<QueuedCard> card;                   // as queued, or as a retry re-planned it
  std::optional<CardState> state;                   // as the queue last published it
  std::optional<double> lastFraction;               // the last copy fraction seen
  std::optional<std::vector<FailedFile>> failures;  // files that did not copy and verify
  bool reportMissing = false;                       // not on every drive
  std::optional<Date> startedAt;                    // first seen copying
  std::optional<std::vector<std::filesystem::path>> plannedRoots;  // the roots it was planned onto
  std::set<std::filesystem::path> reserved;                        // card folders given to it
  // "A-Cam Card01": the group and card folder that already hold every file of a half that
  // copies nothing; its notice names them, not the card folder planned for it.
  std::optional<std::string> heldIn;

  // The media kind of its card; none before it is queued.
  std::optional<MediaKind> kind() const;
  // Nothing is known of it.
  bool isEmpty() const;

  friend bool operator==(const HalfEntry&, const HalfEntry&) = default;
};

// A folder's or a source's overlap with a project folder: that folder, whether the folder
// holds it (else it lies inside it), and the name of its drive, read where the overlap was
// found, off the GUI thread.
struct SourceOverlap {
  std::filesystem::path projectFolder;
  bool holds = false;
  std::string driveName;

  // The overlap of the folder at `url` with the first of `projectFolders` it meets. Resolving
  // the paths asks their drives: called off the GUI thread.
  static std::optional<SourceOverlap> of(const std::filesystem::path& url,
                                         const std::vector<std::filesystem::path>& projectFolders);
  // The project folder a source overlaps (SourceGuard::conflict). Asks the drives: called off
  // the GUI thread.
  static std::optional<SourceOverlap> of(const DetectedSource& source,
                                         const std::vector<ProtectedFolder>& protectedFolders);
};

// A source whose duplicate question waits for its turn.
struct WaitingDuplicates {
  Uuid id;
  std::vector<CardHalf> halves;
  std::vector<DuplicateReport> reports;
  friend bool operator==(const WaitingDuplicates&, const WaitingDuplicates&) = default;
};

// The cards of the project record that no listed source is writing: a card whose kind, day,
// camera and card match the plan of a queued half of a listed source is left out.
std::vector<OffloadedCard> earlierCards(const std::optional<OpenProject>& project,
                                        const std::vector<DetectedSource>& sources,
                                        const std::map<Uuid, HalfEntry>& halves);
// The same for a record; none without one.
std::vector<OffloadedCard> earlierCards(const ProjectState* record,
                                        const std::vector<DetectedSource>& sources,
                                        const std::map<Uuid, HalfEntry>& halves);

// The record without its file records: what the model's open project keeps of it.
ProjectState withoutFileRecords(const ProjectState& record);

// The file records of the recorder's record, borrowed for as long as they are read (see
// ProjectRecorder); none without a recorder.
std::shared_ptr<const std::vector<FileRecord>> borrowedRecords(
    const std::shared_ptr<ProjectRecorder>& recorder);

// The display name of every root's drive; a root listed twice keeps its first name. Asks the
// drives. A root kept in a folder whose name is not UTF-8 is named by its drive.
std::map<std::filesystem::path, std::string> destinationNames(
    const std::vector<std::filesystem::path>& roots);

}  // namespace ardentwick
