#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/model/finish_contexts.h"
#include "app/model/model_values.h"
#include "app/model/presented_error.h"
#include "app/services/notifier.h"
#include "engine/copy/space_check.h"
#include "engine/media/media_kind.h"
#include "engine/offload/duplicate_prompt.h"
#include "engine/offload/offload_queue.h"
#include "engine/offload/queued_card.h"
#include "engine/offload/source_list.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/uuid.h"
#include "engine/project/duplicate_check.h"
#include "engine/project/project_recorder.h"
#include "engine/sources/card_halves.h"
#include "engine/sources/card_state.h"
#include "engine/sources/detected_source.h"
#include "engine/sources/failed_file.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

class AppSettings;
class ModelWork;
class ProjectSession;

// The application's one controller for the offload road: the start check, the duplicate
// questions, the planning and queuing of a source's halves, the queue's states, the finish step
// that records and reports every half, the "safe to format" notice, and retry.
//
// Lives on the GUI thread inside the model, which it sees only through Model: what it reads (the
// project, the sources, the drives as last read, the settings, the session) and what it tells
// (the alerts, errors and source changes, a saved record, the sleep assertion, a verified
// source); it runs blocking work on the model's threads and steps of disk work, and posts the
// "safe to format" notices.
// What it knows of the open project's halves is the session's (one HalfEntry per half, the
// duplicate questions, the sources resumed and announced); only the single-drive confirmation
// outlives a session. Observed fields have a changed signal each: assigning a whole value
// notifies only when it differs; every change in place notifies.
class OffloadController : public QObject {
  Q_OBJECT

 public:
  // What the offload road reads of the model it lives in and what it tells it; the model is the
  // one implementation. Everything is called on the GUI thread.
  class Model {
   public:
    // --- Read ---
    virtual const std::optional<OpenProject>& project() const = 0;
    virtual const std::vector<DetectedSource>& sources() const = 0;
    // The first listed source with this id; null when none.
    virtual const DetectedSource* source(const Uuid& id) const = 0;
    // What the drives held when last read.
    virtual const std::vector<std::filesystem::path>& availableRoots() const = 0;
    virtual const std::vector<ProtectedFolder>& protectedFolders() const = 0;
    virtual const std::vector<DestinationSpace>& destinationSpaces() const = 0;
    virtual bool usePreviousDay() const = 0;
    virtual const std::optional<PendingAlert>& pendingAlert() const = 0;
    virtual AppSettings& settings() const = 0;
    // The current session (one that runs nothing while no project is open) and its recorder,
    // the mark of the session (none without a project).
    virtual ProjectSession& session() const = 0;
    virtual std::shared_ptr<ProjectRecorder> recorder() const = 0;
    // The model's threads and steps of disk work.
    virtual ModelWork& work() = 0;
    // Whether proxies are being made.
    virtual bool proxiesMaking() const = 0;

    // --- Told ---
    // Reads the drives again; `then` runs once the read is applied (in the same session).
    virtual void refreshDestinations() = 0;
    virtual void refreshDestinations(std::function<void()> then) = 0;
    virtual void reloadReports() = 0;
    virtual void setPickerSource(std::optional<Uuid> id) = 0;
    virtual void setPendingAlert(std::optional<PendingAlert> alert) = 0;
    virtual void setPresentedError(std::optional<PresentedError> error) = 0;
    // Changes a listed source in place; nothing when it is not listed.
    virtual void editSource(const Uuid& id, const std::function<void(DetectedSource&)>& edit) = 0;
    // Refuses a source that overlaps a project folder.
    virtual void refuseOverlap(const DetectedSource& source, const SourceOverlap& overlap) = 0;
    // A record the recorder saved; applied only while the recorder's session is the model's.
    // `driveNames`: the roots' drive names as read off the GUI thread, for the alert of a save
    // that failed somewhere.
    virtual void recorded(const ProjectRecorder::Outcome& outcome,
                          const std::shared_ptr<ProjectRecorder>& recorder,
                          const std::map<std::filesystem::path, std::string>& driveNames) = 0;
    // Holds the sleep assertion, or lets it go.
    virtual void holdSleep(bool hold) = 0;
    // A source of the session became verified.
    virtual void sourceVerified(const DetectedSource& source) = 0;

