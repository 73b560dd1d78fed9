#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/platform/date.h"
#include "engine/platform/file_calls.h"
#include "engine/project/card_plan.h"
#include "engine/project/project_roots.h"
#include "engine/project/project_state.h"

namespace ardentwick {

// The one writer of an open project's record: holds it in memory with the project's roots,
// records finished card halves and saves the record on every root that is the project's drive
// now (ProjectRoots): a mount folder left behind by a drive never gets a record. Calls from
// several threads run one at a time.
//
// The recorder holds the one copy of the record a project keeps in memory: a large project's
// file records take hundreds of megabytes. Others borrow it (snapshot, Outcome::state) as a
// record that never changes; the recorder changes the record in place while nobody borrows
// it, and otherwise changes a copy that then takes its place, so a borrower never sees it
// change. Borrow it for as long as it is read, not longer.
class ProjectRecorder {
 public:
  // The record right after a change, whether it was saved, and the number of the save attempt.
  // Outcomes of concurrent calls may arrive in any order: apply one only when it isNewer than
  // the last applied.
  struct Outcome {
    // The record right after the change, borrowed (see above): drop it once applied.
    std::shared_ptr<const ProjectState> state;
    bool saved = false;  // written to every present root (and at least one was present)
    std::int64_t revision = 0;
    std::vector<std::filesystem::path> savedRoots;   // present roots that were written
    std::vector<std::filesystem::path> failedRoots;  // present roots that could not be written
    // Why each failed root was not written, in failedRoots' order: "<root>: <reason>".
    std::vector<std::string> failures;
    // The system's error number behind each failure, in failedRoots' order (ENOSPC, EIO,
    // EROFS...); 0 when no system call failed (the record could not be encoded, or was too
    // large to be read back).
    std::vector<int> failureCodes;

    bool isNewer(std::int64_t than) const { return revision > than; }
  };

  // `volumes`: what the project knows of its roots' volumes (ProjectRoots::identify).
  ProjectRecorder(ProjectState state, std::vector<std::filesystem::path> roots,
                  ProjectRoots::KnownVolumes volumes = {}, FileCalls& calls = systemFileCalls());

  // A copy of the record as it is now.
  ProjectState state() const;
  // The record as it is now, borrowed. Never waits for a save.
  std::shared_ptr<const ProjectState> snapshot() const;
  std::vector<std::filesystem::path> roots() const;
  std::string projectName() const;
  // The roots that are the project's drives now, in order.
  std::vector<std::filesystem::path> availableRoots() const;

  // Adds a root unless one with the same standardized path is there; saves nothing. The next
  // save writes to it while it is a folder, even before it holds the record: the user chose it.
  void add(const std::filesystem::path& root);

  // Replaces what an earlier attempt at the same card folder recorded for the same files,
  // appends the new records, remembers the camera letter for the camera model when a letter is
  // given, stamps updatedAt and saves to the recorder's roots.
  Outcome record(const CardCopyResult& result, const CardPlan& plan, const std::string& cameraModel,
                 const std::optional<std::string>& letter, Date now);
  // The same, saving to the given roots; the recorder's own roots stay as they are.
  Outcome record(const CardCopyResult& result, const CardPlan& plan, const std::string& cameraModel,
                 const std::optional<std::string>& letter,
                 const std::vector<std::filesystem::path>& roots, Date now);

  // Takes a whole new record (a drive joined the project) and saves it to the roots.
  Outcome replaceState(ProjectState state);

  // Saves the record, unchanged, to each of the roots that is the project's drive now and has
  // not been saved the record as it is since this recorder took it: one whose save failed, one
  // that was away, one added, and every root before this recorder's first save. None when
  // every such root already holds it (nothing is written then). For a save point that records
  // nothing, such as a card offered again whose files every drive holds.
  std::optional<Outcome> catchUp();

 private:
  Outcome recordLocked(const CardCopyResult& result, const CardPlan& plan,
                       const std::string& cameraModel, const std::optional<std::string>& letter,
                       const std::vector<std::filesystem::path>& roots, Date now);
  // Earlier records no longer claim the copies the half found with other bytes.
  static void forgetRefutedCopies(ProjectState& state, const CardCopyResult& result,
                                  const CardPlan& plan, const std::vector<std::string>& identities);
  // Under m_mutex: runs `change` on the record, in place while nobody borrows it, else on a
  // copy that then takes its place. `change` only works in memory: it never asks a drive.
  void changeState(const std::function<void(ProjectState&)>& change);
  Outcome saveLocked(const std::vector<std::filesystem::path>& roots);
  bool isWritableLocked(const std::filesystem::path& root) const;

  FileCalls& m_calls;
  // Saving runs under the lock, so saves of one project never overlap and revisions follow the
  // order in which states were made.
  mutable std::mutex m_mutex;
  // Guards the pointer m_state for borrowers, who never wait for a save: the pointer and the
  // record it holds change only under both locks; a save reads them under m_mutex alone.
  mutable std::mutex m_stateMutex;
  std::shared_ptr<ProjectState> m_state;
  std::vector<std::filesystem::path> m_roots;  // guarded by m_mutex
  ProjectRoots::KnownVolumes m_volumes;        // guarded by m_mutex
  std::vector<std::filesystem::path> m_added;  // guarded by m_mutex; added, no record yet
  std::int64_t m_revision = 0;                 // guarded by m_mutex
  // The roots saved m_state as it is now; emptied whenever it changes. Guarded by m_mutex.
  std::vector<std::filesystem::path> m_holding;
};

}  // namespace ardentwick
