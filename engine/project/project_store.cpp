#include "engine/project/project_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <set>
#include <streambuf>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/copy/xxh64.h"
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

ProjectDecodingError::ProjectDecodingError(Kind kind, std::string codingPath,
                                           const std::string& description)
    : Error(description), m_kind(kind), m_codingPath(std::move(codingPath)) {}

ProjectStoreError ProjectStoreError::saveFailed(std::map<fs::path, std::exception_ptr> failures) {
  return ProjectStoreError(Kind::saveFailed, std::move(failures));
}

ProjectStoreError::ProjectStoreError(Kind kind, std::map<fs::path, std::exception_ptr> failures)
    : Error("The project's record couldn't be saved on every drive."),
      m_kind(kind),
      m_failures(std::move(failures)) {}

DifferentProjectError::DifferentProjectError(std::string name)
    : Error("That drive already has a different project called " + name + "."),
      m_name(std::move(name)) {}

namespace ProjectStore {

namespace {

const Logger kLog("project");

// The longest text a string holds in place, without taking memory of its own.
constexpr size_t kInPlaceText = std::string().capacity();

// ---- Encoding ----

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
  JsonWriter::writeStringTo(out, dates::formatIso8601(record.modified));
  out += ",\n      \"relativePath\" : ";
  // A name that is not valid UTF-8 is stored escaped, so that it names exactly one file.
  JsonWriter::writeStringTo(out, unicode::escapeInvalidBytes(record.relativePath));
  out += ",\n      \"size\" : ";
  out += std::to_string(record.size);
  out += ",\n      \"verified\" : ";
  out += record.verified ? "true" : "false";
  out += ",\n      \"xxh64\" : ";
  JsonWriter::writeStringTo(out, record.xxh64);
  out += "\n    }";
}

// ---- Decoding ----

// Where in the document a value sits, spelled out only for an error text: "records[2].modified".
struct Where {
  const Where* parent = nullptr;
  std::string_view key;  // a member of the parent, or
  size_t index = 0;      // an element of it
  bool isElement = false;

  Where member(std::string_view name) const { return Where{this, name, 0, false}; }
  Where element(size_t at) const { return Where{this, {}, at, true}; }

  std::string text() const {
    if (parent == nullptr) return std::string(key);
    std::string path = parent->text();
    if (isElement) return path + "[" + std::to_string(index) + "]";
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }
};

const Where kDocument{};

std::string found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "a dictionary";
    case json::value_t::binary:
    case json::value_t::discarded:
      return "an unknown value";
  }
  return "an unknown value";
}

// A present value of the wrong type: null is a missing value, anything else a mismatch.
[[noreturn]] void mismatch(const json& value, const Where& where, const char* expected) {
  if (value.is_null()) {
    throw ProjectDecodingError(
        ProjectDecodingError::Kind::valueNotFound, where.text(),
        std::string("Expected ") + expected + " value but found null instead.");
  }
  throw ProjectDecodingError(
      ProjectDecodingError::Kind::typeMismatch, where.text(),
      std::string("Expected to decode ") + expected + " but found " + found(value) + " instead.");
}

[[noreturn]] void keyNotFound(std::string_view key, const Where& owner) {
  throw ProjectDecodingError(ProjectDecodingError::Kind::keyNotFound, owner.text(),
                             "No value associated with key \"" + std::string(key) + "\".");
}

// The text, moved out of the value.
std::string text(json& value, const Where& where) {
  if (!value.is_string()) mismatch(value, where, "String");
  return std::move(value.get_ref<std::string&>());
}

bool booleanOf(const json& value, const Where& where) {
  if (!value.is_boolean()) mismatch(value, where, "Bool");
  return value.get<bool>();
}

std::int64_t integer(const json& value, const Where& where) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  } else if (value.is_number_float()) {
    double number = value.get<double>();
    // 2^63 itself does not fit, so the bound is exclusive.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -0x1p63 &&
        number < 0x1p63) {
      return static_cast<std::int64_t>(number);
    }
  } else {
    mismatch(value, where, "Int");
  }
  throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, where.text(),
                             "Parsed JSON number <" + value.dump() + "> does not fit in Int.");
}

Date dateOf(std::string_view written, const Where& where) {
  std::optional<Date> parsed = dates::parseIso8601(written);
  if (!parsed) {
    throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, where.text(),
                               "Invalid ISO 8601 date: " + std::string(written));
  }
  return *parsed;
}

