#include "engine/project/project_recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/project/offload_records.h"
#include "engine/project/project_store.h"

namespace ardentwick {

namespace fs = std::filesystem;

struct ProjectRecorder::Shared {
  explicit Shared(FileCalls& fileCalls) : calls(fileCalls) {}

  // One drive's writer and what became of its saves. Versions count changes of the record;
  // asks count the saves that wanted the drive written.
  struct Drive {
    std::int64_t held = 0;  // the version of the record the drive holds; -1: behind
    std::uint64_t asks = 0;
    std::uint64_t served = 0;  // the asks its last write started for
    std::uint64_t failedFor = 0;
    std::exception_ptr failure;  // of the write that started for failedFor
    bool writing = false;
    bool givenUp = false;  // a save stopped waiting for the write under way
    std::chrono::steady_clock::time_point answeredAt;
  };

  FileCalls& calls;
  // Guards everything below; held only while memory is looked at or changed, never while a
  // drive is asked.
  mutable std::mutex mutex;
  // Guards the pointer `state` for borrowers, who never wait: the pointer and the record it
  // holds change only under both locks.
  mutable std::mutex stateMutex;
  std::condition_variable changed;
  std::shared_ptr<ProjectState> state;
  std::int64_t version = 0;  // raised by every change of the record
  std::int64_t revision = 0;
  std::vector<fs::path> roots;
  ProjectRoots::KnownVolumes volumes;
  std::vector<fs::path> added;  // added, no record yet
  Patience patience = kPatience;
  std::map<fs::path, Drive> drives;  // by root as given; a root not there holds the record

  bool isOutstanding(const fs::path& root) const {
    auto found = drives.find(root);
    return found != drives.end() && found->second.writing && found->second.givenUp;
  }

