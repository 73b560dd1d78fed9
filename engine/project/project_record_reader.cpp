#include "engine/project/project_record_reader.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/platform/json_reader.h"
#include "engine/platform/unicode.h"
#include "engine/project/project_record_values.h"

namespace ardentwick::ProjectStore {

namespace {

using namespace RecordValues;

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
      m_held = 0;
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
    const size_t held = sizeof(std::string) + heldText(copy);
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
      // Room for all of them once one has decoded: a file that is one hostile value reserves
      // nothing.
      if (m_records.empty()) m_records.reserve(m_expectedRecords);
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
  size_t m_copiesHeld = 0;                           // what m_copies will hold in the record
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

// Room for the file records of a text of this many bytes: a record takes at least some 200
// bytes as written, and room never used costs no memory.
size_t expectedRecords(size_t bytes) { return bytes / 200; }

}  // namespace

[[noreturn]] void valueTooLong() {
  throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, "",
                             "The project record holds a value longer than any name or path.");
}

ProjectState readRecord(std::istream& input, size_t bytes, const std::function<void()>& parsed) {
  // A file that grows while it is read is held to the limit of its size when it was opened.
  RecordReader reader(expectedRecords(bytes), heldLimit(bytes));
  const bool whole = json::sax_parse(input, &reader);
  parsed();
  if (!whole) unparsed(reader);
  return reader.state();
}

ProjectState decode(std::string_view text) {
  UnquotedRun run;
  if (!run.add(text.data(), text.size())) valueTooLong();
  RecordReader reader(expectedRecords(text.size()), heldLimit(text.size()));
  if (!json::sax_parse(text.begin(), text.end(), &reader)) unparsed(reader);
  return reader.state();
}

}  // namespace ardentwick::ProjectStore
