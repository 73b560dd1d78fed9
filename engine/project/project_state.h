#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/platform/date.h"
#include "engine/platform/error.h"

namespace ardentwick {

class Volumes;

// What the backup drives of a project hold. Stored by its raw text.
enum class BackupScope { wholeProject, capturedOnly };

namespace BackupScopes {
const char* toRaw(BackupScope scope);
// Exactly the two raw texts, case-sensitive; anything else is nothing.
std::optional<BackupScope> fromRaw(std::string_view raw);
}  // namespace BackupScopes

// Dates as the project record keeps them: what its date writer and reader give back, that is
// whole milliseconds. Records and states are made with such dates, so a state compares equal
// to its own saved copy.
namespace RecordDates {
Date normalized(Date date);
}  // namespace RecordDates

// One copied file of one card.
struct FileRecord {
  std::string relativePath;  // "/"-separated, relative to the source root
  std::int64_t size = 0;
  Date modified{};
  std::string xxh64;   // 16 lower-case hexadecimal digits
  std::string day;     // "Day01_2024-05-01"
  std::string camera;  // "A-Cam", "Audio-F8n"
  std::string card;    // "Card03"
  bool verified = false;
  std::optional<MediaKind> kind;
  std::optional<std::vector<std::string>> copies;  // DestinationIdentity texts

  FileRecord() = default;
  // `modified` is kept to whole milliseconds.
  FileRecord(std::string relativePath, std::int64_t size, Date modified, std::string xxh64,
             std::string day, std::string camera, std::string card, bool verified,
             std::optional<MediaKind> kind, std::optional<std::vector<std::string>> copies);

  // True when day, camera, card and every component of relativePath are safe single path
  // components. The record comes off a drive in any form: nothing builds a path from one
  // that is not.
  bool hasSafeLocation() const;

  // root / captured-media folder of kind / day / camera / card / relativePath. None when kind
  // is absent or the record's place is not safe. Reads nothing on disk.
  std::optional<std::filesystem::path> location(const std::filesystem::path& root) const;

  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

// The project record kept on every project drive.
struct ProjectState {
  std::int64_t schemaVersion = 1;
  std::string name;
  Date createdAt{};
  Date updatedAt{};
  BackupScope backupScope = BackupScope::wholeProject;
  std::map<std::string, std::string> cameraAssignments;  // camera model → letter
  std::vector<FileRecord> records;

  ProjectState() = default;
  // schemaVersion 1; both dates are kept to whole milliseconds.
  ProjectState(std::string name, Date createdAt, Date updatedAt, BackupScope backupScope,
               std::map<std::string, std::string> cameraAssignments = {},
               std::vector<FileRecord> records = {});

  // Same name (letter case counts) and createdAt less than 0.01 s apart.
  bool isSameProject(const ProjectState& other) const;

  // This record, then other's file records that this one lacks in exactly the same form, then
  // other's camera assignments for models this one lacks (other's value wins a shared model
  // when other is newer); updatedAt the later of the two. Name, creation and scope stay.
  ProjectState merged(const ProjectState& other) const;

  friend bool operator==(const ProjectState&, const ProjectState&) = default;
};

// The text that names a project drive inside the record and stays the same while the drive is
// mounted at another path: the volume UUID, ":/" and the normalised path below the volume's
// mount point; or "path:/" and the whole normalised path when the volume has no UUID or the
// root does not exist.
namespace DestinationIdentity {
std::string of(const std::filesystem::path& root);
std::string of(const std::filesystem::path& root, const Volumes& volumes);
}  // namespace DestinationIdentity

}  // namespace ardentwick

template <>
struct std::hash<ardentwick::FileRecord> {
  size_t operator()(const ardentwick::FileRecord& record) const noexcept;
};