Date date(json& value, const Where& where) { return dateOf(text(value, where), where); }

// A value's kind, standing in for an array or object whose content is not kept.
json kindOnly(json::value_t type) { return json(type); }

// The members of one object the decoder knows, as read: a scalar whole, an array or object
// by its kind only (what an error text needs). A key given twice keeps its last value. Texts
// are kept apart, in strings that keep their room from one object to the next, so that a text
// costs no more than its one copy where it ends up.
template <size_t Count>
class Members {
 public:
  explicit Members(const std::array<std::string_view, Count>& names) : m_names(names) {}

  void setText(size_t slot, const std::string& text) {
    m_texts[slot].assign(text);
    m_isText[slot] = true;
    m_present[slot] = true;
  }
  // The text of a required member; a member that is no text fails as a String would.
  std::string_view text(size_t slot, const Where& owner) {
    const json& value = required(slot, owner);
    if (!m_isText[slot]) mismatch(value, owner.member(m_names[slot]), "String");
    return m_texts[slot];
  }
  // Present and not null.
  bool has(size_t slot) const {
    return m_present[slot] && (m_isText[slot] || !m_values[slot].is_null());
  }

  // The slot of a key, or nothing for a key the decoder ignores.
  std::optional<size_t> slotOf(std::string_view key) const {
    for (size_t slot = 0; slot < Count; ++slot) {
      if (m_names[slot] == key) return slot;
    }
    return std::nullopt;
  }
  void set(size_t slot, json value) {
    m_values[slot] = std::move(value);
    m_isText[slot] = false;
    m_present[slot] = true;
  }
  void clear() { m_present.fill(false); }

  // A text stands in as its kind only: use text() for its value.
  json& required(size_t slot, const Where& owner) {
    if (!m_present[slot]) keyNotFound(m_names[slot], owner);
    if (m_isText[slot]) return m_textKind;
    return m_values[slot];
  }

 private:
  const std::array<std::string_view, Count>& m_names;
  std::array<json, Count> m_values;
  std::array<std::string, Count> m_texts;
  std::array<bool, Count> m_isText{};
  std::array<bool, Count> m_present{};
  json m_textKind = kindOnly(json::value_t::string);
};

enum RecordField : size_t {
  kRelativePath,
  kSize,
  kModified,
  kXxh64,
  kDay,
  kCamera,
  kCard,
  kVerified,
  kKind,
  kCopies,
  kRecordFieldCount
};
constexpr std::array<std::string_view, kRecordFieldCount> kRecordFields = {
    "relativePath", "size", "modified", "xxh64", "day",
    "camera",       "card", "verified", "kind",  "copies"};

enum StateField : size_t {
  kSchemaVersion,
  kName,
  kCreatedAt,
  kUpdatedAt,
  kBackupScope,
  kCameraAssignments,
  kRecords,
  kStateFieldCount
};
constexpr std::array<std::string_view, kStateFieldCount> kStateFields = {
    "schemaVersion",     "name",   "createdAt", "updatedAt", "backupScope",
    "cameraAssignments", "records"};

// Decodes the record as the parser reads it, without building the document: each file record
// is decoded when its object ends, and only what the record's types keep is held. A file that
// fails is refused exactly as a whole-document decoder would refuse it: a syntax error anywhere
// wins over a decoding error, the record's keys are checked in declaration order, and the first
// failing file record counts only when every other key of the record decodes.
class RecordReader {
 public:
  // `expectedRecords`: room made at once for the file records; `heldLimit`: the most the file
  // records may hold (heldBytes) before the record is refused.
  RecordReader(size_t expectedRecords, size_t heldLimit)
      : m_expectedRecords(expectedRecords), m_heldLimit(heldLimit) {}

