#include "engine/project/project_recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "engine/platform/paths.h"
#include "engine/project/offload_records.h"
#include "engine/project/project_store.h"

namespace ardentwick {

namespace fs = std::filesystem;

ProjectRecorder::ProjectRecorder(ProjectState state, std::vector<fs::path> roots, FileCalls& calls)
    : m_calls(calls), m_state(std::move(state)), m_roots(std::move(roots)) {}

ProjectState ProjectRecorder::state() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

std::vector<fs::path> ProjectRecorder::roots() const {
  std::lock_guard lock(m_mutex);
  return m_roots;
}

std::string ProjectRecorder::projectName() const {
  std::lock_guard lock(m_mutex);
  return m_state.name;
}

void ProjectRecorder::add(const fs::path& root) {
  std::lock_guard lock(m_mutex);
  const fs::path standard = paths::standardize(root);
  for (const fs::path& existing : m_roots) {
    if (paths::standardize(existing) == standard) return;
  }
  m_roots.push_back(root);
}

ProjectRecorder::Outcome ProjectRecorder::record(const CardCopyResult& result, const CardPlan& plan,
                                                 const std::string& cameraModel,
                                                 const std::optional<std::string>& letter,
                                                 Date now) {
  std::lock_guard lock(m_mutex);
  // The roots as they are when the call starts.
  const std::vector<fs::path> roots = m_roots;
  return recordLocked(result, plan, cameraModel, letter, roots, now);
}

ProjectRecorder::Outcome ProjectRecorder::record(const CardCopyResult& result, const CardPlan& plan,
                                                 const std::string& cameraModel,
                                                 const std::optional<std::string>& letter,
                                                 const std::vector<fs::path>& roots, Date now) {
  std::lock_guard lock(m_mutex);
  return recordLocked(result, plan, cameraModel, letter, roots, now);
}

ProjectRecorder::Outcome ProjectRecorder::replaceState(ProjectState state) {
  std::lock_guard lock(m_mutex);
  m_state = std::move(state);
  return saveLocked(m_roots);
}

ProjectRecorder::Outcome ProjectRecorder::recordLocked(
    const CardCopyResult& result, const CardPlan& plan, const std::string& cameraModel,
    const std::optional<std::string>& letter, const std::vector<fs::path>& roots, Date now) {
  std::vector<FileRecord> fresh = OffloadRecords::records(result, plan);
  std::set<std::string> paths;
  for (const FileRecord& record : fresh) paths.insert(record.relativePath);

  // A retried or resumed half that fills the same card folder replaces its earlier records of
  // the same files, whatever their kind; other card folders and other files stay.
  const std::string day = plan.day.name();
  std::erase_if(m_state.records, [&](const FileRecord& record) {
    return record.day == day && record.camera == plan.groupFolderName &&
           record.card == plan.cardFolderName && paths.contains(record.relativePath);
  });
  m_state.records.insert(m_state.records.end(), std::make_move_iterator(fresh.begin()),
                         std::make_move_iterator(fresh.end()));
  if (letter) m_state.cameraAssignments[cameraModel] = *letter;
  m_state.updatedAt = RecordDates::normalized(now);
  return saveLocked(roots);
}

ProjectRecorder::Outcome ProjectRecorder::saveLocked(const std::vector<fs::path>& roots) {
  ++m_revision;
  Outcome outcome{m_state, false, m_revision, {}, {}};

  // A missing root is a drive that is not plugged in: skipped, not a failure.
  std::vector<fs::path> present;
  for (const fs::path& root : roots) {
    struct stat info {};
    if (m_calls.stat(root.string(), &info) == 0 && S_ISDIR(info.st_mode)) present.push_back(root);
  }
  if (present.empty()) return outcome;

  try {
    ProjectStore::save(m_state, present, m_calls);
    outcome.saved = true;
    outcome.savedRoots = present;
  } catch (const ProjectStoreError& error) {
    for (const fs::path& root : present) {
      if (error.failures().contains(root)) {
        outcome.failedRoots.push_back(root);
      } else {
        outcome.savedRoots.push_back(root);
      }
    }
  } catch (const Error&) {
    // The record could not be encoded: nothing was written.
    outcome.failedRoots = present;
  }
  return outcome;
}

}  // namespace ardentwick
