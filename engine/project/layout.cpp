/*
 * Builds the paths of a project's folders and files, and reads day and card numbers back from the
 * names on disk to choose the next ones. The parsers accept what the name functions produce, so
 * both sides must change together. dayFor decides from the sorted list of existingDays, while
 * nextCardNumber does its own scan. Nothing is cached or reserved: each call lists the folders
 * again, and a number is taken only once a folder with it exists.
 */
#include "engine/project/layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

#include "engine/platform/files.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

LayoutError::LayoutError(Kind kind) : Error("Enter a project name."), m_kind(kind) {}

LayoutError LayoutError::emptyName() { return LayoutError(Kind::emptyName); }

// The base is built before the member, so the message has read folderName by the time it is moved
// from.
NoNextNumber::NoNextNumber(std::string folderName)
    : Error("No number is left after " + folderName), m_folderName(std::move(folderName)) {}

namespace Layout {

namespace {

// The parsers accept this value, so it must be tested for before adding one; signed overflow is
// undefined.
constexpr std::int64_t kLargestNumber = std::numeric_limits<std::int64_t>::max();

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so callers check the length themselves.
bool allAsciiDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isAsciiDigit);
}

// Only the text is folded, and only A to Z, so lowerPrefix must already be in lower case.
bool startsCaseless(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

// Two or more ASCII digits that fit a signed 64-bit number; leading zeros are allowed.
std::optional<std::int64_t> parseNumber(std::string_view digits) {
  // The digit check also keeps out a minus sign, which from_chars would accept. A number too large
  // for 64 bits gives nothing, so its folder is ignored rather than misread.
  if (digits.size() < 2 || !allAsciiDigits(digits)) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The whole name against (?i)Day(\d{2,})_(\d{4}-\d{2}-\d{2}).
std::optional<DayFolder> parseDayName(std::string_view name) {
  if (!startsCaseless(name, "day")) return std::nullopt;
  // For Day03_2024-05-01 the rest is 03_2024-05-01, which splits at its first underscore into
  // number 3 and the date.
  std::string_view rest = name.substr(3);
  size_t underscore = rest.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  std::optional<std::int64_t> index = parseNumber(rest.substr(0, underscore));
  if (!index) return std::nullopt;
  std::string_view date = rest.substr(underscore + 1);
  // The length is tested first so that the fixed positions exist. Only the shape counts:
  // 2024-13-99 passes.
  if (date.size() != 10 || !allAsciiDigits(date.substr(0, 4)) || date[4] != '-' ||
      !allAsciiDigits(date.substr(5, 2)) || date[7] != '-' || !allAsciiDigits(date.substr(8, 2))) {
    return std::nullopt;
  }
  return DayFolder{*index, std::string(date)};
}

// The whole name against (?i)Card(\d{2,}).
std::optional<std::int64_t> parseCardName(std::string_view name) {
  if (!startsCaseless(name, "card")) return std::nullopt;
  return parseNumber(name.substr(4));
}

// The entry names of a folder; nothing when nothing exists at the path. A path that exists
// but cannot be listed (a file, an unreadable folder) throws.
std::optional<std::vector<std::string>> listNamesIfPresent(const fs::path& folder) {
  struct stat info {};
  // stat follows links, so a link to nothing counts as absent. ENOTDIR means that a parent in the
  // path is not a folder, which also leaves nothing here.
  if (::stat(folder.c_str(), &info) != 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    throw PosixError("stat", folder, error);
  }
  return files::listFolder(folder);
}

std::string_view capturedFolder(MediaKind kind) {
  switch (kind) {
    case MediaKind::video:
      return "01_Footage/01_Captured";
    case MediaKind::audio:
      return "02_Audio/01_Captured";
    case MediaKind::photo:
      return "03_GFX/02_Photos";
  }
  return "01_Footage/01_Captured";
}

}  // namespace

std::string DayFolder::name() const {
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "Day%02lld_", static_cast<long long>(index));
  return prefix + dateString;
}