  // Parser events.
  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool value) { return scalar(json(value)); }
  bool number_integer(json::number_integer_t value) { return scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return scalar(json(value));
  }
  // Copied, not moved: the parser's own string keeps its room for the next text.
  bool string(json::string_t& value) {
    if (!m_stack.empty() && m_stack.back() == Context::record) {
      if (m_recordSlot) setRecordText(*m_recordSlot, value);
      return true;
    }
    if (!m_stack.empty() && m_stack.back() == Context::copies) {
      if (!m_badCopy && !addCopy(value)) return tooMany();
      ++m_copyIndex;
      return true;
    }
    return scalar(json(value));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool key(json::string_t& name) {
    switch (m_stack.back()) {
      case Context::state:
        m_stateSlot = m_state.slotOf(name);
        break;
      case Context::assignments:
        if (++m_assignmentCount > kMaxCameraAssignments) return tooMany();
        m_key = std::move(name);
        break;
      case Context::record:
        m_recordSlot = m_fields.slotOf(name);
        break;
      case Context::top:
      case Context::records:
      case Context::copies:
      case Context::skipped:
        break;
    }
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // The parse was stopped at more entries than a project holds.
  bool holdsTooMany() const { return m_tooMany; }

  // The record, once the whole text parsed. Throws ProjectDecodingError.
  ProjectState state() {
    if (!m_topIsObject) mismatch(m_top, kDocument, "Dictionary");
    auto where = [](size_t slot) { return kDocument.member(kStateFields[slot]); };
    std::int64_t schemaVersion =
        integer(m_state.required(kSchemaVersion, kDocument), where(kSchemaVersion));
    std::string name = text(m_state.required(kName, kDocument), where(kName));
    Date createdAt = date(m_state.required(kCreatedAt, kDocument), where(kCreatedAt));
    Date updatedAt = date(m_state.required(kUpdatedAt, kDocument), where(kUpdatedAt));

    std::string scopeRaw = text(m_state.required(kBackupScope, kDocument), where(kBackupScope));
    std::optional<BackupScope> scope = BackupScopes::fromRaw(scopeRaw);
    if (!scope) {
      throw ProjectDecodingError(
          ProjectDecodingError::Kind::dataCorrupted, "backupScope",
          "Cannot initialize BackupScope from invalid String value " + scopeRaw);
    }

    const Where assignmentsWhere = where(kCameraAssignments);
    json& assignmentsValue = m_state.required(kCameraAssignments, kDocument);
    if (!assignmentsValue.is_object()) mismatch(assignmentsValue, assignmentsWhere, "Dictionary");
    std::map<std::string, std::string> assignments;
    for (auto& [model, letter] : m_assignments) {
      assignments.emplace(model, text(letter, assignmentsWhere.member(model)));
    }

    json& recordsValue = m_state.required(kRecords, kDocument);
    if (!recordsValue.is_array()) mismatch(recordsValue, where(kRecords), "Array");
    if (m_recordError) throw *m_recordError;

    ProjectState state(std::move(name), createdAt, updatedAt, *scope, std::move(assignments),
                       std::move(m_records));
    state.schemaVersion = schemaVersion;
    return state;
  }

 private:
  // What the values met next belong to.
  enum class Context { top, state, assignments, records, record, copies, skipped };

  // The depth the engine's JSON files may nest, as JsonReader allows.
  static constexpr size_t kMaxDepth = JsonReader::kDefaultMaxDepth;

  bool scalar(json value) {
    if (m_stack.empty()) {
      m_top = std::move(value);
      return true;
    }
    switch (m_stack.back()) {
      case Context::state:
        if (m_stateSlot) setStateMember(*m_stateSlot, std::move(value));
        break;
      case Context::assignments:
        m_assignments.insert_or_assign(std::move(m_key), std::move(value));
        break;
      case Context::records:
        recordFailed(value);
        break;
      case Context::record:
        if (m_recordSlot) setRecordField(*m_recordSlot, std::move(value));
        break;
      case Context::copies:
        if (!m_badCopy) m_badCopy.emplace(m_copyIndex, std::move(value));
        ++m_copyIndex;
        break;
      case Context::top:
      case Context::skipped:
        break;
    }
    return true;
  }

  bool open(json::value_t type) {
    if (m_stack.size() >= kMaxDepth) return false;
    const bool object = type == json::value_t::object;
    Context next = Context::skipped;
    if (m_stack.empty()) {
      m_topIsObject = object;
      m_top = kindOnly(type);
      if (object) next = Context::state;
    } else {
      switch (m_stack.back()) {
        case Context::state:
          if (!m_stateSlot) break;
          setStateMember(*m_stateSlot, kindOnly(type));
          if (*m_stateSlot == kCameraAssignments && object) {
            m_assignments.clear();
            m_assignmentCount = 0;
            next = Context::assignments;
          } else if (*m_stateSlot == kRecords && !object) {
            next = Context::records;
          }
          break;
        case Context::assignments:
          m_assignments.insert_or_assign(std::move(m_key), kindOnly(type));
          break;
        case Context::records:
          if (object) {
            m_fields.clear();
            forgetCopies();
            next = Context::record;
          } else {
            recordFailed(kindOnly(type));
          }
          break;
        case Context::record:
          if (!m_recordSlot) break;
          setRecordField(*m_recordSlot, kindOnly(type));
          if (*m_recordSlot == kCopies && !object) next = Context::copies;
          break;
        case Context::copies:
          if (!m_badCopy) m_badCopy.emplace(m_copyIndex, kindOnly(type));
          ++m_copyIndex;
          break;
        case Context::top:
        case Context::skipped:
          break;
      }
    }
    m_stack.push_back(next);
    return true;
  }

  bool close() {
    if (m_stack.back() == Context::record && !finishRecord()) return tooMany();
    m_stack.pop_back();
    return true;
  }

  bool tooMany() {
    m_tooMany = true;
    return false;
  }

  void setStateMember(size_t slot, json value) {
    if (slot == kRecords) {
      // A second "records" takes the place of the first.
      m_records = {};
      m_records.reserve(m_expectedRecords);
      m_recordError.reset();
      m_recordIndex = 0;
    }
    m_state.set(slot, std::move(value));
  }

  void setRecordField(size_t slot, json value) {
    if (slot == kCopies) forgetCopies();
    m_fields.set(slot, std::move(value));
  }

  void setRecordText(size_t slot, const std::string& text) {
    if (slot == kCopies) forgetCopies();
    m_fields.setText(slot, text);
  }

  void forgetCopies() {
    m_copies.clear();
    m_copiesHeld = 0;
    m_badCopy.reset();
    m_copyIndex = 0;
  }

  // Keeps a copy's text unless the file record would then name more drives than a record may,
  // or the record hold more than its limit.
  bool addCopy(const std::string& copy) {
    const size_t held = sizeof(std::string) + (copy.size() > kInPlaceText ? copy.size() + 1 : 0);
    if (m_copies.size() >= kMaxCopies || m_held + m_copiesHeld + held > m_heldLimit) return false;
    m_copies.push_back(copy);
    m_copiesHeld += held;
    return true;
  }

  // An element of the records that is no object.
  void recordFailed(const json& element) {
    const size_t index = m_recordIndex++;
    if (m_recordError) return;
    const Where records = kDocument.member("records");
    try {
      mismatch(element, records.element(index), "Dictionary");
    } catch (const ProjectDecodingError& error) {
      fail(error);
    }
  }

  void fail(const ProjectDecodingError& error) {
    m_recordError = error;
    // Nothing of a file that fails is used: its records need not be kept.
    m_records = {};
  }

  // False when the file records would hold more than their limit.
  bool finishRecord() {
    const size_t index = m_recordIndex++;
    if (m_recordError) return true;
    const Where records = kDocument.member("records");
    const Where where = records.element(index);
    try {
      FileRecord record = decodeRecord(where);
      m_held += heldBytes(record);
      if (m_held > m_heldLimit) return false;
      m_records.push_back(std::move(record));
    } catch (const ProjectDecodingError& error) {
      fail(error);
    }
    return true;
  }

  FileRecord decodeRecord(const Where& where) {
    auto textOf = [&](size_t slot) { return std::string(m_fields.text(slot, where)); };
    std::string relativePath = unicode::unescapeInvalidBytes(m_fields.text(kRelativePath, where));
    std::int64_t size =
        integer(m_fields.required(kSize, where), where.member(kRecordFields[kSize]));
    Date modified = dateOf(m_fields.text(kModified, where), where.member(kRecordFields[kModified]));
    std::string hash = textOf(kXxh64);
    std::string day = textOf(kDay);
    std::string camera = textOf(kCamera);
    std::string card = textOf(kCard);
    bool verified =
        booleanOf(m_fields.required(kVerified, where), where.member(kRecordFields[kVerified]));

    std::optional<MediaKind> kind;
    if (m_fields.has(kKind)) {
      const Where kindWhere = where.member(kRecordFields[kKind]);
      const std::string raw(m_fields.text(kKind, where));
      kind = MediaKinds::fromRaw(raw);
      if (!kind) {
        throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, kindWhere.text(),
                                   "Cannot initialize MediaKind from invalid String value " + raw);
      }
    }
    std::optional<std::vector<std::string>> copies;
    if (m_fields.has(kCopies)) {
      const Where copiesWhere = where.member(kRecordFields[kCopies]);
      const json& copiesValue = m_fields.required(kCopies, where);
      if (!copiesValue.is_array()) mismatch(copiesValue, copiesWhere, "Array");
      if (m_badCopy) mismatch(m_badCopy->second, copiesWhere.element(m_badCopy->first), "String");
      copies.emplace(std::move(m_copies));
      m_copies.clear();
      m_copiesHeld = 0;
    }
    return FileRecord(std::move(relativePath), size, modified, std::move(hash), std::move(day),
                      std::move(camera), std::move(card), verified, kind, std::move(copies));
  }

  size_t m_expectedRecords;
  size_t m_heldLimit;
  size_t m_held = 0;  // heldBytes of the file records kept
  bool m_tooMany = false;
  size_t m_assignmentCount = 0;
  std::vector<Context> m_stack;
  json m_top;
  bool m_topIsObject = false;
  Members<kStateFieldCount> m_state{kStateFields};
  std::optional<size_t> m_stateSlot;
  std::string m_key;
  std::map<std::string, json> m_assignments;
  std::vector<FileRecord> m_records;
  size_t m_recordIndex = 0;
  std::optional<ProjectDecodingError> m_recordError;
  Members<kRecordFieldCount> m_fields{kRecordFields};
  std::optional<size_t> m_recordSlot;
  std::vector<std::string> m_copies;
  size_t m_copiesHeld = 0;  // what m_copies will hold in the record
  std::optional<std::pair<size_t, json>> m_badCopy;  // the first element that is no text
  size_t m_copyIndex = 0;
};