   protected:
    Model() = default;
    Model(const Model&) = default;
    Model& operator=(const Model&) = default;
    ~Model() = default;
  };

  // Posts its notices over the desktop's session bus.
  OffloadController(Model& model, const QDBusConnection& sessionBus);
  OffloadController(const OffloadController&) = delete;
  OffloadController& operator=(const OffloadController&) = delete;

  // --- Observed fields: per half, read from and written to the session's one map ------------

  std::map<Uuid, CardState> cardStates() const;
  // Halves left out lose their state.
  void setCardStates(const std::map<Uuid, CardState>& states);
  // A half's last fraction, failures and missing reports are read with half(); they change
  // with lastFractionChanged, failuresChanged and missingReportsChanged.
  // Sources one of whose halves resumes an unfinished card.
  const std::set<Uuid>& resumedSources() const;
  void setResumedSources(std::set<Uuid> sources);

  // --- Per-half queries ----------------------------------------------------------------------

  // What is known of a half; null when nothing is.
  const HalfEntry* half(const Uuid& id) const;
  // The card queued for a half; null when none is.
  const QueuedCard* queuedCard(const Uuid& half) const;
  const std::map<Uuid, HalfEntry>& halves() const;
  // True while any half is queued, copying or verifying.
  bool isBusy() const;
  // One entry per queued half of the source, in the order of its halves.
  std::vector<HalfState> halfStates(const DetectedSource& source) const;
  // The status a source shows: ready while its duplicate question waits, else its halves'.
  TransferStatus status(const DetectedSource& source) const;
  // Whether a source is queued, copying, verifying or waiting for its duplicate answer: it is
  // never queued again then.
  bool isUnderWay(const DetectedSource& source) const;
  // True when some half of the source misses reports on some drive.
  bool reportMissing(const DetectedSource& source) const;
  // The drives the source's copy goes to: its first half's, else the project's present roots.
  std::int64_t destinationCount(const DetectedSource& source) const;
  // The files of the source's halves that did not copy and verify, half after half.
  std::vector<FailedFile> failuresOf(const DetectedSource& source) const;
  // The card folders given to planned halves: no two halves get the same one.
  std::set<std::filesystem::path> reserved() const;

  // --- The start and the duplicate questions -------------------------------------------------

  // The start button: the camera question, the start check's alerts, then every ready source
  // split into halves and queued, or its duplicate question put in line. The sources it starts
  // are starting (DetectedSource::isStarting), no longer ready, until that is done.
  void offload();
  // The project drives that a start has asked whether they answer and that have not answered
  // yet: what the starting sources wait for. Changes with startWaitsChanged.
  const std::set<std::filesystem::path>& unansweredDrives() const;
  // Bytes still to copy: the ready sources whole and what the listed sources' halves have left.
  std::int64_t bytesToCopy() const;
  // The user confirmed an offload to a single drive; kept across sessions, used up by a start.
  bool singleDriveConfirmed() const { return m_singleDriveConfirmed; }
  void setSingleDriveConfirmed(bool confirmed) { m_singleDriveConfirmed = confirmed; }
  // Shows the oldest waiting duplicate question unless an alert is shown.
  void showNextDuplicatePrompt();
  // The answer to the duplicate question of a source.
  void resolveDuplicates(DuplicateChoice choice, const Uuid& id);
  // Sends the failed halves of a connected source back to the queue.
  void retry(const Uuid& sourceId);
  // The error a project change meets while cards copy: "Cards are still copying." / "Wait
  // until every card has finished before opening or creating another project."
  static PresentedError busyError();

  // --- Told by the model ---------------------------------------------------------------------

  // Sources left the list: their waiting duplicate questions go, and the one shown is closed
  // (the next one shows).
  void sourcesRemoved(const std::set<Uuid>& ids);
  // Applies a snapshot of the session's queue: the halves' states and fractions, the notice of
  // every source that became safe to format, the proxy step, the sleep assertion.
  void apply(const OffloadQueue::Snapshot& snapshot);
  // The queue's finish step of a half whose copy ended, on the half's own thread: records it
  // with the recorder of its session and writes its reports; what it tells the model is posted
  // to this controller, which applies it only while that session is the model's.
  void cardFinished(const QueuedCard& card, const OffloadQueue::Outcome& outcome,
                    const std::shared_ptr<ProjectRecorder>& recorder, FinishContexts& contexts);
  // Hands the report settings to the session's finish steps.
  void updateReportChoice();
  // A session ended: the views are told that its halves went with it.
  void sessionEnded();