std::string cameraFolderName(std::string_view letter) { return std::string(letter) + "-Cam"; }

std::string audioFolderName(std::string_view tag) { return "Audio-" + std::string(tag); }

std::string cardFolderName(std::int64_t number) {
  char name[40];
  std::snprintf(name, sizeof name, "Card%02lld", static_cast<long long>(number));
  return name;
}

fs::path capturedRoot(const fs::path& project, MediaKind kind) {
  return project / capturedFolder(kind);
}

fs::path proxiesRoot(const fs::path& project) { return project / "01_Footage" / "02_Proxies"; }

fs::path reportsDir(const fs::path& project) { return project / "00_Docs" / "Offload Reports"; }

fs::path stateFile(const fs::path& project) {
  return project / "00_Docs" / ".qova-offload" / "project.json";
}

fs::path projectRoot(const fs::path& cardFolder) {
  fs::path root = paths::standardize(cardFolder);
  // From 01_Footage/01_Captured/Day03_2024-05-01/A-Cam/Card07 the steps drop the card, the group,
  // the day and the two captured-media levels. A change to the depth of capturedFolder must change
  // this count too.
  for (int i = 0; i < 5; ++i) root = root.parent_path();
  return root;
}

std::vector<DayFolder> existingDays(const std::vector<fs::path>& projects) {
  std::vector<DayFolder> days;
  for (const fs::path& project : projects) {
    for (MediaKind kind : MediaKinds::kAllCases) {
      std::optional<std::vector<std::string>> names =
          listNamesIfPresent(capturedRoot(project, kind));
      if (!names) continue;
      for (const std::string& name : *names) {
        std::optional<DayFolder> day = parseDayName(name);
        // Number and date must both match to be a duplicate. The same day under video and audio,
        // or on two drives, gives one entry, but Day03 with two different dates gives two.
        if (day && std::find(days.begin(), days.end(), *day) == days.end()) {
          days.push_back(std::move(*day));
        }
      }
    }
  }
  std::stable_sort(days.begin(), days.end(), [](const DayFolder& left, const DayFolder& right) {
    // Numbers compare as values, so Day100 follows Day99. The dates have a fixed width with the
    // year first, so text order is date order.
    if (left.index != right.index) return left.index < right.index;
    return left.dateString < right.dateString;
  });
  return days;
}

DayFolder dayFor(Date date, const std::vector<fs::path>& projects, bool usePreviousDay) {
  std::vector<DayFolder> days = existingDays(projects);
  std::string today = dates::formatLocalDay(date);
  // A folder with today's date wins even over usePreviousDay; if several have it, the lowest
  // number is taken, since the list is sorted.
  for (const DayFolder& day : days) {
    if (day.dateString == today) return day;
  }
  // The last entry has the highest number, which need not be the latest date.
  if (usePreviousDay && !days.empty()) return days.back();
  if (days.empty()) return DayFolder{1, today};
  if (days.back().index == kLargestNumber) throw NoNextNumber(days.back().name());
  // Gaps are not filled: after days 1 and 4 comes 5.
  return DayFolder{days.back().index + 1, today};
}

std::int64_t nextCardNumber(const std::vector<fs::path>& groupFolders) {
  // Starting at 0 makes the first card 1. The maximum runs over all the folders together, so
  // Card02 in one and Card05 in another give 6, a number above those in both.
  std::int64_t highest = 0;
  for (const fs::path& folder : groupFolders) {
    std::optional<std::vector<std::string>> names = listNamesIfPresent(folder);
    if (!names) continue;
    for (const std::string& name : *names) {
      if (std::optional<std::int64_t> number = parseCardName(name)) {
        highest = std::max(highest, *number);
      }
    }
  }
  if (highest == kLargestNumber) throw NoNextNumber(cardFolderName(highest));
  return highest + 1;
}

}  // namespace Layout
}  // namespace ardentwick