[[noreturn]] void notJson() {
  throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, "",
                             "The project record is not valid JSON.");
}

[[noreturn]] void tooManyEntries() {
  throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, "",
                             "The project record holds more entries than any project does.");
}

// Why a parse that did not finish failed.
[[noreturn]] void unparsed(const RecordReader& reader) {
  if (reader.holdsTooMany()) tooManyEntries();
  notJson();
}

[[noreturn]] void valueTooLong() {
  throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, "",
                             "The project record holds a value longer than any name or path.");
}

// Tracks the longest stretch without a quotation mark: every string of a record is a name, a
// path or a date, so no stretch of a record comes near kMaxUnquotedBytes.
class UnquotedRun {
 public:
  // False once a stretch is too long.
  bool add(const char* data, size_t size) {
    const char* end = data + size;
    while (const char* quote = static_cast<const char*>(std::memchr(data, '"', end - data))) {
      m_run += static_cast<size_t>(quote - data);
      if (m_run > kMaxUnquotedBytes) return false;
      m_run = 0;
      data = quote + 1;
    }
    m_run += static_cast<size_t>(end - data);
    return m_run <= kMaxUnquotedBytes;
  }

 private:
  size_t m_run = 0;
};

// A record file read in steps, never held whole. It stops, as at the file's end, at a read
// error, past kMaxRecordBytes or at a stretch too long; the reason is kept.
class RecordFileBuffer : public std::streambuf {
 public:
  RecordFileBuffer(const fs::path& file, FileCalls& calls)
      : m_file(file), m_calls(calls), m_fd(files::openRegular(file, calls)), m_buffer(kStep) {
    struct stat info {};
    // A file known to be too large is refused before a byte of it is read.
    if (m_calls.fstat(m_fd.get(), &info) == 0 && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) > kMaxRecordBytes) {
      throw tooLarge();
    }
    m_size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
  }

  size_t sizeOnDisk() const { return m_size; }
  // Of the bytes read so far.
  std::uint64_t digest() const { return m_digest.digest(); }

  // Reads the rest without parsing it.
  void readToEnd() {
    while (underflow() != traits_type::eof()) setg(egptr(), egptr(), egptr());
  }

  // Throws why the reading stopped early, if it did.
  void checkEnd() const {
    if (m_error) std::rethrow_exception(m_error);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_error) return traits_type::eof();
    ssize_t got = m_calls.read(m_fd.get(), m_buffer.data(), m_buffer.size());
    try {
      if (got < 0) throw PosixError("read", m_file, static_cast<int>(-got));
      m_read += static_cast<size_t>(got);
      if (m_read > kMaxRecordBytes) throw tooLarge();
      if (!m_run.add(m_buffer.data(), static_cast<size_t>(got))) valueTooLong();
      m_digest.update(m_buffer.data(), static_cast<size_t>(got));
    } catch (const Error&) {
      m_error = std::current_exception();
      return traits_type::eof();
    }
    if (got == 0) return traits_type::eof();
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr size_t kStep = 256 * 1024;

  Error tooLarge() const {
    return Error("The file " + m_file.string() + " is larger than expected.");
  }

  fs::path m_file;
  FileCalls& m_calls;
  UniqueFd m_fd;
  std::vector<char> m_buffer;
  size_t m_size = 0;
  size_t m_read = 0;
  UnquotedRun m_run;
  XXH64 m_digest;
  std::exception_ptr m_error;
};

