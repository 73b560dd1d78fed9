#pragma once

#include <chrono>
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
// several threads may overlap: changes to the record are made one at a time, and no call waits
// for another's save.
//
// Each drive is written by a writer of its own, one save at a time, always with the record as
// it is when that save starts, so a drive never gets an older record after a newer one. A save
// waits for the drives that answer; a drive that does not answer (no call of its save has
// returned for the patience) is left behind: its save goes on by itself, later saves do not
// wait for it while that save is outstanding, and once it answers it is written the whole
// record as it is then, if the record has changed meanwhile. The writers outlive the recorder
// only to end the save they are in.
//
// The recorder holds the one copy of the record a project keeps in memory: a large project's
// file records take hundreds of megabytes. Others borrow it (snapshot, Outcome::state) as a
// record that never changes; the recorder changes the record in place while nobody borrows
// it, and otherwise changes a copy that then takes its place, so a borrower never sees it
// change. Borrow it for as long as it is read, not longer. A drive's save borrows it while it
// writes, so a drive that hangs holds one earlier record besides the recorder's.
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
    // Present roots whose save had not returned when the save stopped waiting for them: each
    // gets the record once it answers.
    std::vector<std::filesystem::path> unansweredRoots;
    // A save that changed nothing: drives behind brought up to date (catchUp).
    bool catchUp = false;
    // Which change of the record `state` is: a drive holding this one or a later one holds
    // it. Counts changes, where revision counts saves.
    std::int64_t version = 0;

    bool isNewer(std::int64_t than) const { return revision > than; }
  };

  // How long a save waits for a drive none of whose calls has returned: `afterOthers` once
  // another drive of the save is done, `alone` while none is.
  struct Patience {
    std::chrono::milliseconds afterOthers;
    std::chrono::milliseconds alone;
  };
  // Ten seconds: a drive's calls are a block of 1 MiB, a folder or a rename; one that takes
  // longer is a drive that hangs or is failing.
  static constexpr Patience kPatience{std::chrono::seconds(10), std::chrono::seconds(10)};

  // `volumes`: what the project knows of its roots' volumes (ProjectRoots::identify). Every
  // root is taken to hold the record as given until noteBehind says otherwise. `calls` must
  // outlive every drive's save (drivesIdle).
  ProjectRecorder(ProjectState state, std::vector<std::filesystem::path> roots,
                  ProjectRoots::KnownVolumes volumes = {}, FileCalls& calls = systemFileCalls());
  // Lets go of the drives' saves still running: they end by themselves.
  ~ProjectRecorder();
  ProjectRecorder(const ProjectRecorder&) = delete;
  ProjectRecorder& operator=(const ProjectRecorder&) = delete;

  // A copy of the record as it is now.
  ProjectState state() const;
  // The record as it is now, borrowed. Never waits for a save.
  std::shared_ptr<const ProjectState> snapshot() const;
  std::vector<std::filesystem::path> roots() const;
  std::string projectName() const;
  // The roots that are the project's drives now, in order. Never waits for a save.
  std::vector<std::filesystem::path> availableRoots() const;
  // The roots whose save a save stopped waiting for, and which have not answered since.
  std::vector<std::filesystem::path> unansweredRoots() const;
  // Whether no drive's save runs.
  bool drivesIdle() const;

  // The roots whose record is known to lack what this one holds (ProjectSetup::open): they
  // are written at the next catchUp.
  void noteBehind(const std::vector<std::filesystem::path>& roots);
  void setPatience(Patience patience);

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

  // Saves the record, unchanged, to each root that is the project's drive now and is known to
  // be behind: behind when the project was opened (noteBehind), added, away at a save, or one
  // whose save failed or has not returned. None when no such root is there: nothing is written
  // then. For the project just opened, and for a save point that records nothing, such as a
  // card offered again whose files every drive holds.
  std::optional<Outcome> catchUp();

 private:
  struct Shared;

  // Earlier records no longer claim the copies the half found with other bytes.
  static void forgetRefutedCopies(ProjectState& state, const CardCopyResult& result,
                                  const CardPlan& plan, const std::vector<std::string>& identities);
  // Under the lock: runs `change` on the record, in place while nobody borrows it, else on a
  // copy that then takes its place. `change` only works in memory: it never asks a drive.
  void changeState(const std::function<void(ProjectState&)>& change);
  // Under the lock: the outcome of a save of the record as it is now, numbered.
  Outcome startOutcome(bool catchUp);
  // Saves the record as it is to those of `roots` that are the project's drives now, so that
  // each holds the outcome's version or a later one, and waits for the drives that answer.
  // Called without the lock.
  Outcome save(const std::vector<std::filesystem::path>& roots, Outcome outcome);

  std::shared_ptr<Shared> m_shared;
};

}  // namespace ardentwick
