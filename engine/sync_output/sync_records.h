#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/date.h"
#include "engine/platform/error.h"

namespace ardentwick {

// A sync record ("manifest.json", "report.json") that is not JSON of the record's shape: a
// member missing or of the wrong type, or a value outside its set.
class SyncRecordError : public Error {
 public:
  using Error::Error;
};

}  // namespace ardentwick

// Strict reading of the sync records: every member asked for must be there with its type.
// Each throws SyncRecordError naming the member.
namespace ardentwick::SyncRecords {

// Far beyond the records of a day of thousands of clips; a larger file is not read.
inline constexpr size_t kMaxRecordBytes = 4 * 1024 * 1024;

// One JSON object nested no deeper than the depth-limited reader allows; `record` names it in
// messages ("manifest", "report").
nlohmann::json parse(std::string_view text, std::string_view record);

void requireObject(const nlohmann::json& value, std::string_view name);
const nlohmann::json& object(const nlohmann::json& parent, std::string_view member);
const nlohmann::json& array(const nlohmann::json& parent, std::string_view member);
std::string string(const nlohmann::json& parent, std::string_view member);
std::int64_t integer(const nlohmann::json& parent, std::string_view member);
std::vector<std::string> strings(const nlohmann::json& parent, std::string_view member);
// An ISO 8601 date-time text.
Date date(const nlohmann::json& parent, std::string_view member);

}  // namespace ardentwick::SyncRecords