  // --- Blocking helpers, off the GUI thread --------------------------------------------------

  // Per project root of `roots`, the bytes that the ready sources' halves which resume have
  // copied there already. Reads the markers and the card folders.
  static std::map<std::filesystem::path, std::int64_t> alreadyCopied(
      const std::vector<DetectedSource>& ready, const std::vector<std::filesystem::path>& roots,
      const std::vector<FileRecord>& records, const std::set<std::filesystem::path>& reserved);
  // Creates the captured-media folder of a kind below a project root, one folder at a time
  // and only below a root that holds the project: a drive that went away never gets its
  // folders made on the system disk. Failures are left for planning or copying to report.
  static void makeCapturedFolder(const std::filesystem::path& root, MediaKind kind);

 signals:
  void cardStatesChanged();
  void lastFractionChanged();
  void failuresChanged();
  void missingReportsChanged();
  void resumedSourcesChanged();
  void startWaitsChanged();

 private:
  // Whether a source's halves hold files of the record, found off the GUI thread.
  struct Prepared {
    Uuid id;
    std::vector<CardHalf> halves;
    std::vector<DuplicateReport> reports;
    std::optional<SourceOverlap> overlap;  // with a project folder: refused
  };
  struct Planned;

  // The current session's halves.
  std::map<Uuid, HalfEntry>& entries();
  // The entry of a half, made when it has none.
  HalfEntry& entry(const Uuid& half);
  // Sets one field of every half from a whole map (halves left out lose it), notifying by
  // `changed` when a half's value differs.
  template <typename Value>
  void assignColumn(std::optional<Value> HalfEntry::*field, const std::map<Uuid, Value>& values,
                    void (OffloadController::*changed)());
  // Each half's value of one field, for the halves that have it.
  template <typename Value>
  std::map<Uuid, Value> column(std::optional<Value> HalfEntry::*field) const;

  // The start check once the drives are read: an alert, or the duplicate checks.
  void startChecked(const std::vector<Uuid>& ready);
  static Prepared prepare(const DetectedSource& source, const std::vector<FileRecord>& records,
                          DuplicateCheck::RecordLookup& lookup,
                          const std::vector<std::filesystem::path>& destinations);
  // Asks the duplicate question of a prepared source, or queues it whole.
  void applyPrepared(Prepared prepared);
  // Plans the halves in the background, then queues them.
  void enqueue(const Uuid& id, const std::vector<DuplicateResolution::HalfToCopy>& halves);
  // Queues the planned halves of a source: the second half of enqueue.
  void enqueuePlanned(const Uuid& id, const DetectedSource& source, Planned planned);
  // Marks a source starting, or no longer; nothing when it is not listed.
  void setStarting(const Uuid& id, bool starting);
  // Asks every project drive there whether it answers, unless it is still being asked.
  void askDrives();
  // Asks one drive, and again a second later while a source is still starting.
  void askDrive(const std::filesystem::path& root);
  bool anyStarting() const;
  // The open session, known by its recorder, for a timer: it keeps no recorder alive.
  std::weak_ptr<ProjectRecorder> currentSession() const;
  bool isCurrentSession(const std::weak_ptr<ProjectRecorder>& session) const;
  // Retry once the source is known to overlap no project folder.
  void retryFailedHalves(const DetectedSource& source);

  // What a finish step tells; each applies only while the recorder's session is the model's.
  void noteFailures(const Uuid& half, std::vector<FailedFile> failed,
                    const std::shared_ptr<ProjectRecorder>& recorder);
  void reportFailed(const Uuid& half, const std::shared_ptr<ProjectRecorder>& recorder);

  Model& m_model;
  Notifier m_notifier;
  bool m_singleDriveConfirmed = false;
};

}  // namespace ardentwick
