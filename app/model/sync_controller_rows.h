#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/platform/date.h"
#include "engine/project/project_roots.h"
#include "engine/project/project_state.h"
#include "engine/sync_output/sync_output.h"
#include "engine/sync_output/sync_report.h"

namespace ardentwick {

struct OpenProject;

// The Sync tab's day rows: their values and how they are read from a project drive. The sync
// controller reads and changes them (it calls the values SyncController::DayRow and so on); a
// view that only shows them includes this alone.
namespace SyncRows {

// One group's clips of a day: "A-Cam", "F8n", "DJI".
struct GroupCount {
  std::string name;
  std::int64_t clips = 0;
  friend bool operator==(const GroupCount&, const GroupCount&) = default;
};

// A day's sync status.
struct Status {
  enum class Kind { failed, idle, waiting, syncing, stopped };

  Kind kind = Kind::idle;
  QString message;  // failed only
  Date at{};        // failed only: when

  static Status failed(QString message, Date at) { return {Kind::failed, std::move(message), at}; }
  static Status idle() { return {Kind::idle, {}, {}}; }
  static Status waiting() { return {Kind::waiting, {}, {}}; }
  static Status syncing() { return {Kind::syncing, {}, {}}; }
  static Status stopped() { return {Kind::stopped, {}, {}}; }

  // What a status becomes when the rows are read again and the day's last sync is
  // `lastSync`: a failure older than a newer sync, and a stop of a day synced before, go
  // back to idle.
  static Status carried(const Status& status, const std::optional<Date>& lastSync);

  friend bool operator==(const Status&, const Status&) = default;
};

// What the running sync is doing.
struct Progress {
  std::string dayLabel;
  std::string phase;
  int done = 0;
  int total = 0;

  // "Day01 · Matching audio · 3 of 12"; no count for a total below 2.
  QString text() const;

  friend bool operator==(const Progress&, const Progress&) = default;
};

// One shooting day of the open project.
struct DayRow {
  std::string name;                                 // the day folder's name
  std::string label;                                // dayLabel(name)
  std::optional<Date> date;                         // dayDate(name)
  std::vector<GroupCount> groups;                   // in the reports' group order
  std::optional<Date> lastSync;                     // the manifest's createdAt
  std::optional<SyncReport> report;                 // only with a manifest
  std::optional<std::filesystem::path> reportPDF;   // the day's newest sync report PDF
  std::optional<std::filesystem::path> syncFolder;  // only with a manifest
  Status status;
  std::optional<QString> saveNote;  // after a sync that some drives did not take

  // The groups whose name ends in "-Cam", and the others; both in the order of `groups`.
  std::vector<GroupCount> cameraCounts() const;
  std::vector<GroupCount> audioCounts() const;

  friend bool operator==(const DayRow&, const DayRow&) = default;
};

// Where the project can be read.
struct Place {
  std::vector<std::filesystem::path> roots;  // main first
  std::filesystem::path main;
  BackupScope scope = BackupScope::wholeProject;
  ProjectRoots::KnownVolumes volumes;  // what the project knows of its roots' volumes
  friend bool operator==(const Place&, const Place&) = default;
};

// What one background read of the rows gives: the drive read (none: no project drive reads)
// and its rows.
struct Rows {
  std::optional<std::filesystem::path> root;
  std::vector<DayRow> rows;
};

// Where the open project can be read; none without a project or roots.
std::optional<Place> place(const OpenProject* project);
// The readable root of the place and its rows.
Rows readRows(const Place& place, const ProjectState& state, const std::string& name);
std::vector<DayRow> loadRows(const std::filesystem::path& root, const ProjectState& state,
                             const std::string& projectName);
// "Day01" for "Day01_2024-05-17"; the whole name when it does not begin "Day" and digits.
std::string dayLabel(std::string_view name);
// The start of the name's trailing "yyyy-MM-dd" day in the local time zone.
std::optional<Date> dayDate(std::string_view name);
// The file's modification date; the distant past when it cannot be read.
Date modified(const std::filesystem::path& file);
// The application's support folder, where the built-in template is installed.
std::optional<std::filesystem::path> supportDir();
// "Saved to A; couldn't save to B" when some roots were saved and some failed; none otherwise.
std::optional<QString> saveNote(const SyncOutput::Outcome& outcome,
                                const std::map<std::filesystem::path, std::string>& names);

}  // namespace SyncRows
}  // namespace ardentwick
