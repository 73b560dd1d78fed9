#include "engine/project/project_recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <system_error>

#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/project/offload_records.h"
#include "engine/project/project_store.h"

namespace ardentwick {

namespace fs = std::filesystem;

ProjectRecorder::ProjectRecorder(ProjectState state, std::vector<fs::path> roots,
                                 ProjectRoots::KnownVolumes volumes, FileCalls& calls)
    : m_calls(calls),
      m_state(std::make_shared<ProjectState>(std::move(state))),
      m_roots(std::move(roots)),
      m_volumes(std::move(volumes)) {}

ProjectState ProjectRecorder::state() const { return *snapshot(); }

std::shared_ptr<const ProjectState> ProjectRecorder::snapshot() const {
  std::lock_guard lock(m_stateMutex);
  return m_state;
}

std::vector<fs::path> ProjectRecorder::roots() const {
  std::lock_guard lock(m_mutex);
  return m_roots;
}

std::string ProjectRecorder::projectName() const { return snapshot()->name; }

std::vector<fs::path> ProjectRecorder::availableRoots() const {
  std::lock_guard lock(m_mutex);
  return ProjectRoots::available(m_roots, m_volumes);
}

void ProjectRecorder::add(const fs::path& root) {
  std::lock_guard lock(m_mutex);
  const fs::path standard = paths::standardize(root);
  for (const fs::path& existing : m_roots) {
    if (paths::standardize(existing) == standard) return;
  }
  m_roots.push_back(root);
  m_added.push_back(root);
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
  std::shared_ptr<ProjectState> replaced = std::make_shared<ProjectState>(std::move(state));
  {
    std::lock_guard pointer(m_stateMutex);
    m_state.swap(replaced);
  }
  replaced.reset();  // the earlier record goes outside the borrowers' lock
  m_holding.clear();
  return saveLocked(m_roots);
}

std::optional<ProjectRecorder::Outcome> ProjectRecorder::catchUp() {
  std::lock_guard lock(m_mutex);
  std::vector<fs::path> behind;
  for (const fs::path& root : m_roots) {
    if (std::find(m_holding.begin(), m_holding.end(), root) != m_holding.end()) continue;
    if (isWritableLocked(root)) behind.push_back(root);
  }
  if (behind.empty()) return std::nullopt;
  return saveLocked(behind);
}

void ProjectRecorder::changeState(const std::function<void(ProjectState&)>& change) {
  {
    std::lock_guard pointer(m_stateMutex);
    // Nobody else holds the record, and nobody can take it while the lock is held: it is
    // changed in place. The fence orders the change after the last borrower's reads.
    if (m_state.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      change(*m_state);
      return;
    }
  }
  // Borrowed: the change goes to a copy. The pointer changes only under m_mutex, held here.
  std::shared_ptr<ProjectState> changed = std::make_shared<ProjectState>(*m_state);
  change(*changed);
  {
    std::lock_guard pointer(m_stateMutex);
    m_state.swap(changed);
  }
}

namespace {

const Logger kLog("project");

// The text of a save's failure.
std::string reasonOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PosixError& error) {
    return error.detail();
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown error";
  }
}

// The system's error number behind a save's failure; 0 when no system call failed.
int codeOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PosixError& error) {
    return error.code();
  } catch (const std::system_error& error) {
    return error.code().category() == std::generic_category() ||
                   error.code().category() == std::system_category()
               ? error.code().value()
               : 0;
  } catch (...) {
    return 0;
  }
}

// A file the engine could not read has no hash: the attempt says nothing of its bytes.
bool hasHash(const FileResult& result) {
  return std::none_of(result.problems.begin(), result.problems.end(), [](const auto& problem) {
    return problem.second == FileProblem::unreadable;
  });
}

// The drives whose copy turned out to hold other bytes: the engine set that copy aside.
std::set<std::string> mismatchedDrives(const FileResult& result, const CardPlan& plan,
                                       const std::vector<std::string>& identities) {
  std::set<std::string> drives;
  for (size_t index = 0; index < plan.destinations.size(); ++index) {
    auto problem = result.problems.find(plan.destinations[index]);
    if (problem != result.problems.end() && problem->second == FileProblem::mismatch) {
      drives.insert(identities[index]);
    }
  }
  return drives;
}

}  // namespace

