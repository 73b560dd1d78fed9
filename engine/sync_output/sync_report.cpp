/*
 * Condenses one day's sync result into counts, end items and message lists, and turns that summary
 * into JSON text and back. Placements are tallied under display names, and those names are the map
 * keys that the ordering code sorts and the JSON stores. Writing and reading use the same literal
 * member names, so a key changed on one side must change on the other. Reading goes through
 * SyncRecords, whose checks throw on the first member that doesn't fit, so a partly filled report
 * is not returned.
 */
#include "engine/sync_output/sync_report.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/platform/unicode.h"
#include "engine/project/json_writer.h"

namespace ardentwick {

using nlohmann::json;

namespace {
// Matches the exact display names, so any other name, such as "A-Cam", ranks 0 and sorts first.
int rank(std::string_view name) {
  if (name == "F8n") return 1;
  if (name == "DJI") return 2;
  return 0;
}
}  // namespace

bool SyncReports::groupNameLess(std::string_view left, std::string_view right) {
  // Rank decides before the text does: "Z-Cam" comes before "F8n" although F sorts before Z.
  if (rank(left) != rank(right)) return rank(left) < rank(right);
  return unicode::less(left, right);
}

std::string SyncReport::displayName(const SyncGroup& group) {
  switch (group.kind()) {
    case SyncGroup::Kind::camera:
      return group.letter() + "-Cam";
    case SyncGroup::Kind::f8n:
      return "F8n";
    case SyncGroup::Kind::dji:
      return "DJI";
  }
  return {};
}

SyncReport SyncReport::of(const SyncResult& result) {
  const SyncTimeline& timeline = result.timeline;
  SyncReport report;
  report.day = timeline.day;
  report.rate = FrameRates::label(timeline.rate);
  report.reference = result.reference ? displayName(*result.reference) : "None";
  for (const SyncPlacement& placement : timeline.placements) {
    ReportCounts& counts = report.counts[displayName(placement.clip.group)];
    // An end reason outranks the method, so a clip counts once: a waveform placement with an end
    // reason adds to atEnd alone.
    if (placement.endReason) {
      ++counts.atEnd;
      report.endItems.push_back({placement.clip.id, *placement.endReason});
    } else if (placement.method == SyncMethod::waveform) {
      ++counts.waveform;
    } else {
      ++counts.timecode;
    }
  }
  std::stable_sort(report.endItems.begin(), report.endItems.end(),
                   [](const EndItem& left, const EndItem& right) {
                     return unicode::less(left.file, right.file);
                   });
  report.warnings = timeline.warnings;
  report.unverified = result.unverified;
  report.skipped = result.skipped;
  return report;
}

std::vector<std::string> SyncReport::groupOrder() const {
  std::vector<std::string> names;
  for (const auto& [name, counts] : this->counts) names.push_back(name);
  // The map yields "A-Cam", "DJI", "F8n", "Z-Cam"; this turns it into "A-Cam", "Z-Cam", "F8n",
  // "DJI".
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return SyncReports::groupNameLess(a, b);
  });
  return names;
}

std::vector<std::pair<std::string, std::int64_t>> SyncReport::skippedByExtension() const {
  std::map<std::string, std::int64_t> byLabel;
  for (const std::string& path : skipped) {
    // "a/clip.MOV" is counted as ".mov". Names such as ".hidden" and "clip." end up with an empty
    // extension and go under "(no extension)".
    std::string extension = std::filesystem::path(path).filename().extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    extension = unicode::lowercased(extension);
    ++byLabel[extension.empty() ? "(no extension)" : "." + extension];
  }
  std::vector<std::pair<std::string, std::int64_t>> pairs(byLabel.begin(), byLabel.end());
  std::sort(pairs.begin(), pairs.end(), [](const auto& left, const auto& right) {
    if (left.second != right.second) return left.second > right.second;
    return unicode::less(left.first, right.first);
  });
  return pairs;
}

std::string SyncReport::encoded() const {
  // Starts as an object because a default json is null: a day without clips writes {} here, which
  // decoding accepts, where null would be refused.
  json countObjects = json::object();
  for (const auto& [name, count] : counts) {
    countObjects[name] = {
        {"timecode", count.timecode}, {"waveform", count.waveform}, {"atEnd", count.atEnd}};
  }
  json items = json::array();
  for (const EndItem& item : endItems) {
    items.push_back({{"file", item.file}, {"reason", EndReasons::toRaw(item.reason)}});
  }
  json value = {
      {"day", day},
      {"rate", rate},
      {"reference", reference},
      {"counts", countObjects},
      {"endItems", items},
      {"warnings", warnings},
      {"unverified", unverified},
      {"skipped", skipped},
  };
  return JsonWriter::write(value);
}

SyncReport SyncReport::decoded(std::string_view text) {
  const json value = SyncRecords::parse(text, "report");
  SyncReport report;
  report.day = SyncRecords::string(value, "day");
  report.rate = SyncRecords::string(value, "rate");
  report.reference = SyncRecords::string(value, "reference");
  for (const auto& [name, count] : SyncRecords::object(value, "counts").items()) {
    // Checked here so the message names the group, as in "counts.A-Cam"; the integer reads below
    // would refuse it too, but only as "the record".
    SyncRecords::requireObject(count, "counts." + name);
    report.counts[name] =
        ReportCounts{SyncRecords::integer(count, "timecode"),
                     SyncRecords::integer(count, "waveform"), SyncRecords::integer(count, "atEnd")};
  }
  for (const json& item : SyncRecords::array(value, "endItems")) {
    SyncRecords::requireObject(item, "endItems");
    std::optional<EndReason> reason = EndReasons::fromRaw(SyncRecords::string(item, "reason"));
    // An unknown reason refuses the whole report rather than dropping the item.
    if (!reason) throw SyncRecordError("The sync report names an unknown end reason.");
    report.endItems.push_back({SyncRecords::string(item, "file"), *reason});
  }
  report.warnings = SyncRecords::strings(value, "warnings");
  report.unverified = SyncRecords::strings(value, "unverified");
  report.skipped = SyncRecords::strings(value, "skipped");
  return report;
}

}  // namespace ardentwick
