#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sync/sync_types.h"
#include "engine/sync_output/sync_records.h"

namespace ardentwick {

// How the clips of one group were placed.
struct ReportCounts {
  std::int64_t timecode = 0;  // placed, not by waveform
  std::int64_t waveform = 0;  // placed by waveform
  std::int64_t atEnd = 0;     // in the end section

  friend bool operator==(const ReportCounts&, const ReportCounts&) = default;
};

// A clip that went to the end of the sequence.
struct EndItem {
  std::string file;  // the clip's id
  EndReason reason = EndReason::noTimecodeOrAudio;

  friend bool operator==(const EndItem&, const EndItem&) = default;
};

// The summary of one synced day ("report.json"): text and counts only.
struct SyncReport {
  std::string day;
  std::string rate;                            // the label, "23.976" …
  std::string reference;                       // the reference group's display name, or "None"
  std::map<std::string, ReportCounts> counts;  // by group display name
  std::vector<EndItem> endItems;               // by file
  std::vector<std::string> warnings;
  std::vector<std::string> unverified;
  std::vector<std::string> skipped;

  // Counts every placement under its group, end items sorted by file (stable).
  static SyncReport of(const SyncResult& result);

  // "A-Cam" for camera A, "F8n", "DJI".
  static std::string displayName(const SyncGroup& group);

  // The keys of `counts`: cameras in code point order, then "F8n", then "DJI".
  std::vector<std::string> groupOrder() const;

  // (".mov", 2), ("(no extension)", 1) …: by count, highest first, then by label.
  std::vector<std::pair<std::string, std::int64_t>> skippedByExtension() const;

  // JsonWriter's layout. Decoding needs all eight members with their types and a known
  // reason; other members are ignored. Throws SyncRecordError.
  std::string encoded() const;
  static SyncReport decoded(std::string_view json);

  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

namespace SyncReports {
// The order of group names in every list: cameras first, in code point order, then "F8n",
// then "DJI".
bool groupNameLess(std::string_view left, std::string_view right);
}  // namespace SyncReports

}  // namespace ardentwick
