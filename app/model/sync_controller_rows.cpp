// The day rows: where a project reads, what a day folder and its sync folder hold, and the
// texts computed from them.

#include <sys/stat.h>

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <iterator>
#include <system_error>

#include "app/model/model_values.h"
#include "app/model/sync_controller_rows.h"
#include "engine/platform/files.h"
#include "engine/project/layout.h"
#include "engine/project/project_template.h"
#include "engine/sync/sync_inventory.h"
#include "engine/sync_output/day_folder.h"
#include "engine/sync_output/sync_manifest.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// The folder is relative to the drive's root, and loadRows appends the day's label to it, so
// "Day01_2024-05-17" has its records under "Day01". Two day folders with the same label would read
// the same records.
constexpr const char* kSyncFolder = "00_Docs/.qova-offload/sync";
constexpr const char* kManifestFile = "manifest.json";

// A record's bytes; nothing when it is missing, unreadable, not a regular file or larger
// than a sync record of its day can be.
std::optional<std::string> readWhole(const fs::path& file, std::size_t largest) {
  // Every failure to read becomes an empty result, so a missing or oversized record costs its day
  // only the values taken from it, not the row or the whole read.
  try {
    return files::readFile(file, largest);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool endsWithPdf(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  // Lowering the case makes "X.PDF" match as well as "x.pdf". The lambda takes an unsigned char
  // because std::tolower is undefined for negative values, which bytes of non-ASCII names can be
  // where char is signed.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".pdf";
}

// Every name in the reports folder, hidden ones included; nothing when it cannot be listed.
std::vector<std::string> reportNames(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code error;
  // The error-code form reports a missing reports folder through `error` instead of throwing,
  // which matters because loadRows calls this outside its try blocks.
  fs::directory_iterator entries(Layout::reportsDir(root), error);
  if (error) return {};
  for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
    if (error) return {};
    names.push_back(entry->path().filename().string());
  }
  return names;
}

QString qtext(const std::string& text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

std::vector<SyncRows::GroupCount> SyncRows::DayRow::cameraCounts() const {
  std::vector<GroupCount> counts;
  // The suffix test is case-sensitive: "A-Cam" is copied, "F8n" and "A-cam" are not.
  std::copy_if(groups.begin(), groups.end(), std::back_inserter(counts),
               [](const GroupCount& count) { return count.name.ends_with("-Cam"); });
  return counts;
}

std::vector<SyncRows::GroupCount> SyncRows::DayRow::audioCounts() const {
  std::vector<GroupCount> counts;
  // This is the exact negation of the test in cameraCounts, so each group lands in one of the two
  // lists and in no case in both. Change the two together.
  std::copy_if(groups.begin(), groups.end(), std::back_inserter(counts),
               [](const GroupCount& count) { return !count.name.ends_with("-Cam"); });
  return counts;
}

SyncRows::Status SyncRows::Status::carried(const Status& status,
                                           const std::optional<Date>& lastSync) {
  // For a failure at 10:00, a last sync at 10:00 or later gives idle, while one at 09:59, or none,
  // keeps the failure and its message. A stop carries no time to compare, so the presence of a
  // last sync is enough to clear it.
  switch (status.kind) {
    case Kind::failed:
      return lastSync && *lastSync >= status.at ? idle() : status;
    case Kind::stopped:
      return lastSync ? idle() : status;
    case Kind::idle:
    case Kind::waiting:
    case Kind::syncing:
      return status;
  }
  return status;
}

QString SyncRows::Progress::text() const {
  QString line = qtext(dayLabel) + QStringLiteral(" \u00b7 ") + qtext(phase);
  if (total >= 2) line += QStringLiteral(" \u00b7 %1 of %2").arg(done).arg(total);
  return line;
}

std::optional<SyncRows::Place> SyncRows::place(const OpenProject* project) {
  // The check for empty roots must come first, because front() on an empty vector is undefined.
  // The first root is taken as the main one.
  if (project == nullptr || project->roots.empty()) return std::nullopt;
  return Place{project->roots, project->roots.front(), project->state.backupScope,
               project->volumes};
}

SyncRows::Rows SyncRows::readRows(const Place& place, const ProjectState& state,
                                  const std::string& name) {
  // Only a root that is the project's drive now: a mount folder a drive left behind is an
  // empty folder, not a project without days. A main drive that is not there is as missing.
  const std::vector<fs::path> available = ProjectRoots::available(place.roots, place.volumes);
  const bool mainThere =
      std::find(available.begin(), available.end(), place.main) != available.end();
  // An empty path stands in for a main drive that is not available, so readableRoot is not handed
  // a main root that is missing from `available`.
  std::optional<fs::path> root =
      SyncInventory::readableRoot(available, mainThere ? place.main : fs::path(), place.scope);
  // A result without a root means no drive could be read. A drive that was read but has no days
  // still carries its root, so callers can tell the two apart.
  if (!root) return {};
  return {root, loadRows(*root, state, name)};
}

std::vector<SyncRows::DayRow> SyncRows::loadRows(const fs::path& root, const ProjectState& state,
                                                 const std::string& projectName) {
  std::vector<std::string> names;
  try {
    names = SyncInventory::days(root);
  } catch (const std::exception&) {
    return {};
  }
  // The folder is listed once here and the names are matched against each day below, rather than
  // listed again for every day.
  const std::vector<std::string> reports = reportNames(root);

  // A record written while files were in a day still reads once they are moved off it.
  const std::map<std::string, std::size_t> recorded = SyncRecords::recordedDayBytes(state);
  std::vector<DayRow> rows;
  for (const std::string& name : names) {
    DayRow row;
    row.name = name;
    row.label = dayLabel(name);
    row.date = dayDate(name);

    // Clips are counted by display name, so groups that share one are added up in a single entry.
    std::map<std::string, std::int64_t> counts;
    // This limit stays in force when the scan below throws before a limit for the day could be
    // computed.
    std::size_t largestRecord = SyncRecords::kMaxRecordBytes;
    try {
      const SyncInventory::Scan scan = SyncInventory::scan(name, root, state);
      for (const SyncClip& clip : scan.clips) ++counts[SyncReport::displayName(clip.group)];
      largestRecord = SyncRecords::maxRecordBytes(scan);
    } catch (const std::exception&) {
      // Counts gathered before the failure would be incomplete, so they are dropped. The row
      // itself is kept and its records are still read.
      counts.clear();
    }
    // With a scan limit of 1000 bytes and 500 recorded for the day, records up to 1500 bytes are
    // accepted.
    if (auto found = recorded.find(name); found != recorded.end()) largestRecord += found->second;
    for (const auto& [group, clips] : counts) row.groups.push_back({group, clips});
    // The map yields names in plain string order, so they are sorted again into the order the
    // reports use.
    std::sort(row.groups.begin(), row.groups.end(),
              [](const GroupCount& left, const GroupCount& right) {
                return SyncReports::groupNameLess(left.name, right.name);
              });

    const fs::path folder = root / kSyncFolder / row.label;
    std::optional<SyncManifest> manifest;
    if (std::optional<std::string> bytes = readWhole(folder / kManifestFile, largestRecord)) {
      try {
        manifest = SyncManifest::decoded(*bytes);
      } catch (const std::exception&) {
        manifest.reset();
      }
    }
    // The manifest decides whether the day counts as synced. Without a readable one, the last
    // sync, folder and report all stay empty, even if a report file exists. A report that fails to
    // decode leaves the other two set.
    if (manifest) {
      row.lastSync = manifest->createdAt;
      row.syncFolder = folder;
      if (std::optional<std::string> bytes =
              readWhole(folder / SyncOutput::reportFile, largestRecord)) {
        try {
          row.report = SyncReport::decoded(*bytes);
        } catch (const std::exception&) {
          row.report.reset();
        }
      }
    }

    // The label is enclosed by spaces and followed by "Sync", so "Film Day1 Sync " does not match
    // a report of Day10.
    const std::string prefix = projectName + " " + row.label + " Sync ";
    std::optional<std::pair<Date, std::string>> newest;
    for (const std::string& report : reports) {
      if (!report.starts_with(prefix) || !endsWithPdf(report)) continue;
      // Pairs compare the date first and the name second, so equal dates are settled by the
      // greater name whatever order the folder lists them in. A file whose date cannot be read
      // ranks at the distant past.
      std::pair<Date, std::string> rank{modified(Layout::reportsDir(root) / report), report};
      if (!newest || rank > *newest) newest = std::move(rank);
    }
    if (newest) row.reportPDF = Layout::reportsDir(root) / newest->second;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string SyncRows::dayLabel(std::string_view name) { return SyncOutput::dayLabel(name); }

std::optional<Date> SyncRows::dayDate(std::string_view name) {
  // "yyyy-MM-dd" at the end.
  constexpr std::size_t kLength = 10;
  if (name.size() < kLength) return std::nullopt;
  const std::string_view tail = name.substr(name.size() - kLength);
  // For "Day01_2024-05-17" the tail is "2024-05-17", with hyphens at 4 and 7 and digits elsewhere.
  // This check lets number() below subtract '0' without testing again.
  for (std::size_t i = 0; i < kLength; ++i) {
    const bool hyphen = i == 4 || i == 7;
    if (hyphen ? tail[i] != '-' : !isDigit(tail[i])) return std::nullopt;
  }
  auto number = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (tail[i] - '0');
    return value;
  };
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so 2024-05-17 becomes 124, 4 and 17. The -1
  // in tm_isdst lets mktime work out whether daylight saving time applies on that day.
  local.tm_year = number(0, 4) - 1900;
  local.tm_mon = number(5, 2) - 1;
  local.tm_mday = number(8, 2);
  local.tm_isdst = -1;
  // An impossible day (a month 13) rolls over as the calendar counts it.
  const std::time_t seconds = std::mktime(&local);
  if (seconds == std::time_t(-1)) return std::nullopt;
  return dates::fromSecondsSince1970(double(seconds));
}

Date SyncRows::modified(const fs::path& file) {
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0) return dates::distantPast();
  return dates::fromTimespec(facts.st_mtim).value_or(dates::distantPast());
}

std::optional<fs::path> SyncRows::supportDir() {
  try {
    return ProjectTemplate::supportFolder();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<QString> SyncRows::saveNote(const SyncOutput::Outcome& outcome,
                                          const std::map<fs::path, std::string>& names) {
  // The note is for a mixed outcome only: when every drive was saved, or none was, there is
  // nothing to contrast.
  if (outcome.failed.empty() || outcome.saved.empty()) return std::nullopt;
  auto list = [&](const std::vector<fs::path>& roots) {
    QStringList drives;
    for (const fs::path& root : roots) {
      // A root without a known name is shown by its last path component, for example "B" for
      // "/Volumes/B".
      auto name = names.find(root);
      drives << (name != names.end() ? qtext(name->second) : qtext(root.filename().string()));
    }
    return QLocale().createSeparatedList(drives);
  };
  return QStringLiteral("Saved to ") + list(outcome.saved) + QStringLiteral("; couldn't save to ") +
         list(outcome.failed);
}

}  // namespace ardentwick