// Room for the file records of a text of this many bytes: a record takes at least some 200
// bytes as written, and room never used costs no memory.
size_t expectedRecords(size_t bytes) { return bytes / 200; }

// A record file's state, and the XXH64 of its bytes.
std::pair<ProjectState, std::uint64_t> decodeFile(const fs::path& file, FileCalls& calls) {
  RecordFileBuffer buffer(file, calls);
  std::istream stream(&buffer);
  // A file that grows while it is read is held to the limit of its size when it was opened.
  RecordReader reader(expectedRecords(buffer.sizeOnDisk()), heldLimit(buffer.sizeOnDisk()));
  const bool parsed = json::sax_parse(stream, &reader);
  buffer.checkEnd();
  if (!parsed) unparsed(reader);
  return {reader.state(), buffer.digest()};
}

// The XXH64 of a record file's bytes, read as decodeFile reads them.
std::uint64_t digestOf(const fs::path& file, FileCalls& calls) {
  RecordFileBuffer buffer(file, calls);
  buffer.readToEnd();
  buffer.checkEnd();
  return buffer.digest();
}

// ---- Loading ----

// (kind, day, camera, card, relativePath): one file of one card folder.
using FileKey = std::tuple<int, std::string, std::string, std::string, std::string>;

FileKey keyOf(const FileRecord& record) {
  return {record.kind ? static_cast<int>(*record.kind) : -1, record.day, record.camera, record.card,
          record.relativePath};
}

