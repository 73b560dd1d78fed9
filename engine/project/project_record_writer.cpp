#include "engine/project/project_store.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/platform/unicode.h"
#include "engine/project/json_writer.h"

namespace ardentwick::ProjectStore {

namespace {

using nlohmann::json;

// The longest text a string holds in place, without taking memory of its own.
const size_t kInPlaceText = std::string().capacity();

void appendDigits(char* at, unsigned value, int count) {
  for (int index = count - 1; index >= 0; --index) {
    at[index] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// As JsonWriter writes dates::formatIso8601(date), without a text of its own for each record.
void writeDate(std::string& out, Date date) {
  using namespace std::chrono;
  const sys_days day = floor<days>(date);
  const year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) {
    JsonWriter::writeStringTo(out, dates::formatIso8601(date));
    return;
  }
  const hh_mm_ss<microseconds> time{date - day};
  char text[] = "\"0000-00-00T00:00:00.000Z\"";
  appendDigits(text + 1, static_cast<unsigned>(year), 4);
  appendDigits(text + 6, static_cast<unsigned>(ymd.month()), 2);
  appendDigits(text + 9, static_cast<unsigned>(ymd.day()), 2);
  appendDigits(text + 12, static_cast<unsigned>(time.hours().count()), 2);
  appendDigits(text + 15, static_cast<unsigned>(time.minutes().count()), 2);
  appendDigits(text + 18, static_cast<unsigned>(time.seconds().count()), 2);
  appendDigits(text + 21, static_cast<unsigned>(time.subseconds().count() / 1000), 3);
  out.append(text, sizeof text - 1);
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The layout JsonWriter gives a document of these values, written straight from the record:
// a tree of a large record would cost many times its size. Keys in their sorted order.
void writeRecord(std::string& out, const FileRecord& record) {
  out += "    {\n      \"camera\" : ";
  JsonWriter::writeStringTo(out, record.camera);
  out += ",\n      \"card\" : ";
  JsonWriter::writeStringTo(out, record.card);
  if (record.copies) {
    out += ",\n      \"copies\" : ";
    if (record.copies->empty()) {
      out += "[]";
    } else {
      out += "[\n";
      bool first = true;
      for (const std::string& copy : *record.copies) {
        if (!first) out += ",\n";
        first = false;
        out += "        ";
        JsonWriter::writeStringTo(out, copy);
      }
      out += "\n      ]";
    }
  }
  out += ",\n      \"day\" : ";
  JsonWriter::writeStringTo(out, record.day);
  if (record.kind) {
    out += ",\n      \"kind\" : ";
    JsonWriter::writeStringTo(out, MediaKinds::toRaw(*record.kind));
  }
  out += ",\n      \"modified\" : ";
  writeDate(out, record.modified);
  out += ",\n      \"relativePath\" : ";
  // A name that is not valid UTF-8 is stored escaped, so that it names exactly one file. An
  // ASCII name holds nothing to escape.
  if (isAscii(record.relativePath)) {
    JsonWriter::writeStringTo(out, record.relativePath);
  } else {
    JsonWriter::writeStringTo(out, unicode::escapeInvalidBytes(record.relativePath));
  }
  out += ",\n      \"size\" : ";
  JsonWriter::writeIntegerTo(out, record.size);
  out += ",\n      \"verified\" : ";
  out += record.verified ? "true" : "false";
  out += ",\n      \"xxh64\" : ";
  JsonWriter::writeStringTo(out, record.xxh64);
  out += "\n    }";
}

}  // namespace

size_t heldText(const std::string& text) {
  return text.size() > kInPlaceText ? text.size() + 1 : 0;
}

size_t heldBytes(const FileRecord& record) {
  size_t held = sizeof(FileRecord) + heldText(record.relativePath) + heldText(record.xxh64) +
                heldText(record.day) + heldText(record.camera) + heldText(record.card);
  if (record.copies) {
    for (const std::string& copy : *record.copies) held += sizeof(std::string) + heldText(copy);
  }
  return held;
}

size_t heldBytes(const ProjectState& state) {
  size_t held = 0;
  for (const FileRecord& record : state.records) held += heldBytes(record);
  return held;
}

size_t heldLimit(size_t fileBytes) { return kHeldPerRecordByte * fileBytes + kHeldAllowance; }

namespace {

// Writes the record into `out`, handing what it holds to `flush` and emptying it whenever it
// holds `blockBytes` or more after a file record; the rest stays in `out`.
void encodeInto(std::string& out, const ProjectState& state, size_t blockBytes,
                const std::function<void(std::string_view)>& flush) {
  json assignments = json::object();
  for (const auto& [model, letter] : state.cameraAssignments) assignments[model] = letter;

  auto flushIfFull = [&] {
    if (out.size() < blockBytes) return;
    flush(out);
    out.clear();
  };
  out += "{\n  \"backupScope\" : ";
  JsonWriter::writeStringTo(out, BackupScopes::toRaw(state.backupScope));
  out += ",\n  \"cameraAssignments\" : ";
  JsonWriter::writeTo(out, assignments, 1);
  out += ",\n  \"createdAt\" : ";
  JsonWriter::writeStringTo(out, dates::formatIso8601(state.createdAt));
  out += ",\n  \"name\" : ";
  JsonWriter::writeStringTo(out, state.name);
  out += ",\n  \"records\" : ";
  if (state.records.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    bool first = true;
    for (const FileRecord& record : state.records) {
      if (!first) out += ",\n";
      first = false;
      writeRecord(out, record);
      flushIfFull();
    }
    out += "\n  ]";
  }
  out += ",\n  \"schemaVersion\" : ";
  JsonWriter::writeIntegerTo(out, state.schemaVersion);
  out += ",\n  \"updatedAt\" : ";
  JsonWriter::writeStringTo(out, dates::formatIso8601(state.updatedAt));
  out += "\n}";
}

}  // namespace

std::string encode(const ProjectState& state) {
  std::string out;
  // About what a file record takes, so that the text is not copied as it grows.
  out.reserve(1024 + state.records.size() * 512);
  encodeInto(out, state, std::numeric_limits<size_t>::max(), [](std::string_view) {});
  return out;
}

void encodeInBlocks(const ProjectState& state, size_t blockBytes,
                    const std::function<void(std::string_view)>& write) {
  std::string block;
  // A block and the file record that passes it: no record comes near 64 KiB but by its copies.
  block.reserve(blockBytes + 64 * 1024);
  encodeInto(block, state, blockBytes, write);
  write(block);
}

}  // namespace ardentwick::ProjectStore
