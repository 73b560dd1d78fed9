#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/model/sync_controller_rows.h"
#include "engine/sync_output/sync_report.h"

namespace ardentwick {

// The texts and flags of a day's report detail in the Sync tab.
namespace SyncReportDetailPresenter {

struct GroupLine {
  QString name;
  QString timecode;
  QString waveform;
  QString atEnd;
  friend bool operator==(const GroupLine&, const GroupLine&) = default;
};

struct EndLine {
  QString fileName;  // the last component, shortened in the middle when it does not fit
  QString help;      // the whole path
  QString reason;
  friend bool operator==(const EndLine&, const EndLine&) = default;
};

struct Detail {
  std::vector<GroupLine> groups;  // under the headings "Timecode", "Audio", "At end"
  std::vector<EndLine> endItems;  // under "At the end of the sequence" when there are any
  std::vector<QString> warnings;  // under "Warnings" when there are any

  bool showReportEnabled = false;
  QString showReportHelp;
  bool revealEnabled = false;
  QString revealHelp;
  std::optional<std::filesystem::path> reportPDF;
  std::optional<std::filesystem::path> syncFolder;
};

// The names of the report's counts: cameras first in code point order, then "F8n", then "DJI".
std::vector<std::string> groups(const SyncReport& report);
Detail detail(const SyncRows::DayRow& row, const SyncReport& report);

}  // namespace SyncReportDetailPresenter
}  // namespace ardentwick
