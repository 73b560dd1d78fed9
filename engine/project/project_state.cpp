/*
 * Holds the logic of the in-memory project record: cutting dates to the stored precision, checking
 * and building file locations, merging two copies of a record, and naming the drive a root lies
 * on. The constructors normalize dates so that equality, the hash and the duplicate check in
 * merged treat a fresh record and its saved copy alike. Only DestinationIdentity looks at the file
 * system; the rest works on the values alone.
 */
#include "engine/project/project_state.h"

#include <date/date.h>
#include <sys/stat.h>

#include <chrono>
#include <unordered_set>

#include "engine/media/path_components.h"
#include "engine/platform/paths.h"
#include "engine/platform/volumes.h"
#include "engine/project/layout.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace BackupScopes {

const char* toRaw(BackupScope scope) {
  switch (scope) {
    case BackupScope::wholeProject:
      return "wholeProject";
    case BackupScope::capturedOnly:
      return "capturedOnly";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "wholeProject";
}

std::optional<BackupScope> fromRaw(std::string_view raw) {
  // Compares against toRaw, so the texts are spelled in one place. A new scope must also join this
  // list, or its own written text would be read back as nothing.
  for (BackupScope scope : {BackupScope::wholeProject, BackupScope::capturedOnly}) {
    if (raw == toRaw(scope)) return scope;
  }
  return std::nullopt;
}

}  // namespace BackupScopes

namespace RecordDates {

Date normalized(Date value) {
  // Exactly what the record's writer and reader give back, without writing and reading: the
  // writer keeps whole milliseconds, and a date outside years 1 to 9999 does not read back, so
  // it stays as it is.
  static constexpr Date kFirst{date::sys_days{date::year{1} / 1 / 1}};
  static constexpr Date kEnd{date::sys_days{date::year{10000} / 1 / 1}};
  if (value < kFirst || value >= kEnd) return value;
  // floor goes towards the past on both sides of 1970, where a plain cast would cut towards zero:
  // 1.5 ms becomes 1 ms and -1.5 ms becomes -2 ms. Normalizing twice changes nothing more.
  return std::chrono::floor<std::chrono::milliseconds>(value);
}

}  // namespace RecordDates

// Only construction normalizes the date. The fields are public, so code that assigns modified
// directly has to call RecordDates::normalized itself.
FileRecord::FileRecord(std::string relativePath, std::int64_t size, Date modified,
                       std::string xxh64, std::string day, std::string camera, std::string card,
                       bool verified, std::optional<MediaKind> kind,
                       std::optional<std::vector<std::string>> copies)
    : relativePath(std::move(relativePath)),
      size(size),
      modified(RecordDates::normalized(modified)),
      xxh64(std::move(xxh64)),
      day(std::move(day)),
      camera(std::move(camera)),
      card(std::move(card)),
      verified(verified),
      kind(kind),
      copies(std::move(copies)) {}

