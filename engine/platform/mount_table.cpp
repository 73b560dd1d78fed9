/*
 * Turns the text of the kernel's mountinfo file into MountEntry values and finds the mount a path
 * lies on. read loads the file and hands it to parse, which passes each non-empty line to
 * parseLine. Lines are split on spaces before escapes are undone, so an escaped space in a folder
 * name can't break a field in two. Entries keep the order of the text, and holding relies on that
 * order to pick the top one of stacked mounts.
 */
#include "engine/platform/mount_table.h"

#include <charconv>

#include "engine/platform/files.h"
#include "engine/platform/log.h"

namespace ardentwick::MountTable {

namespace fs = std::filesystem;

namespace {

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    // Runs of spaces and a leading space give empty pieces, which are dropped here, so the indexes
    // in parseLine count real fields only.
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that doesn't fit, so `end` must also reach the end of
  // the text: "12x" is refused, as is a number too large for the type.
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<MountEntry> parseLine(std::string_view line) {
  std::vector<std::string_view> fields = splitFields(line);
  // Six fixed fields, optional tagged fields, the "-" separator, type and source.
  size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  // With "-" at index 6, the type is at 7 and the source at 8, so nine fields are the least
  // accepted. Super options at 9 may be absent and then stay empty.
  if (separator >= fields.size() || fields.size() < separator + 3) return std::nullopt;

  MountEntry entry;
  std::string_view device = fields[2];
  size_t colon = device.find(':');
  if (!parseNumber(fields[0], entry.mountId) || !parseNumber(fields[1], entry.parentId) ||
      colon == std::string_view::npos || !parseNumber(device.substr(0, colon), entry.major) ||
      !parseNumber(device.substr(colon + 1), entry.minor)) {
    return std::nullopt;
  }
  entry.root = unescape(fields[3]);
  entry.mountPoint = fs::path(unescape(fields[4]));
  if (!entry.mountPoint.is_absolute()) return std::nullopt;
  entry.mountOptions = unescape(fields[5]);
  entry.fileSystemType = unescape(fields[separator + 1]);
  entry.source = unescape(fields[separator + 2]);
  if (fields.size() > separator + 3) entry.superOptions = unescape(fields[separator + 3]);
  return entry;
}

}  // namespace

std::string unescape(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctalDigit(field[i + 1]) &&
        isOctalDigit(field[i + 2]) && isOctalDigit(field[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. Three digits can reach 511, so a value past
      // 255 doesn't fit a byte and its backslash is kept as text.
      int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (value <= 0xff) {
        text.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    text.push_back(field[i]);
  }
  return text;
}

std::vector<MountEntry> parse(std::string_view text) {
  static const Logger logger("volumes");
  std::vector<MountEntry> entries;
  size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before the empty-line check, so the number in the log matches the line's place in
    // the text.
    ++lineNumber;
    if (line.empty()) continue;
    if (std::optional<MountEntry> entry = parseLine(line)) {
      entries.push_back(std::move(*entry));
    } else {
      logger.warning("Skipped mount table line " + std::to_string(lineNumber) +
                     " that has no mountinfo shape: " + std::string(line));
    }
  }
  return entries;
}

std::vector<MountEntry> read(const SystemLocations& locations) {
  return parse(files::readFile(locations.mountInfo, 64 * 1024 * 1024));
}

std::optional<MountEntry> holding(const std::vector<MountEntry>& entries,
                                  const fs::path& realPath) {
  const std::string path = realPath.string();
  const MountEntry* best = nullptr;
  size_t bestLength = 0;
  for (const MountEntry& entry : entries) {
    std::string point = entry.mountPoint.string();
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    // A bare text prefix isn't enough: "/media/a" must not hold "/media/ab", so the path has to
    // end there or go on with "/". "/" is handled apart because its own slash is already that
    // boundary.
    bool contains = point == "/" ? !path.empty() && path.front() == '/'
                                 : path.compare(0, point.size(), point) == 0 &&
                                       (path.size() == point.size() || path[point.size()] == '/');
    // ">=" so that the later of two stacked mounts wins.
    if (contains && (best == nullptr || point.size() >= bestLength)) {
      best = &entry;
      bestLength = point.size();
    }
  }
  if (best == nullptr) return std::nullopt;
  // `best` points into the caller's vector; returning a copy lets the result outlive it.
  return *best;
}

}  // namespace ardentwick::MountTable
