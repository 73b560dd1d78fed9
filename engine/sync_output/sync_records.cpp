#include "engine/sync_output/sync_records.h"

#include <limits>
#include <optional>
#include <utility>

#include "engine/platform/json_reader.h"

namespace ardentwick::SyncRecords {

using nlohmann::json;

namespace {

const json& member(const json& parent, std::string_view name) {
  requireObject(parent, "the record");
  auto found = parent.find(name);
  if (found == parent.end()) {
    throw SyncRecordError("The sync record has no " + std::string(name) + ".");
  }
  return *found;
}

[[noreturn]] void wrongType(std::string_view name, const char* expected) {
  throw SyncRecordError("The sync record's " + std::string(name) + " isn't " + expected + ".");
}

// Bytes of a text as JsonWriter writes it, quotes included: six for a control character, two
// for an escaped one, three for a byte of a sequence (a byte that is not UTF-8 becomes
// U+FFFD), one for the rest.
size_t writtenSize(std::string_view text) {
  size_t size = 2;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      size += 6;
    } else if (byte == '"' || byte == '\\' || byte == '/') {
      size += 2;
    } else {
      size += byte >= 0x80 ? 3 : 1;
    }
  }
  return size;
}

// An entry's indentation, comma and line breaks, and an end item's braces, keys and reason.
constexpr size_t kEntryLayout = 96;
// The words of a warning beside the clip's name: what the reader said of it.
constexpr size_t kWarningWords = 256;
// A track name beside its camera letter ("-Cam", " Audio", numbers) with its layout.
constexpr size_t kTrackWords = 128;

// The captured-media folder of a file's id ("01_Footage/01_Captured/", "02_Audio/…/") and its
// separators.
constexpr size_t kCapturedRootWords = 64;

// What a clip adds to a record: an end item, an unverified entry and a warning naming it, and a
// track of its own for its picture and its sound in each sequence.
size_t clipBytes(size_t idBytes, size_t letterBytes) {
  const size_t track = letterBytes + kTrackWords;
  return 3 * (idBytes + kEntryLayout) + kWarningWords + 4 * track;
}

}  // namespace

size_t maxRecordBytes(const SyncInventory::Scan& day) {
  size_t bytes = kMaxRecordBytes;
  for (const SyncClip& clip : day.clips) {
    bytes += clipBytes(writtenSize(clip.id), writtenSize(clip.group.letter()));
  }
  for (const std::string& file : day.skipped) bytes += writtenSize(file) + kEntryLayout;
  return bytes;
}

std::map<std::string, size_t> recordedDayBytes(const ProjectState& state) {
  std::map<std::string, size_t> bytes;
  for (const FileRecord& record : state.records) {
    // The id is the captured-media folder, day, camera, card and path; the camera folder holds
    // the group's letter.
    const size_t id = kCapturedRootWords + writtenSize(record.day) + writtenSize(record.camera) +
                      writtenSize(record.card) + writtenSize(record.relativePath);
    bytes[record.day] += clipBytes(id, writtenSize(record.camera));
  }
  return bytes;
}

json parse(std::string_view text, std::string_view record) {
  std::optional<json> value = JsonReader::parse(text);
  if (!value || !value->is_object()) {
    throw SyncRecordError("The sync " + std::string(record) + " isn't a JSON object.");
  }
  return std::move(*value);
}

void requireObject(const json& value, std::string_view name) {
  if (!value.is_object()) wrongType(name, "an object");
}

const json& object(const json& parent, std::string_view name) {
  const json& value = member(parent, name);
  if (!value.is_object()) wrongType(name, "an object");
  return value;
}

const json& array(const json& parent, std::string_view name) {
  const json& value = member(parent, name);
  if (!value.is_array()) wrongType(name, "a list");
  return value;
}

std::string string(const json& parent, std::string_view name) {
  const json& value = member(parent, name);
  if (!value.is_string()) wrongType(name, "text");
  return value.get<std::string>();
}

std::int64_t integer(const json& parent, std::string_view name) {
  const json& value = member(parent, name);
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  wrongType(name, "a whole number");
}

std::vector<std::string> strings(const json& parent, std::string_view name) {
  std::vector<std::string> texts;
  for (const json& element : array(parent, name)) {
    if (!element.is_string()) wrongType(name, "a list of texts");
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Date date(const json& parent, std::string_view name) {
  std::optional<Date> parsed = dates::parseIso8601(string(parent, name));
  if (!parsed) wrongType(name, "a date");
  return *parsed;
}

}  // namespace ardentwick::SyncRecords