  // A drive's writer: writes the record as it is now until no save asks for more. Runs on a
  // thread of its own and stops once the recorder is gone.
  static void write(const std::weak_ptr<Shared>& weak, const fs::path& root);
};

namespace {

const Logger kLog("project");

// Whether the root is a folder the record is written to now: one the user added, or one that
// is the project's drive (ProjectRoots). Asks the drive.
bool isWritable(const fs::path& root, const ProjectRoots::KnownVolumes& volumes,
                const std::vector<fs::path>& added, FileCalls& calls) {
  struct stat info {};
  if (calls.stat(root.string(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (std::find(added.begin(), added.end(), root) != added.end()) return true;
  return ProjectRoots::isAvailable(root, volumes);
}

}  // namespace

void ProjectRecorder::Shared::write(const std::weak_ptr<Shared>& weak, const fs::path& root) {
  for (;;) {
    std::shared_ptr<const ProjectState> state;
    std::int64_t version = 0;
    std::uint64_t asks = 0;
    FileCalls* calls = nullptr;
    {
      const std::shared_ptr<Shared> shared = weak.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mutex);
      Drive& drive = shared->drives[root];
      if (drive.asks <= drive.served) {
        drive.writing = false;
        drive.givenUp = false;
        shared->changed.notify_all();
        return;
      }
      state = shared->state;
      version = shared->version;
      asks = drive.asks;
      drive.served = asks;
      drive.givenUp = false;
      drive.answeredAt = std::chrono::steady_clock::now();
      calls = &shared->calls;
    }
    auto answered = [&weak, &root] {
      if (const std::shared_ptr<Shared> shared = weak.lock()) {
        std::lock_guard lock(shared->mutex);
        shared->drives[root].answeredAt = std::chrono::steady_clock::now();
      }
    };
    std::exception_ptr failure;
    try {
      ProjectStore::saveOne(*state, root, *calls, answered);
    } catch (...) {
      failure = std::current_exception();
    }
    state.reset();  // the record is not held longer than it is written
    const std::shared_ptr<Shared> shared = weak.lock();
    if (!shared) return;
    std::lock_guard lock(shared->mutex);
    Drive& drive = shared->drives[root];
    drive.answeredAt = std::chrono::steady_clock::now();
    if (failure) {
      drive.failedFor = asks;
      drive.failure = failure;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        kLog.warning("The project record couldn't be saved at " + root.string() + ": " +
                     error.what());
      } catch (...) {
        kLog.warning("The project record couldn't be saved at " + root.string() + ".");
      }
    } else {
      drive.held = std::max(drive.held, version);
    }
    shared->changed.notify_all();
  }
}

ProjectRecorder::ProjectRecorder(ProjectState state, std::vector<fs::path> roots,
                                 ProjectRoots::KnownVolumes volumes, FileCalls& calls)
    : m_shared(std::make_shared<Shared>(calls)) {
  m_shared->state = std::make_shared<ProjectState>(std::move(state));
  m_shared->roots = std::move(roots);
  m_shared->volumes = std::move(volumes);
}

ProjectRecorder::~ProjectRecorder() = default;

ProjectState ProjectRecorder::state() const { return *snapshot(); }

std::shared_ptr<const ProjectState> ProjectRecorder::snapshot() const {
  std::lock_guard lock(m_shared->stateMutex);
  return m_shared->state;
}

std::vector<fs::path> ProjectRecorder::roots() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->roots;
}

std::string ProjectRecorder::projectName() const { return snapshot()->name; }

std::vector<fs::path> ProjectRecorder::availableRoots() const {
  std::vector<fs::path> roots;
  ProjectRoots::KnownVolumes volumes;
  {
    std::lock_guard lock(m_shared->mutex);
    for (const fs::path& root : m_shared->roots) {
      // A drive that does not answer is not asked again.
      if (!m_shared->isOutstanding(root)) roots.push_back(root);
    }
    volumes = m_shared->volumes;
  }
  return ProjectRoots::available(roots, volumes);
}

std::vector<fs::path> ProjectRecorder::unansweredRoots() const {
  std::lock_guard lock(m_shared->mutex);
  std::vector<fs::path> unanswered;
  for (const fs::path& root : m_shared->roots) {
    if (m_shared->isOutstanding(root)) unanswered.push_back(root);
  }
  return unanswered;
}

bool ProjectRecorder::drivesIdle() const {
  std::lock_guard lock(m_shared->mutex);
  return std::none_of(m_shared->drives.begin(), m_shared->drives.end(),
                      [](const auto& drive) { return drive.second.writing; });
}

void ProjectRecorder::noteBehind(const std::vector<fs::path>& roots) {
  std::lock_guard lock(m_shared->mutex);
  for (const fs::path& root : roots) m_shared->drives[root].held = -1;
}

void ProjectRecorder::setPatience(Patience patience) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->patience = patience;
}

void ProjectRecorder::add(const fs::path& root) {
  std::lock_guard lock(m_shared->mutex);
  const fs::path standard = paths::standardize(root);
  for (const fs::path& existing : m_shared->roots) {
    if (paths::standardize(existing) == standard) return;
  }
  m_shared->roots.push_back(root);
  m_shared->added.push_back(root);
  m_shared->drives[root].held = -1;
}

ProjectRecorder::Outcome ProjectRecorder::record(const CardCopyResult& result, const CardPlan& plan,
                                                 const std::string& cameraModel,
                                                 const std::optional<std::string>& letter,
                                                 Date now) {
  // The roots as they are when the call starts.
  return record(result, plan, cameraModel, letter, roots(), now);
}

ProjectRecorder::Outcome ProjectRecorder::replaceState(ProjectState state) {
  std::vector<fs::path> roots;
  Outcome outcome;
  std::shared_ptr<ProjectState> replaced = std::make_shared<ProjectState>(std::move(state));
  {
    std::lock_guard lock(m_shared->mutex);
    {
      std::lock_guard pointer(m_shared->stateMutex);
      m_shared->state.swap(replaced);
    }
    ++m_shared->version;
    roots = m_shared->roots;
    outcome = startOutcome(false);
  }
  replaced.reset();  // the earlier record goes outside the locks
  return save(roots, std::move(outcome));
}

