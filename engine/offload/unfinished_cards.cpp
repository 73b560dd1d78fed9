#include "engine/offload/unfinished_cards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/copy/xxh64.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/json_reader.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/project/json_writer.h"
#include "engine/project/layout.h"

namespace ardentwick {

namespace fs = std::filesystem;
using nlohmann::json;

UnfinishedCard::UnfinishedCard(std::string fingerprint, const CardPlan& plan, Date startedAt)
    : fingerprint(std::move(fingerprint)),
      kind(plan.kind),
      dayIndex(plan.day.index),
      dateString(plan.day.dateString),
      group(plan.groupFolderName),
      card(plan.cardFolderName),
      startedAt(startedAt) {}

namespace UnfinishedCards {

namespace {

const Logger& logger() {
  static const Logger instance("unfinished-cards");
  return instance;
}

// A marker is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxMarkerBytes = 64 * 1024;

// The shortest text that reads back to the same double, in fixed notation, always with a
// fractional part: 1700000000 → "1700000000.0".
std::string secondsText(double seconds) {
  char buffer[512];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (result.ec != std::errc()) result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string encode(const UnfinishedCard& marker) {
  json object = json::object();
  object["fingerprint"] = marker.fingerprint;
  object["kind"] = MediaKinds::toRaw(marker.kind);
  object["dayIndex"] = marker.dayIndex;
  object["dateString"] = marker.dateString;
  object["group"] = marker.group;
  object["card"] = marker.card;
  object["startedAt"] = dates::secondsSinceReferenceDate(marker.startedAt);
  return JsonWriter::write(object);
}

const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> textMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Whole numbers only; 3.0 counts as 3.
std::optional<std::int64_t> integerMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    double number = value->get<double>();
    if (std::isfinite(number) && std::trunc(number) == number && number >= -0x1p63 &&
        number < 0x1p63) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

std::optional<double> numberMember(const json& object, const char* key) {
  const json* value = member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// The day, group and card become folder names when a card resumes, so each must be the one
// safe component of the layout's form that it claims to be.
bool namesAreSafe(const UnfinishedCard& marker) {
  return paths::isDayFolderName(Layout::DayFolder{marker.dayIndex, marker.dateString}.name()) &&
         paths::isSafeComponent(marker.group) && paths::isCardFolderName(marker.card);
}

std::optional<UnfinishedCard> decode(std::string_view text) {
  std::optional<json> parsed = JsonReader::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& document = *parsed;
  auto fingerprint = textMember(document, "fingerprint");
  auto kindText = textMember(document, "kind");
  auto dayIndex = integerMember(document, "dayIndex");
  auto dateString = textMember(document, "dateString");
  auto group = textMember(document, "group");
  auto card = textMember(document, "card");
  auto startedAtSeconds = numberMember(document, "startedAt");
  if (!fingerprint || !kindText || !dayIndex || !dateString || !group || !card ||
      !startedAtSeconds) {
    return std::nullopt;
  }
  std::optional<MediaKind> kind = MediaKinds::fromRaw(*kindText);
  std::optional<Date> startedAt = dates::fromSecondsSinceReferenceDate(*startedAtSeconds);
  if (!kind || !startedAt) return std::nullopt;

  UnfinishedCard marker;
  marker.fingerprint = std::move(*fingerprint);
  marker.kind = *kind;
  marker.dayIndex = *dayIndex;
  marker.dateString = std::move(*dateString);
  marker.group = std::move(*group);
  marker.card = std::move(*card);
  marker.startedAt = *startedAt;
  if (!namesAreSafe(marker)) return std::nullopt;
  return marker;
}

// Nothing for a marker that is missing, a link, not a regular file (a FIFO must not block
// the reader), unreadable or undecodable.
std::optional<UnfinishedCard> readMarker(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  try {
    return decode(files::readFile(path, kMaxMarkerBytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

enum class Place { nothing, emptyFolder, folder, other };

// Whether an open folder lists nothing but "." and "..": one that cannot be listed is not
// empty. Takes the descriptor.
bool listsNothing(int fd) {
  UniqueFd folder(fd, systemFileCalls());
  try {
    return files::listFolder(fd, {}).empty();
  } catch (const PosixError&) {
    return false;
  }
}

// What lies at a card folder, reached from its project root without following a link: a link
// on the way or at the folder itself is something other than a folder. Without `listed`, a
// folder is not looked into (and is never an empty one).
Place placeOf(const fs::path& root, const fs::path& folder, bool listed = true) {
  int fd = files::openBelow(root, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -ENOENT) return Place::nothing;
  if (fd < 0) return Place::other;
  if (!listed) {
    ::close(fd);
    return Place::folder;
  }
  return listsNothing(fd) ? Place::emptyFolder : Place::folder;
}

bool isPartFile(std::string_view name) {
  return name.size() > 1 && name.front() == '.' && name.ends_with(".qovapart");
}

// Unlinks the hidden part files in an open folder and the folders below it, never following
// a link. Takes the descriptor.
void removePartFiles(int fd, const fs::path& path) {
  UniqueFd folder(fd, systemFileCalls());
  for (const std::string& name : files::listFolderQuietly(fd)) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) removePartFiles(child, path / name);
    } else if (S_ISREG(info.st_mode) && isPartFile(name)) {
      if (::unlinkat(fd, name.c_str(), 0) == 0) {
        logger().info("Removed the part file " + (path / name).string() + " of an interrupted run");
      }
    }
  }
}

// Its files reached the project record: the card's finish step got as far as recording it.
bool isRecorded(const UnfinishedCard& marker, const std::vector<FileRecord>& records) {
  const std::string dayName = Layout::DayFolder{marker.dayIndex, marker.dateString}.name();
  return std::any_of(records.begin(), records.end(), [&](const FileRecord& record) {
    return record.kind == marker.kind && unicode::canonicallyEqual(record.day, dayName) &&
           unicode::canonicallyEqual(record.camera, marker.group) &&
           unicode::canonicallyEqual(record.card, marker.card);
  });
}

// What a marker's name says of its card, as markerURL makes the name from the card folder's
// path: "<kind>_<day folder>_<group>_<card folder>.json".
struct NamedCard {
  MediaKind kind = MediaKind::video;
  std::string day;
  std::string group;
  std::string card;
};

// Nothing for a name of another form.
std::optional<NamedCard> namedCard(std::string_view name) {
  if (!name.ends_with(".json")) return std::nullopt;
  name.remove_suffix(5);
  const size_t kindEnd = name.find('_');
  if (kindEnd == std::string_view::npos) return std::nullopt;
  std::optional<MediaKind> kind = MediaKinds::fromRaw(name.substr(0, kindEnd));
  if (!kind) return std::nullopt;
  name.remove_prefix(kindEnd + 1);
  // The day folder is "Day", its number, "_" and a ten-character date.
  const size_t numberEnd = name.find('_');
  if (numberEnd == std::string_view::npos || name.size() < numberEnd + 12 ||
      name[numberEnd + 11] != '_') {
    return std::nullopt;
  }
  const std::string_view day = name.substr(0, numberEnd + 11);
  name.remove_prefix(day.size() + 1);
  const size_t cardStart = name.rfind('_');
  if (cardStart == std::string_view::npos || cardStart == 0) return std::nullopt;
  const std::string_view group = name.substr(0, cardStart);
  const std::string_view card = name.substr(cardStart + 1);
  if (!paths::isDayFolderName(day) || !paths::isCardFolderName(card)) return std::nullopt;
  return NamedCard{*kind, std::string(day), std::string(group), std::string(card)};
}

// The cards of one kind and group that the project record holds, by day and card folder name,
// gathered once and only when first asked.
class RecordedCards {
 public:
  RecordedCards(const std::vector<FileRecord>& records, MediaKind kind, std::string_view group)
      : m_records(records), m_kind(kind), m_group(group) {}

  bool contains(const NamedCard& card) {
    if (!m_cards) {
      m_cards.emplace();
      for (const FileRecord& record : m_records) {
        if (record.kind == m_kind && unicode::canonicallyEqual(record.camera, m_group)) {
          m_cards->emplace(unicode::nfc(record.day), unicode::nfc(record.card));
        }
      }
    }
    return m_cards->count({unicode::nfc(card.day), unicode::nfc(card.card)}) > 0;
  }

 private:
  const std::vector<FileRecord>& m_records;
  MediaKind m_kind;
  std::string_view m_group;
  std::optional<std::set<std::pair<std::string, std::string>>> m_cards;
};

// The readable markers of a root, in listing order, of the names `wanted` takes (every name
// must end in ".json").
std::vector<UnfinishedCard> markersNamed(const fs::path& projectRoot,
                                         const std::function<bool(std::string_view)>& wanted) {
  std::vector<UnfinishedCard> found;
  std::error_code error;
  fs::directory_iterator entries(projectRoot / kFolder, error);
  if (error) return found;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path& path = entries->path();
    const std::string name = path.filename().string();
    if (!name.ends_with(".json") || !wanted(name)) continue;
    if (std::optional<UnfinishedCard> marker = readMarker(path)) {
      found.push_back(std::move(*marker));
    }
  }
  return found;
}

// Whether a marker is worth reading, from what its name says of its card.
using WorthReading = std::function<bool(const NamedCard&)>;

// The markers of every root with this fingerprint, kind and group, newest first (equal times
// in the order collected).
std::vector<UnfinishedCard> candidatesOf(const std::string& fingerprint, MediaKind kind,
                                         const std::string& group,
                                         const std::vector<fs::path>& roots,
                                         const WorthReading& worth) {
  // With thousands of markers on a drive, reading each costs a disk read: a marker whose name
  // says it is of another kind or group, or that `worth` turns down, is not read. One whose
  // name is of another form is.
  auto wanted = [&](std::string_view name) {
    std::optional<NamedCard> named = namedCard(name);
    return !named ||
           (named->kind == kind && unicode::canonicallyEqual(named->group, group) && worth(*named));
  };
  std::vector<UnfinishedCard> candidates;
  for (const fs::path& root : roots) {
    for (UnfinishedCard& marker : markersNamed(root, wanted)) {
      if (marker.fingerprint == fingerprint && marker.kind == kind &&
          unicode::canonicallyEqual(marker.group, group)) {
        candidates.push_back(std::move(marker));
      }
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const UnfinishedCard& left, const UnfinishedCard& right) {
                     return left.startedAt > right.startedAt;
                   });
  return candidates;
}

std::string reservedKey(const fs::path& folder) {
  return unicode::lowercased(paths::standardize(folder).string());
}

}  // namespace

std::string fingerprint(const std::vector<SourceFile>& files) {
  // Raw bytes break ties between canonically equal names, so the order never matters.
  std::vector<const SourceFile*> sorted;
  sorted.reserve(files.size());
  for (const SourceFile& file : files) sorted.push_back(&file);
  unicode::sortByName(
      sorted, [](const SourceFile* file) -> const std::string& { return file->relativePath; });

  XXH64 hash;
  std::string line;
  for (const SourceFile* entry : sorted) {
    const SourceFile& file = *entry;
    line.clear();
    line += file.relativePath;
    line += '\t';
    line += std::to_string(file.size);
    line += '\t';
    line += secondsText(dates::secondsSince1970(file.modified));
    line += '\n';
    hash.update(line.data(), line.size());
  }
  return XXH64::hex(hash.digest());
}

fs::path markerURL(const fs::path& cardFolder, MediaKind kind) {
  fs::path card = paths::standardize(cardFolder);
  fs::path group = card.parent_path();
  fs::path day = group.parent_path();
  std::string name = std::string(MediaKinds::toRaw(kind)) + "_" + day.filename().string() + "_" +
                     group.filename().string() + "_" + card.filename().string() + ".json";
  return Layout::projectRoot(cardFolder) / kFolder / name;
}

void mark(const fs::path& cardFolder, const std::string& fingerprint, const CardPlan& plan) {
  const fs::path marker = markerURL(cardFolder, plan.kind);
  try {
    std::string text = encode(UnfinishedCard(fingerprint, plan, dates::now()));
    // A drive pulled meanwhile can leave its mount folder behind: never create the project
    // root, so nothing lands on the system disk.
    fs::path root = Layout::projectRoot(cardFolder);
    if (!files::isFolderFollowing(root)) {
      logger().warning("No marker for " + cardFolder.string() + ": its project folder is gone");
      return;
    }
    files::makeFoldersBelow(root, marker.parent_path());
    files::replaceAtomically(marker, text);
  } catch (const std::exception& error) {
    logger().warning("Could not write the marker " + marker.string() + ": " + error.what());
  }
}

std::vector<UnfinishedCard> markers(const fs::path& projectRoot) {
  return markersNamed(projectRoot, [](std::string_view) { return true; });
}

std::optional<Resume> resume(const std::string& fingerprint, MediaKind kind,
                             const std::string& group, const std::vector<fs::path>& roots,
                             const std::vector<FileRecord>& records,
                             const std::set<fs::path>& reserved) {
  if (roots.empty()) return std::nullopt;

  std::set<std::string> reservedKeys;
  for (const fs::path& folder : reserved) reservedKeys.insert(reservedKey(folder));

  // Read only the markers that may send this card back: a card the record holds finished, or
  // whose folder is on no root, never resumes (the name tells its card and folder).
  RecordedCards recorded(records, kind, group);
  // Whether a folder below a root holds anything at its place, asked once per group folder.
  std::map<fs::path, bool> groupFolders;
  auto present = [&](const fs::path& root, const fs::path& folder) {
    return placeOf(root, folder, false) != Place::nothing;
  };
  auto worth = [&](const NamedCard& card) {
    if (recorded.contains(card)) return false;
    return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
      const fs::path groupFolder = Layout::capturedRoot(root, kind) / card.day / card.group;
      auto known = groupFolders.find(groupFolder);
      if (known == groupFolders.end()) {
        known = groupFolders.emplace(groupFolder, present(root, groupFolder)).first;
      }
      return known->second && present(root, groupFolder / card.card);
    });
  };
  for (const UnfinishedCard& candidate : candidatesOf(fingerprint, kind, group, roots, worth)) {
    const Layout::DayFolder day{candidate.dayIndex, candidate.dateString};
    const std::string dayName = day.name();

    // Its files reached the project record: the card finished after all.
    if (isRecorded(candidate, records)) continue;

    std::vector<fs::path> folders;
    folders.reserve(roots.size());
    for (const fs::path& root : roots) {
      folders.push_back(Layout::capturedRoot(root, kind) / dayName / candidate.group /
                        candidate.card);
    }
    bool isReserved = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
      return reservedKeys.count(reservedKey(folder)) > 0;
    });
    if (isReserved) continue;