ProjectRecorder::Outcome ProjectRecorder::recordLocked(
    const CardCopyResult& result, const CardPlan& plan, const std::string& cameraModel,
    const std::optional<std::string>& letter, const std::vector<fs::path>& roots, Date now) {
  std::vector<FileRecord> fresh = OffloadRecords::records(result, plan);
  std::map<std::string, size_t> freshIndex;
  for (size_t index = 0; index < fresh.size(); ++index) {
    freshIndex.emplace(fresh[index].relativePath, index);
  }
  std::map<std::string, const FileResult*> resultOf;
  for (const FileResult& file : result.files) {
    if (!file.skipped) resultOf.emplace(file.file.relativePath, &file);
  }
  std::vector<std::string> identities;
  for (const fs::path& cardFolder : plan.destinations) {
    identities.push_back(DestinationIdentity::of(Layout::projectRoot(cardFolder)));
  }

  // A retried or resumed half that fills the same card folder replaces its earlier records of
  // the same files, whatever their kind; other card folders and other files stay. A drive
  // where the new attempt did not verify keeps the earlier verified copy still on it: with
  // the same size and hash it joins the new record; when the card could not be read at all,
  // the earlier record stays for those drives in place of the new one, which holds nothing.
  const std::string day = plan.day.name();
  const Date stamp = RecordDates::normalized(now);
  changeState([&](ProjectState& state) {
    std::vector<bool> superseded(fresh.size(), false);
    std::vector<FileRecord> kept;
    std::erase_if(state.records, [&](const FileRecord& record) {
      if (record.day != day || record.camera != plan.groupFolderName ||
          record.card != plan.cardFolderName) {
        return false;
      }
      auto found = freshIndex.find(record.relativePath);
      if (found == freshIndex.end()) return false;
      FileRecord& replacement = fresh[found->second];
      const FileResult& attempt = *resultOf.at(record.relativePath);
      const std::set<std::string> mismatched = mismatchedDrives(attempt, plan, identities);
      std::vector<std::string> still;
      for (const std::string& drive : record.copies.value_or(std::vector<std::string>{})) {
        const std::vector<std::string>& now = *replacement.copies;
        if (std::find(now.begin(), now.end(), drive) == now.end() && !mismatched.contains(drive)) {
          still.push_back(drive);
        }
      }
      if (still.empty() || record.size != replacement.size) return true;
      if (!hasHash(attempt)) {
        FileRecord earlier = record;
        earlier.copies = std::move(still);
        kept.push_back(std::move(earlier));
        superseded[found->second] = true;
      } else if (record.xxh64 == replacement.xxh64) {
        replacement.copies->insert(replacement.copies->end(), still.begin(), still.end());
      }
      return true;
    });
    for (size_t index = 0; index < fresh.size(); ++index) {
      if (!superseded[index]) kept.push_back(std::move(fresh[index]));
    }
    forgetRefutedCopies(state, result, plan, identities);
    state.records.insert(state.records.end(), std::make_move_iterator(kept.begin()),
                         std::make_move_iterator(kept.end()));
    if (letter) state.cameraAssignments[cameraModel] = *letter;
    state.updatedAt = stamp;
  });
  m_holding.clear();
  return saveLocked(roots);
}

void ProjectRecorder::forgetRefutedCopies(ProjectState& state, const CardCopyResult& result,
                                          const CardPlan& plan,
                                          const std::vector<std::string>& identities) {
  for (const FileResult& file : result.files) {
    for (const auto& [cardFolder, place] : file.refutedCopies) {
      const std::string standardCard = paths::standardize(cardFolder).string();
      size_t drive = 0;
      while (drive < plan.destinations.size() &&
             paths::standardize(plan.destinations[drive]).string() != standardCard) {
        ++drive;
      }
      if (drive == plan.destinations.size()) continue;
      const fs::path root = Layout::projectRoot(plan.destinations[drive]);
      const std::string standardPlace = paths::standardize(place).string();
      // The record whose copy on that drive lay there no longer holds one: the drive leaves
      // its copies, and the card is no longer verified on every drive it went to.
      for (FileRecord& record : state.records) {
        if (!record.copies) continue;
        std::optional<fs::path> location = record.location(root);
        if (!location || paths::standardize(*location).string() != standardPlace) continue;
        std::vector<std::string>& copies = *record.copies;
        auto claim = std::find(copies.begin(), copies.end(), identities[drive]);
        if (claim == copies.end()) continue;
        copies.erase(claim);
        record.verified = false;
      }
    }
  }
}

bool ProjectRecorder::isWritableLocked(const fs::path& root) const {
  struct stat info {};
  if (m_calls.stat(root.string(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (std::find(m_added.begin(), m_added.end(), root) != m_added.end()) return true;
  return ProjectRoots::isAvailable(root, m_volumes);
}

ProjectRecorder::Outcome ProjectRecorder::saveLocked(const std::vector<fs::path>& roots) {
  ++m_revision;
  Outcome outcome{m_state, false, m_revision, {}, {}, {}, {}};

  // A root that is not the project's drive now (unplugged, or a mount folder left behind) is
  // skipped, not a failure.
  std::vector<fs::path> present;
  for (const fs::path& root : roots) {
    if (isWritableLocked(root)) present.push_back(root);
  }
  if (present.empty()) return outcome;

  try {
    ProjectStore::save(*m_state, present, m_calls);
    outcome.saved = true;
    outcome.savedRoots = present;
  } catch (const ProjectStoreError& error) {
    for (const fs::path& root : present) {
      auto failure = error.failures().find(root);
      if (failure == error.failures().end()) {
        outcome.savedRoots.push_back(root);
        continue;
      }
      outcome.failedRoots.push_back(root);
      outcome.failures.push_back(root.string() + ": " + reasonOf(failure->second));
      outcome.failureCodes.push_back(codeOf(failure->second));
    }
  } catch (const Error& error) {
    // The record could not be encoded: nothing was written.
    kLog.warning(std::string("The project record couldn't be encoded: ") + error.what());
    outcome.failedRoots = present;
    for (const fs::path& root : present) {
      outcome.failures.push_back(root.string() + ": " + error.what());
      outcome.failureCodes.push_back(0);
    }
  }
  for (const fs::path& root : outcome.savedRoots) {
    if (std::find(m_holding.begin(), m_holding.end(), root) == m_holding.end()) {
      m_holding.push_back(root);
    }
  }
  // An added root holds the record now: from here on it is judged like the others, on the
  // volume it was saved to.
  for (const fs::path& root : outcome.savedRoots) {
    auto added = std::find(m_added.begin(), m_added.end(), root);
    if (added == m_added.end()) continue;
    m_added.erase(added);
    ProjectRoots::KnownVolumes learned = ProjectRoots::identify({root});
    m_volumes.insert(learned.begin(), learned.end());
  }
  return outcome;
}

}  // namespace ardentwick