std::optional<ProjectRecorder::Outcome> ProjectRecorder::catchUp() {
  std::vector<fs::path> behind;
  Outcome outcome;
  {
    std::lock_guard lock(m_shared->mutex);
    for (const fs::path& root : m_shared->roots) {
      auto found = m_shared->drives.find(root);
      if (found == m_shared->drives.end()) continue;  // holds the record as it was given
      const Shared::Drive& drive = found->second;
      // One that does not answer gets the record once it does.
      if (drive.held >= m_shared->version || (drive.writing && drive.givenUp)) continue;
      behind.push_back(root);
    }
    if (behind.empty()) return std::nullopt;
    outcome = startOutcome(true);
  }
  outcome = save(behind, std::move(outcome));
  if (outcome.savedRoots.empty() && outcome.failedRoots.empty() &&
      outcome.unansweredRoots.empty()) {
    return std::nullopt;  // none of them is the project's drive now
  }
  return outcome;
}

ProjectRecorder::Outcome ProjectRecorder::startOutcome(bool catchUp) {
  Outcome outcome;
  outcome.revision = ++m_shared->revision;
  outcome.state = m_shared->state;
  outcome.version = m_shared->version;
  outcome.catchUp = catchUp;
  return outcome;
}

void ProjectRecorder::changeState(const std::function<void(ProjectState&)>& change) {
  Shared& shared = *m_shared;
  ++shared.version;
  {
    std::lock_guard pointer(shared.stateMutex);
    // Nobody else holds the record, and nobody can take it while the lock is held: it is
    // changed in place. The fence orders the change after the last borrower's reads.
    if (shared.state.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      change(*shared.state);
      return;
    }
  }
  // Borrowed: the change goes to a copy. The pointer changes only under the lock, held here.
  std::shared_ptr<ProjectState> changed = std::make_shared<ProjectState>(*shared.state);
  change(*changed);
  {
    std::lock_guard pointer(shared.stateMutex);
    shared.state.swap(changed);
  }
}

