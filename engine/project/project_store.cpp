#include "engine/project/project_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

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

// ---- Encoding ----

json encodeRecord(const FileRecord& record) {
  json object = json::object();
  // A name that is not valid UTF-8 is stored escaped, so that it names exactly one file.
  object["relativePath"] = unicode::escapeInvalidBytes(record.relativePath);
  object["size"] = record.size;
  object["modified"] = dates::formatIso8601(record.modified);
  object["xxh64"] = record.xxh64;
  object["day"] = record.day;
  object["camera"] = record.camera;
  object["card"] = record.card;
  object["verified"] = record.verified;
  if (record.kind) object["kind"] = MediaKinds::toRaw(*record.kind);
  if (record.copies) object["copies"] = *record.copies;
  return object;
}

// ---- Decoding ----

// Where in the document a value sits, for error texts: "records[2].modified".
std::string memberPath(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

std::string elementPath(const std::string& parent, size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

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
[[noreturn]] void mismatch(const json& value, const std::string& path, const char* expected) {
  if (value.is_null()) {
    throw ProjectDecodingError(
        ProjectDecodingError::Kind::valueNotFound, path,
        std::string("Expected ") + expected + " value but found null instead.");
  }
  throw ProjectDecodingError(
      ProjectDecodingError::Kind::typeMismatch, path,
      std::string("Expected to decode ") + expected + " but found " + found(value) + " instead.");
}

const json& required(const json& object, std::string_view key, const std::string& path) {
  auto it = object.find(key);
  if (it == object.end()) {
    throw ProjectDecodingError(ProjectDecodingError::Kind::keyNotFound, path,
                               "No value associated with key \"" + std::string(key) + "\".");
  }
  return *it;
}

// Nothing when the key is missing or null.
const json* optional(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const json& object(const json& value, const std::string& path) {
  if (!value.is_object()) mismatch(value, path, "Dictionary");
  return value;
}

const json& array(const json& value, const std::string& path) {
  if (!value.is_array()) mismatch(value, path, "Array");
  return value;
}

std::string text(const json& value, const std::string& path) {
  if (!value.is_string()) mismatch(value, path, "String");
  return value.get<std::string>();
}

bool boolean(const json& value, const std::string& path) {
  if (!value.is_boolean()) mismatch(value, path, "Bool");
  return value.get<bool>();
}

std::int64_t integer(const json& value, const std::string& path) {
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
    mismatch(value, path, "Int");
  }
  throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, path,
                             "Parsed JSON number <" + value.dump() + "> does not fit in Int.");
}

Date date(const json& value, const std::string& path) {
  std::string written = text(value, path);
  std::optional<Date> parsed = dates::parseIso8601(written);
  if (!parsed) {
    throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, path,
                               "Invalid ISO 8601 date: " + written);
  }
  return *parsed;
}

std::string textAt(const json& owner, std::string_view key, const std::string& path) {
  return text(required(owner, key, path), memberPath(path, key));
}

std::int64_t integerAt(const json& owner, std::string_view key, const std::string& path) {
  return integer(required(owner, key, path), memberPath(path, key));
}

bool booleanAt(const json& owner, std::string_view key, const std::string& path) {
  return boolean(required(owner, key, path), memberPath(path, key));
}

Date dateAt(const json& owner, std::string_view key, const std::string& path) {
  return date(required(owner, key, path), memberPath(path, key));
}