struct LoadedRecord {
  ProjectState state;
  std::uint64_t digest = 0;  // of the file's bytes
};

}  // namespace

size_t heldBytes(const FileRecord& record) {
  auto text = [](const std::string& value) {
    return value.size() > kInPlaceText ? value.size() + 1 : 0;
  };
  size_t held = sizeof(FileRecord) + text(record.relativePath) + text(record.xxh64) +
                text(record.day) + text(record.camera) + text(record.card);
  if (record.copies) {
    for (const std::string& copy : *record.copies) held += sizeof(std::string) + text(copy);
  }
  return held;
}

size_t heldBytes(const ProjectState& state) {
  size_t held = 0;
  for (const FileRecord& record : state.records) held += heldBytes(record);
  return held;
}

size_t heldLimit(size_t fileBytes) { return kHeldPerRecordByte * fileBytes + kHeldAllowance; }

std::string encode(const ProjectState& state) {
  json assignments = json::object();
  for (const auto& [model, letter] : state.cameraAssignments) assignments[model] = letter;

  std::string out;
  // About what a file record takes, so that the text is not copied as it grows.
  out.reserve(1024 + state.records.size() * 512);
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
    }
    out += "\n  ]";
  }
  out += ",\n  \"schemaVersion\" : ";
  out += std::to_string(state.schemaVersion);
  out += ",\n  \"updatedAt\" : ";
  JsonWriter::writeStringTo(out, dates::formatIso8601(state.updatedAt));
  out += "\n}";
  return out;
}

ProjectState decode(std::string_view text) {
  UnquotedRun run;
  if (!run.add(text.data(), text.size())) valueTooLong();
  RecordReader reader(expectedRecords(text.size()), heldLimit(text.size()));
  if (!json::sax_parse(text.begin(), text.end(), &reader)) unparsed(reader);
  return reader.state();
}

