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

}  // namespace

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
