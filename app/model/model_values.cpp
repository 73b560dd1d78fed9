/*
 * Derives the values the model passes on from the open project, its listed sources and the halves
 * queued for them. Earlier cards come from the project record, less those whose place in the
 * folder tree a queued half is planned for. File records are lent from the recorder's snapshot,
 * while a heading made without them can stand in for the record. Overlaps and destination names
 * pair the engine's findings with the paths and drive names shown for them.
 */
#include "app/model/model_values.h"

#include <set>
#include <tuple>

#include "app/services/folder_display.h"
#include "engine/media/path_components.h"
#include "engine/platform/overloaded.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/platform/volumes.h"
#include "engine/project/project_recorder.h"
#include "engine/sources/destination_names.h"

namespace ardentwick {

std::vector<std::filesystem::path> OpenProject::availableRoots() const {
  return ProjectRoots::available(roots, volumes);
}

void OpenProject::learnVolumes() {
  // What was known stays: a root that went meanwhile keeps the volume it was on.
  ProjectRoots::KnownVolumes learned = ProjectRoots::identify(roots);
  volumes.insert(learned.begin(), learned.end());
}

// The visitor has no catch-all, so a new kind of alert does not compile until it is given an id
// here.
std::string PendingAlert::id() const {
  return std::visit(Overloaded{
                        [](const InsufficientSpace&) -> std::string { return "space"; },
                        [](const Duplicates& duplicates) -> std::string {
                          return "duplicates-" + duplicates.sourceId.text();
                        },
                        [](const SingleDrive&) -> std::string { return "singleDrive"; },
                        [](const NoDestinations&) -> std::string { return "noDestinations"; },
                    },
                    value);
}

std::optional<MediaKind> HalfEntry::kind() const {
  if (!card) return std::nullopt;
  return card->plan.kind;
}

// Compares with a default entry, so a field added later counts as well. An entry whose failures
// hold an empty list is not empty, because the optional is set.
bool HalfEntry::isEmpty() const { return *this == HalfEntry{}; }

std::vector<OffloadedCard> earlierCards(const std::optional<OpenProject>& project,
                                        const std::vector<DetectedSource>& sources,
                                        const std::map<Uuid, HalfEntry>& halves) {
  return earlierCards(project ? &project->state : nullptr, sources, halves);
}

std::shared_ptr<const std::vector<FileRecord>> borrowedRecords(
    const std::shared_ptr<ProjectRecorder>& recorder) {
  if (!recorder) return std::make_shared<const std::vector<FileRecord>>();
  // The returned pointer shares ownership of the whole snapshot but points at its records: nothing
  // is copied, and the vector lives as long as the caller keeps the pointer. Without a recorder
  // the caller gets an empty vector, not null.
  std::shared_ptr<const ProjectState> record = recorder->snapshot();
  return std::shared_ptr<const std::vector<FileRecord>>(record, &record->records);
}

ProjectState withoutFileRecords(const ProjectState& record) {
  ProjectState heading(record.name, record.createdAt, record.updatedAt, record.backupScope,
                       record.cameraAssignments);
  // The constructor does not take the schema version, so it is carried over separately; without
  // this the heading would have the default one.
  heading.schemaVersion = record.schemaVersion;
  return heading;
}

std::vector<OffloadedCard> earlierCards(const ProjectState* record,
                                        const std::vector<DetectedSource>& sources,
                                        const std::map<Uuid, HalfEntry>& halves) {
  if (record == nullptr) return {};
  using Key = std::tuple<MediaKind, std::string, std::string, std::string>;
  std::set<Key> writing;
  for (const DetectedSource& source : sources) {
    for (const Uuid& half : source.halves) {
      auto found = halves.find(half);
      // A half without a queued card has no plan to match, so it hides nothing.
      if (found == halves.end() || !found->second.card) continue;
      const CardPlan& plan = found->second.card->plan;
      // The day goes in by name because the record's cards are matched on it as text. A plan for
      // "A-Cam" and "Card01" hides the recorded card of that kind, day, camera and card; "Card01"
      // of another day stays listed.
      writing.emplace(plan.kind, plan.day.name(), plan.groupFolderName, plan.cardFolderName);
    }
  }
  std::vector<OffloadedCard> cards = OffloadHistory::cards(*record);
  std::erase_if(cards, [&](const OffloadedCard& card) {
    return writing.count(Key{card.kind, card.day, card.camera, card.card}) > 0;
  });
  return cards;
}

std::optional<SourceOverlap> SourceOverlap::of(
    const std::filesystem::path& url, const std::vector<std::filesystem::path>& projectFolders) {
  std::optional<std::filesystem::path> conflict = SourceGuard::conflict(url, projectFolders);
  if (!conflict) return std::nullopt;
  // The folder is the project folder or holds it, or lies inside it.
  return SourceOverlap{*conflict, PathComponents::contains(url, *conflict),
                       FolderDisplay::driveName(*conflict)};
}

std::optional<SourceOverlap> SourceOverlap::of(
    const DetectedSource& source, const std::vector<ProtectedFolder>& protectedFolders) {
  std::optional<std::filesystem::path> conflict = SourceGuard::conflict(source, protectedFolders);
  if (!conflict) return std::nullopt;
  return SourceOverlap{*conflict, false, FolderDisplay::driveName(*conflict)};
}

std::map<std::filesystem::path, std::string> destinationNames(
    const std::vector<std::filesystem::path>& roots) {
  std::vector<DestinationNames::Place> places;
  Volumes volumes;
  for (const std::filesystem::path& root : roots) {
    DestinationNames::Place place = DestinationNames::Place::of(root, volumes);
    // A project kept in a folder is called by that folder; one whose name is not text (bytes
    // that are not UTF-8) would show only as replacement marks, so the drive's name stands there.
    const std::filesystem::path holder = paths::standardize(root).parent_path();
    // With the holder as volume root, the project folder lies directly beneath it, leaving no
    // folder between them to be named by.
    if (!unicode::isValidUtf8(holder.filename().string())) place.volumeRoot = holder;
    places.push_back(std::move(place));
  }
  std::vector<std::string> names = DestinationNames::names(places);
  std::map<std::filesystem::path, std::string> byRoot;
  // Names are matched to roots by position, so the places must be pushed in the order of the
  // roots, with none skipped.
  for (std::size_t index = 0; index < roots.size() && index < names.size(); ++index) {
    byRoot.emplace(roots[index], names[index]);  // a later duplicate keeps the first name
  }
  return byRoot;
}

}  // namespace ardentwick
