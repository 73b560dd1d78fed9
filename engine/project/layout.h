#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/platform/date.h"
#include "engine/platform/error.h"

namespace ardentwick {

// A typed project name that nothing is left of once it is made safe for a folder.
class LayoutError : public Error {
 public:
  enum class Kind { emptyName };

  static LayoutError emptyName();

  Kind kind() const noexcept { return m_kind; }

  friend bool operator==(const LayoutError& left, const LayoutError& right) {
    return left.m_kind == right.m_kind;
  }

 private:
  explicit LayoutError(Kind kind);

  Kind m_kind;
};

// A day or card folder already carries the largest number there is, so no next one exists.
class NoNextNumber : public Error {
 public:
  explicit NoNextNumber(std::string folderName);

  const std::string& folderName() const noexcept { return m_folderName; }

 private:
  std::string m_folderName;
};

// The one place that names the folders and files of a project and reads which days and
// cards exist on its drives. Nothing here creates or changes anything on disk.
namespace Layout {

// One shooting day: its number and its date as written in its folder name.
struct DayFolder {
  std::int64_t index = 0;
  std::string dateString;  // "yyyy-MM-dd"

  // "Day%02d_" with the index, then the date: Day03_2024-05-01, Day100_2024-05-01.
  std::string name() const;

  friend bool operator==(const DayFolder&, const DayFolder&) = default;
};

std::string cameraFolderName(std::string_view letter);  // "A-Cam"
std::string audioFolderName(std::string_view tag);      // "Audio-F8n"
std::string cardFolderName(std::int64_t number);        // "Card07", "Card123"

std::filesystem::path capturedRoot(const std::filesystem::path& project, MediaKind kind);
std::filesystem::path proxiesRoot(const std::filesystem::path& project);
std::filesystem::path reportsDir(const std::filesystem::path& project);
std::filesystem::path stateFile(const std::filesystem::path& project);

// Five components above the standardized card folder; not checked to be a project.
std::filesystem::path projectRoot(const std::filesystem::path& cardFolder);

// Day folders (or files) below the captured-media folders of every root, without duplicates,
// sorted by index and then date. Names match Day\d{2,}_\d{4}-\d{2}-\d{2} with "Day" in any
// letter case and ASCII digits. Missing folders are skipped; a failed listing throws
// PosixError.
std::vector<DayFolder> existingDays(const std::vector<std::filesystem::path>& projects);

// The day that cards offloaded at `date` go to: the existing day of that local date, else with
// usePreviousDay the last existing day, else a new day after the highest one. Throws what
// existingDays throws, and NoNextNumber when no day number is left.
DayFolder dayFor(Date date, const std::vector<std::filesystem::path>& projects,
                 bool usePreviousDay);

// One more than the highest Card\d{2,} ("Card" in any letter case) in the group folders, or 1.
// Missing folders are skipped; a failed listing throws PosixError; NoNextNumber when no card
// number is left.
std::int64_t nextCardNumber(const std::vector<std::filesystem::path>& groupFolders);

// The folder name for a typed project name: "/" and ":" become "_", white space is trimmed and
// leading dots removed until neither changes the text. Throws LayoutError::emptyName.
std::string sanitizeProjectName(std::string_view name);

}  // namespace Layout
}  // namespace ardentwick
