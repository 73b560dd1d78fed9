#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/date.h"
#include "engine/platform/error.h"
#include "engine/project/project_state.h"
#include "engine/sync/sync_inventory.h"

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

// What a record holds beside the entries of the day's files: a record is read up to this
// much more than its day's files can fill (maxRecordBytes), so files listed by the sync and
// removed since do not make the record unreadable.
inline constexpr size_t kMaxRecordBytes = 4 * 1024 * 1024;

// The most a manifest or report the writer makes can hold for a day of these clips and
// skipped files, plus kMaxRecordBytes: each clip can be an end item, an unverified entry and a
// warning naming it and can open a track of its own for its picture and its sound in each
// sequence (the sound lanes of a clip's channels, shared by the clips of its track, fit in the
// kMaxRecordBytes beside); each skipped file is one entry. A record is read up to this: it
// grows with the day, so every record the writer makes for the day reads, and a hostile file
// costs in proportion to the day's own listing.
size_t maxRecordBytes(const SyncInventory::Scan& day);

// What the files the project record places in each day add to that day's bound, by day name:
// as much as maxRecordBytes gives a clip of each. A file moved off the day folder since the day
// was synced stays in the project record, so the records written while it was there still
// read. One pass over the record, for every day at once.
std::map<std::string, size_t> recordedDayBytes(const ProjectState& state);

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