std::optional<ProjectState> load(const std::vector<fs::path>& projectRoots) {
  std::vector<LoadedRecord> loaded;
  std::exception_ptr firstError;
  for (const fs::path& root : projectRoots) {
    const fs::path file = Layout::stateFile(root);
    try {
      // The drives are saved together, so their records are mostly the same bytes: a copy
      // adds nothing to what is loaded, and decoding it would hold the record twice.
      if (!loaded.empty()) {
        const std::uint64_t digest = digestOf(file, systemFileCalls());
        if (std::any_of(loaded.begin(), loaded.end(),
                        [&](const LoadedRecord& known) { return known.digest == digest; })) {
          continue;
        }
      }
      auto [state, digest] = decodeFile(file, systemFileCalls());
      loaded.push_back({std::move(state), digest});
    } catch (const PosixError& error) {
      if (error.call() == "open" && (error.code() == ENOENT || error.code() == ENOTDIR)) continue;
      kLog.warning("The project record at " + file.string() + " couldn't be read: " + error.what());
      if (!firstError) firstError = std::current_exception();
    } catch (const Error& error) {
      kLog.warning("The project record at " + file.string() + " couldn't be read: " + error.what());
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (loaded.empty()) {
    if (firstError) std::rethrow_exception(firstError);
    return std::nullopt;
  }

  size_t anchorIndex = 0;
  for (size_t i = 1; i < loaded.size(); ++i) {
    if (loaded[i].state.updatedAt > loaded[anchorIndex].state.updatedAt) anchorIndex = i;
  }
  ProjectState result = std::move(loaded[anchorIndex].state);

  // A reused drive can carry another project of the same name; any choice between them could
  // overwrite the real one on the next save.
  for (const LoadedRecord& other : loaded) {
    if (other.state.name == result.name && !other.state.isSameProject(result)) {
      throw DifferentProjectError(result.name);
    }
  }

  // Records only another drive holds join the anchor, newest record first, so each file keeps
  // its newest known version and never gains a second one.
  std::vector<const LoadedRecord*> others;
  for (size_t i = 0; i < loaded.size(); ++i) {
    if (i != anchorIndex && loaded[i].state.isSameProject(result)) others.push_back(&loaded[i]);
  }
  std::stable_sort(others.begin(), others.end(),
                   [](const LoadedRecord* left, const LoadedRecord* right) {
                     return left->state.updatedAt > right->state.updatedAt;
                   });
  if (others.empty()) return result;
  std::set<FileKey> known;
  for (const FileRecord& record : result.records) known.insert(keyOf(record));
  for (const LoadedRecord* other : others) {
    for (const FileRecord& record : other->state.records) {
      if (known.insert(keyOf(record)).second) result.records.push_back(record);
    }
    for (const auto& [model, letter] : other->state.cameraAssignments) {
      result.cameraAssignments.emplace(model, letter);
    }
  }
  return result;
}

void save(const ProjectState& state, const std::vector<fs::path>& roots, FileCalls& calls) {
  const std::string bytes = encode(state);
  // A record the loader would refuse is never written: the one on the drives stays readable.
  const bool readable = bytes.size() <= kMaxRecordBytes &&
                        std::all_of(state.records.begin(), state.records.end(),
                                    [](const FileRecord& record) {
                                      return !record.copies || record.copies->size() <= kMaxCopies;
                                    }) &&
                        heldBytes(state) <= heldLimit(bytes.size()) &&
                        state.cameraAssignments.size() <= kMaxCameraAssignments;
  std::map<fs::path, std::exception_ptr> failures;
  for (const fs::path& root : roots) {
    const fs::path file = Layout::stateFile(root);
    try {
      if (!readable) {
        throw Error(
            "The project record has grown larger than can be read back; it was not "
            "saved at " +
            file.string() + ".");
      }
      // Never the root itself: a root that vanished (a drive pulled) must not be rebuilt on the
      // system disk. Nor a folder reached through a link, which could lead off the drive.
      files::makeFoldersBelow(root, file.parent_path(), calls);
      files::replaceAtomically(file, bytes, calls);
    } catch (const Error& error) {
      kLog.warning("The project record couldn't be saved at " + file.string() + ": " +
                   error.what());
      failures.emplace(root, std::current_exception());
    }
  }
  if (!failures.empty()) throw ProjectStoreError::saveFailed(std::move(failures));
}

ProjectState adopt(const fs::path& projectRoot) {
  const Date now = dates::now();
  return ProjectState(paths::standardize(projectRoot).filename().string(), now, now,
                      BackupScope::wholeProject);
}

}  // namespace ProjectStore
}  // namespace ardentwick