namespace {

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

ProjectRecorder::Outcome ProjectRecorder::record(const CardCopyResult& result, const CardPlan& plan,
                                                 const std::string& cameraModel,
                                                 const std::optional<std::string>& letter,
                                                 const std::vector<fs::path>& roots, Date now) {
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
  std::unique_lock lock(m_shared->mutex);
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
  Outcome outcome = startOutcome(false);
  lock.unlock();
  return save(roots, std::move(outcome));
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

ProjectRecorder::Outcome ProjectRecorder::save(const std::vector<fs::path>& roots,
                                               Outcome outcome) {
  Shared& shared = *m_shared;
  // A drive whose save is outstanding is not asked again: it is not answering.
  std::vector<fs::path> candidates;
  std::vector<fs::path> outstanding;
  ProjectRoots::KnownVolumes volumes;
  std::vector<fs::path> added;
  {
    std::lock_guard lock(shared.mutex);
    for (const fs::path& root : roots) {
      (shared.isOutstanding(root) ? outstanding : candidates).push_back(root);
    }
    volumes = shared.volumes;
    added = shared.added;
  }
  // A root that is not the project's drive now (unplugged, or a mount folder left behind) is
  // skipped, not a failure.
  std::vector<fs::path> present;
  for (const fs::path& root : candidates) {
    if (isWritable(root, volumes, added, shared.calls)) present.push_back(root);
  }

  std::unique_lock lock(shared.mutex);
  const std::int64_t version = outcome.version;
  std::map<fs::path, std::uint64_t> asked;
  std::vector<fs::path> unstarted;
  const std::weak_ptr<Shared> weak = m_shared;
  for (const fs::path& root : outstanding) {
    // Written the whole record once it answers.
    ++shared.drives[root].asks;
  }
  for (const fs::path& root : present) {
    Shared::Drive& drive = shared.drives[root];
    asked[root] = ++drive.asks;
    if (drive.writing) continue;  // its writer takes this save when the one under way ends
    drive.writing = true;
    drive.givenUp = false;
    drive.answeredAt = std::chrono::steady_clock::now();
    try {
      std::thread(Shared::write, weak, root).detach();
    } catch (const std::system_error&) {
      unstarted.push_back(root);
    }
  }
  if (!unstarted.empty()) {
    // No thread: written on this one, one after another.
    lock.unlock();
    for (const fs::path& root : unstarted) Shared::write(weak, root);
    lock.lock();
  }

  // What became of each present root: waits for the drives that answer.
  enum class Result { pending, saved, failed, unanswered };
  std::map<fs::path, Result> results;
  for (const fs::path& root : present) results[root] = Result::pending;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    bool anyDone = false;
    bool anyPending = false;
    for (auto& [root, result] : results) {
      const Shared::Drive& drive = shared.drives[root];
      if (result == Result::pending) {
        if (drive.held >= version) {
          result = Result::saved;
        } else if (drive.failedFor >= asked[root]) {
          result = Result::failed;
        } else if (drive.writing && drive.givenUp) {
          result = Result::unanswered;
        }
      }
      if (result == Result::saved || result == Result::failed) anyDone = true;
      if (result == Result::pending) anyPending = true;
    }
    if (!anyPending) break;
    auto deadline = std::chrono::steady_clock::time_point::max();
    const std::chrono::milliseconds patience =
        anyDone ? shared.patience.afterOthers : shared.patience.alone;
    for (auto& [root, result] : results) {
      if (result != Result::pending) continue;
      Shared::Drive& drive = shared.drives[root];
      if (!drive.writing) continue;
      if (now - drive.answeredAt >= patience) {
        drive.givenUp = true;
        result = Result::unanswered;
        kLog.warning("The drive of " + root.string() +
                     " isn't answering; its record is brought up to date when it does.");
        continue;
      }
      deadline = std::min(deadline, drive.answeredAt + patience);
    }
    if (std::any_of(results.begin(), results.end(),
                    [](const auto& each) { return each.second == Result::pending; })) {
      shared.changed.wait_until(lock, deadline);
    }
  }

  std::vector<fs::path> learn;
  for (const fs::path& root : roots) {
    if (std::find(outstanding.begin(), outstanding.end(), root) != outstanding.end()) {
      // Not asked again while its save is outstanding: it is not answering.
      outcome.unansweredRoots.push_back(root);
      continue;
    }
    if (!results.contains(root)) continue;
    switch (results[root]) {
      case Result::saved: {
        outcome.savedRoots.push_back(root);
        auto wasAdded = std::find(shared.added.begin(), shared.added.end(), root);
        if (wasAdded != shared.added.end()) {
          shared.added.erase(wasAdded);
          learn.push_back(root);
        }
        break;
      }
      case Result::failed: {
        const std::exception_ptr failure = shared.drives[root].failure;
        outcome.failedRoots.push_back(root);
        outcome.failures.push_back(root.string() + ": " + reasonOf(failure));
        outcome.failureCodes.push_back(codeOf(failure));
        break;
      }
      case Result::unanswered:
      case Result::pending:
        outcome.unansweredRoots.push_back(root);
        break;
    }
  }
  outcome.saved =
      !present.empty() && outcome.savedRoots.size() == present.size() && outstanding.empty();
  lock.unlock();

  // An added root holds the record now: from here on it is judged like the others, on the
  // volume it was saved to.
  if (!learn.empty()) {
    ProjectRoots::KnownVolumes learned = ProjectRoots::identify(learn);
    std::lock_guard relock(shared.mutex);
    shared.volumes.insert(learned.begin(), learned.end());
  }
  return outcome;
}

}  // namespace ardentwick