bool FileRecord::hasSafeLocation() const {
  if (!paths::isDayFolderName(day) || !paths::isSafeComponent(camera) ||
      !paths::isCardFolderName(card)) {
    return false;
  }
  // Every piece between the separators, so "a//b", "/a" and "a/" fail on their empty piece.
  size_t start = 0;
  while (true) {
    size_t end = relativePath.find('/', start);
    // In the last piece end is npos, which as a length means the rest of the text. "a/b.mov" gives
    // "a", then "b.mov" from position 2. For "a/" start equals the length, which substr allows,
    // giving an empty piece.
    std::string_view piece =
        std::string_view(relativePath).substr(start, end == std::string::npos ? end : end - start);
    if (!paths::isSafeComponent(piece)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::optional<fs::path> FileRecord::location(const fs::path& root) const {
  // The check must come before the path is joined: operator/ drops everything to its left when the
  // right side is absolute, and ".." would climb out of the card folder.
  if (!kind || !hasSafeLocation()) return std::nullopt;
  return Layout::capturedRoot(root, *kind) / day / camera / card / relativePath;
}

ProjectState::ProjectState(std::string name, Date createdAt, Date updatedAt,
                           BackupScope backupScope,
                           std::map<std::string, std::string> cameraAssignments,
                           std::vector<FileRecord> records)
    : schemaVersion(1),
      name(std::move(name)),
      createdAt(RecordDates::normalized(createdAt)),
      updatedAt(RecordDates::normalized(updatedAt)),
      backupScope(backupScope),
      cameraAssignments(std::move(cameraAssignments)),
      records(std::move(records)) {}

bool ProjectState::isSameProject(const ProjectState& other) const {
  // Subtracts the earlier from the later, so the order of the two records does not matter. A gap
  // of 9 ms is still the same project; exactly 10 ms is not.
  auto apart =
      createdAt > other.createdAt ? createdAt - other.createdAt : other.createdAt - createdAt;
  return name == other.name && apart < std::chrono::milliseconds{10};
}

ProjectState ProjectState::merged(const ProjectState& other) const {
  ProjectState result = *this;
  // Seeded with this record's files and extended while other's are read, so a file listed twice in
  // other is added once. Records differing in any field, such as copies, both stay.
  std::unordered_set<FileRecord> known(records.begin(), records.end());
  for (const FileRecord& record : other.records) {
    if (known.insert(record).second) result.records.push_back(record);
  }
  const bool otherIsNewer = other.updatedAt > updatedAt;
  for (const auto& [model, letter] : other.cameraAssignments) {
    auto [it, added] = result.cameraAssignments.emplace(model, letter);
    // With X on A here and X on B, Y on C in other, the result is X on B, Y on C when other is
    // newer, else X on A, Y on C. Equal dates keep this record's letter.
    if (!added && otherIsNewer) it->second = letter;
  }
  result.updatedAt = std::max(updatedAt, other.updatedAt);
  return result;
}

namespace DestinationIdentity {

namespace {
std::string joined(const std::vector<std::string>& components, size_t from) {
  std::string text;
  for (size_t i = from; i < components.size(); ++i) {
    if (i > from) text.push_back('/');
    text += components[i];
  }
  return text;
}
}  // namespace

std::string of(const fs::path& root) { return of(root, Volumes()); }

std::string of(const fs::path& root, const Volumes& volumes) {
  const std::vector<std::string> components = PathComponents::of(root);
  struct stat info {};
  if (::stat(root.c_str(), &info) == 0) {
    std::optional<Volume> volume = volumes.holding(root);
    if (volume && volume->uuid) {
      const std::vector<std::string> volumeComponents = PathComponents::of(volume->mountPoint);
      // The size test must come first, as std::equal would otherwise read past the end of
      // components. Comparing whole components keeps "/mnt/ab" from counting as below "/mnt/a".
      bool below = volumeComponents.size() <= components.size() &&
                   std::equal(volumeComponents.begin(), volumeComponents.end(), components.begin());
      // A volume with UUID U mounted at /media/x gives "U:/Film" for /media/x/Film, and the same
      // text once mounted at /mnt/y. A root whose path does not start with the mount point, say
      // one reached through a link, keeps its whole path.
      return *volume->uuid + ":/" + joined(components, below ? volumeComponents.size() : 0);
    }
  }
  // ProjectRoots::identify recognizes roots without a known volume by this prefix, so the two must
  // change together.
  return "path:/" + joined(components, 0);
}

}  // namespace DestinationIdentity

}  // namespace ardentwick

// Covers the fields operator== compares, as equal records must hash alike for the set in merged.
// Each step mixes in the seed so far, so swapping the texts of day and camera normally changes the
// result.
size_t std::hash<ardentwick::FileRecord>::operator()(
    const ardentwick::FileRecord& record) const noexcept {
  size_t seed = 0;
  auto mix = [&seed](size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  std::hash<std::string> text;
  mix(text(record.relativePath));
  mix(std::hash<std::int64_t>{}(record.size));
  mix(std::hash<std::int64_t>{}(record.modified.time_since_epoch().count()));
  mix(text(record.xxh64));
  mix(text(record.day));
  mix(text(record.camera));
  mix(text(record.card));
  mix(record.verified ? 1 : 2);
  // Adding 1 keeps a kind whose value is 0 apart from an absent one; the list size below is
  // shifted likewise, so an empty list differs from none, as it does for operator==.
  mix(record.kind ? static_cast<size_t>(*record.kind) + 1 : 0);
  if (record.copies) {
    mix(record.copies->size() + 1);
    for (const std::string& copy : *record.copies) mix(text(copy));
  } else {
    mix(0);
  }
  return seed;
}