    // An existing folder without this card's marker holds something else, and so does a link
    // (at the card folder or on its way), which could lead off the drive. An empty folder
    // without any marker is this card's: a run killed between making it and writing its
    // marker left it, and nothing in it can be lost.
    std::set<std::string> own;
    bool marked = false;
    bool foreign = false;
    for (size_t index = 0; index < folders.size(); ++index) {
      const fs::path& folder = folders[index];
      Place place = placeOf(roots[index], folder);
      if (place == Place::nothing) continue;
      if (place == Place::other) {
        foreign = true;
        break;
      }
      const fs::path markerPath = markerURL(folder, kind);
      std::optional<UnfinishedCard> marker = readMarker(markerPath);
      if (marker && marker->fingerprint == fingerprint) {
        marked = true;
      } else if (marker || place != Place::emptyFolder || files::existsNoFollow(markerPath)) {
        foreign = true;
        break;
      }
      own.insert(paths::standardize(folder).string());
    }
    if (foreign || !marked) continue;

    return Resume{CardPlan(day, candidate.group, candidate.card, std::move(folders), kind),
                  std::move(own)};
  }
  return std::nullopt;
}

std::vector<UnfinishedCard> interrupted(const std::string& fingerprint, MediaKind kind,
                                        const std::string& group,
                                        const std::vector<fs::path>& roots,
                                        const std::vector<FileRecord>& records) {
  std::vector<UnfinishedCard> found;
  // Only the markers of cards the record holds are read.
  RecordedCards recorded(records, kind, group);
  auto worth = [&](const NamedCard& card) { return recorded.contains(card); };
  for (UnfinishedCard& candidate : candidatesOf(fingerprint, kind, group, roots, worth)) {
    if (!isRecorded(candidate, records)) continue;
    // The same card folder has a marker on every drive it went to.
    bool known = std::any_of(found.begin(), found.end(), [&](const UnfinishedCard& card) {
      return card.dayIndex == candidate.dayIndex &&
             unicode::canonicallyEqual(card.dateString, candidate.dateString) &&
             unicode::canonicallyEqual(card.group, candidate.group) &&
             unicode::canonicallyEqual(card.card, candidate.card);
    });
    if (!known) found.push_back(std::move(candidate));
  }
  return found;
}