FileRecord decodeRecord(const json& value, const std::string& path) {
  object(value, path);
  std::string relativePath = unicode::unescapeInvalidBytes(textAt(value, "relativePath", path));
  std::int64_t size = integerAt(value, "size", path);
  Date modified = dateAt(value, "modified", path);
  std::string hash = textAt(value, "xxh64", path);
  std::string day = textAt(value, "day", path);
  std::string camera = textAt(value, "camera", path);
  std::string card = textAt(value, "card", path);
  bool verified = booleanAt(value, "verified", path);

  std::optional<MediaKind> kind;
  if (const json* kindValue = optional(value, "kind")) {
    const std::string kindPath = memberPath(path, "kind");
    const std::string raw = text(*kindValue, kindPath);
    kind = MediaKinds::fromRaw(raw);
    if (!kind) {
      throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, kindPath,
                                 "Cannot initialize MediaKind from invalid String value " + raw);
    }
  }
  std::optional<std::vector<std::string>> copies;
  if (const json* copiesValue = optional(value, "copies")) {
    const std::string copiesPath = memberPath(path, "copies");
    copies.emplace();
    size_t index = 0;
    for (const json& copy : array(*copiesValue, copiesPath)) {
      copies->push_back(text(copy, elementPath(copiesPath, index++)));
    }
  }
  return FileRecord(std::move(relativePath), size, modified, std::move(hash), std::move(day),
                    std::move(camera), std::move(card), verified, kind, std::move(copies));
}

ProjectState decodeState(const json& value) {
  object(value, "");
  std::int64_t schemaVersion = integerAt(value, "schemaVersion", "");
  std::string name = textAt(value, "name", "");
  Date createdAt = dateAt(value, "createdAt", "");
  Date updatedAt = dateAt(value, "updatedAt", "");

  std::string scopeRaw = textAt(value, "backupScope", "");
  std::optional<BackupScope> scope = BackupScopes::fromRaw(scopeRaw);
  if (!scope) {
    throw ProjectDecodingError(
        ProjectDecodingError::Kind::dataCorrupted, "backupScope",
        "Cannot initialize BackupScope from invalid String value " + scopeRaw);
  }

  std::map<std::string, std::string> assignments;
  const json& assignmentsValue =
      object(required(value, "cameraAssignments", ""), "cameraAssignments");
  for (auto it = assignmentsValue.begin(); it != assignmentsValue.end(); ++it) {
    assignments.emplace(it.key(), text(it.value(), memberPath("cameraAssignments", it.key())));
  }

  std::vector<FileRecord> records;
  const json& recordsValue = array(required(value, "records", ""), "records");
  records.reserve(recordsValue.size());
  size_t index = 0;
  for (const json& record : recordsValue) {
    records.push_back(decodeRecord(record, elementPath("records", index++)));
  }

  ProjectState state(std::move(name), createdAt, updatedAt, *scope, std::move(assignments),
                     std::move(records));
  state.schemaVersion = schemaVersion;
  return state;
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
};

}  // namespace

std::string encode(const ProjectState& state) {
  json records = json::array();
  for (const FileRecord& record : state.records) records.push_back(encodeRecord(record));
  json assignments = json::object();
  for (const auto& [model, letter] : state.cameraAssignments) assignments[model] = letter;

  json object = json::object();
  object["schemaVersion"] = state.schemaVersion;
  object["name"] = state.name;
  object["createdAt"] = dates::formatIso8601(state.createdAt);
  object["updatedAt"] = dates::formatIso8601(state.updatedAt);
  object["backupScope"] = BackupScopes::toRaw(state.backupScope);
  object["cameraAssignments"] = std::move(assignments);
  object["records"] = std::move(records);
  return JsonWriter::write(object);
}

ProjectState decode(std::string_view text) {
  std::optional<json> document = JsonReader::parse(text);
  if (!document) {
    throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, "",
                               "The project record is not valid JSON.");
  }
  return decodeState(*document);
}

std::optional<ProjectState> load(const std::vector<fs::path>& projectRoots) {
  std::vector<LoadedRecord> loaded;
  std::exception_ptr firstError;
  for (const fs::path& root : projectRoots) {
    const fs::path file = Layout::stateFile(root);
    try {
      loaded.push_back({decode(files::readFile(file))});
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
  ProjectState result = loaded[anchorIndex].state;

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
  std::map<fs::path, std::exception_ptr> failures;
  for (const fs::path& root : roots) {
    const fs::path file = Layout::stateFile(root);
    try {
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