std::int64_t copiedBytes(const fs::path& cardFolder, const std::vector<SourceFile>& cardFiles) {
  const fs::path root = Layout::projectRoot(cardFolder);
  std::int64_t bytes = 0;
  for (const SourceFile& file : cardFiles) {
    int fd =
        files::openBelow(root, cardFolder / file.relativePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == file.size;
    ::close(fd);
    if (whole && __builtin_add_overflow(bytes, file.size, &bytes)) {
      return std::numeric_limits<std::int64_t>::max();
    }
  }
  return bytes;
}

fs::path cardFolder(const fs::path& projectRoot, const UnfinishedCard& marker) {
  return Layout::capturedRoot(projectRoot, marker.kind) /
         Layout::DayFolder{marker.dayIndex, marker.dateString}.name() / marker.group / marker.card;
}

void sweep(const fs::path& cardFolder, MediaKind kind) {
  const fs::path root = Layout::projectRoot(cardFolder);
  const fs::path marker = markerURL(cardFolder, kind);
  // A write of the marker goes through ".<marker name>.<random>.tmp" in the markers' folder.
  const std::string temporaryPrefix = "." + marker.filename().string() + ".";
  int folder = files::openBelow(root, marker.parent_path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    UniqueFd markers(folder, systemFileCalls());
    for (const std::string& name : files::listFolderQuietly(folder)) {
      if (!name.starts_with(temporaryPrefix) || !name.ends_with(".tmp")) continue;
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(info.st_mode)) {
        continue;
      }
      if (::unlinkat(folder, name.c_str(), 0) == 0) {
        logger().info("Removed the marker's temporary file " +
                      (marker.parent_path() / name).string());
      }
    }
  }
  int card = files::openBelow(root, cardFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (card >= 0) removePartFiles(card, paths::standardize(cardFolder));
}

void clear(const fs::path& cardFolder, const std::string& fingerprint, MediaKind kind) {
  const fs::path marker = markerURL(cardFolder, kind);
  std::optional<UnfinishedCard> record = readMarker(marker);
  if (!record || record->fingerprint != fingerprint) return;
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT) {
    logger().warning("Could not remove the marker " + marker.string() + ": " +
                     std::string(std::strerror(errno)));
  }
}

}  // namespace UnfinishedCards
}  // namespace ardentwick
