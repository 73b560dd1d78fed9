#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/sync_controller_rows.h"
#include "app/services/owned_threads.h"
#include "app/services/sleep_assertion.h"
#include "engine/platform/date.h"
#include "engine/project/project_roots.h"
#include "engine/project/project_state.h"
#include "engine/sync/sync_readers.h"
#include "engine/sync/sync_types.h"
#include "engine/sync_output/frame_size.h"
#include "engine/sync_output/sync_output.h"
#include "engine/sync_output/sync_report.h"
#include "engine/sync_output/template_sequence.h"
#include "engine/timecode/timecode.h"

namespace ardentwick {

class Asker;
struct OpenProject;

// The application's one controller for syncing shooting days: the open project's day rows with
// their clip counts, sync status, report and PDF, read from a project drive in the background;
// why syncing is blocked; and the sync itself, one day after the other, each day lined up by a
// sync session on a thread of the controller and saved on every drive.
//
// Lives on the GUI thread as long as the model, across project sessions. Every background
// result (template read, row read, a day's session or save) is applied only while the session
// number it started under (`generation`) is current. The GUI thread never waits: stopping,
// asking and the end of a sync are announced through continuations and signals.
//
// Observed fields have a changed signal each, emitted only when the value changes, except
// `days`, whose every assignment is announced.
class SyncController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kSleepReason = "Syncing footage";

  using GroupCount = SyncRows::GroupCount;
  using Status = SyncRows::Status;
  using Progress = SyncRows::Progress;
  using DayRow = SyncRows::DayRow;

  using Place = SyncRows::Place;
  using Rows = SyncRows::Rows;

  using RowReader =
      std::function<Rows(const Place& place, const ProjectState& state, const std::string& name)>;
  using TemplateReader =
      std::function<SequenceSettings(const std::optional<std::filesystem::path>& templateFolder,
                                     const std::optional<std::filesystem::path>& supportDir)>;

  explicit SyncController(QObject* parent = nullptr);
  // Stops a running session and waits for its thread; a day being saved is still written.
  ~SyncController() override;
  SyncController(const SyncController&) = delete;
  SyncController& operator=(const SyncController&) = delete;

  // --- Set by the model ----------------------------------------------------------------------

  // Whether cards are copying, the open project (none when none is open), and what to do after
  // a synced day was written.
  std::function<bool()> isCopying;
  std::function<const OpenProject*()> currentProject;
  // The open project's whole record, borrowed for as long as a read or a sync uses it (the
  // model's open project keeps it without its file records); without this, or when it gives
  // none, the current project's own record.
  std::function<std::shared_ptr<const ProjectState>()> currentRecord;
  std::function<void()> onDayWritten;
  // Asks the stop question; without one the question gets its safe answer.
  void setAsker(Asker* asker) { m_asker = asker; }

  // --- Observed fields -----------------------------------------------------------------------

  const std::vector<DayRow>& days() const { return m_days; }
  FrameRate rate() const { return m_rate; }
  void setRate(FrameRate rate);
  bool isRunning() const { return m_isRunning; }
  const std::optional<Progress>& progress() const { return m_progress; }
  const std::optional<std::filesystem::path>& readableRoot() const { return m_readableRoot; }
  bool isLoaded() const { return m_isLoaded; }

  // --- Plain fields --------------------------------------------------------------------------

  // The sequence's frame size: the template's, else the built-in one; no view shows it.
  FrameSize frameSize() const { return m_frameSize; }

  // The user picked a rate since the project opened; the template's rate then no longer applies.
  bool rateChosen() const { return m_rateChosen; }
  void setRateChosen(bool chosen) { m_rateChosen = chosen; }
  // The number of the project session, raised on every close.
  std::int64_t generation() const { return m_generation; }
  // Whether open was called since the last close, and the template folder it was given.
  bool isOpen() const { return m_isOpen; }
  const std::optional<std::filesystem::path>& templateFolder() const { return m_templateFolder; }

  // --- Project -------------------------------------------------------------------------------

  // Starts over for a newly opened project: closes, resets the rate and frame size, reads the
  // editor template's sequence format in the background (none: the installed or built-in one)
  // and reads the rows.
  void open(std::optional<std::filesystem::path> templateFolder);
  // Ends the project: stops a running sync without waiting for it, forgets the rows and drops
  // every background result still to come.
  void close();
  // Reads the rows again in the background. At most one read runs; any number of calls during
  // it give one more read after it.
  void reload();

  // --- Queries -------------------------------------------------------------------------------

  // "Connect the project drive to sync." or "Sync starts when copying finishes."; none when a
  // sync may start.
  std::optional<QString> blockedReason() const;
  bool canSync() const;
  // The days never synced, in row order.
  std::vector<std::string> unsyncedDays() const;

  // --- Running and stopping ------------------------------------------------------------------

  // Syncs the rows named in `days` (in row order, each once). Does nothing when a sync may not
  // start or no name has a row.
  void sync(const std::vector<std::string>& days);
  // Cancels the running sync: it stops at the running day's next clip, or after the day being
  // saved. Nothing when none runs.
  void cancel();
  // Cancels the running sync; `stopped` runs on the GUI thread once it has ended (in a later
  // turn of the event loop when none runs).
  void stop(std::function<void()> stopped);
  // Asks "Sync is still running" / "Days already synced are kept. Stop syncing?" with "Keep
  // Syncing" (the default) and "Stop"; `answered` gets true for "Stop", after this returned.
  // Stops nothing itself.
  void confirmStop(std::function<void(bool)> answered);

  void setStatus(const Status& status, std::string_view day);
  void setSaveNote(const std::optional<QString>& note, std::string_view day);

  // --- Seams for tests -----------------------------------------------------------------------

  // What reads the rows (default readRows) and the template's sequence format (default
  // TemplateSequence::defaults); both run off the GUI thread.
  void setRowReader(RowReader reader) { m_rowReader = std::move(reader); }
  void setTemplateReader(TemplateReader reader) { m_templateReader = std::move(reader); }
  // The readers the sessions read clips through (default the media readers); must outlive
  // the controller's sessions.
  void setReaders(SyncReaders* readers) { m_readers = readers; }
  // For tests of the model and the shell: a sync of no days that runs until stopped, and the
  // answer the stop question gets meanwhile (without asking the asker).
  void runForTesting(bool stopAnswer);

 signals:
  void daysChanged();
  void rateChanged();
  void isRunningChanged();
  void progressChanged();
  void readableRootChanged();
  void isLoadedChanged();

 private:
  // The whole record of `project`: currentRecord's, else the project's own.
  std::shared_ptr<const ProjectState> recordOf(const OpenProject& project) const;
  struct Task;
  struct DayRun;

  void setDays(std::vector<DayRow> days);
  void setFrameSize(FrameSize size) { m_frameSize = size; }
  void setRunning(bool running);
  void setProgress(std::optional<Progress> progress);
  void setReadableRoot(std::optional<std::filesystem::path> root);
  void setLoaded(bool loaded);
  bool isCurrent(const Task& task) const;

  // The sync task's steps, each run on the GUI thread.
  void step(const std::shared_ptr<Task>& task);
  void startDay(const std::shared_ptr<Task>& task, const std::string& day);
  void drainProgress(const std::shared_ptr<DayRun>& run);
  void sessionEnded(const std::shared_ptr<Task>& task, const std::shared_ptr<DayRun>& run);
  // A day's save has ended: written with `outcome`, or, with a shortfall, refused.
  void saved(const std::shared_ptr<Task>& task, const std::string& day,
             const SyncOutput::Outcome& outcome,
             const std::optional<SyncOutput::Shortfall>& shortfall,
             const std::map<std::filesystem::path, std::string>& driveNames);
  void finish(const std::shared_ptr<Task>& task);

  // Observed.
  std::vector<DayRow> m_days;
  FrameRate m_rate = FrameRate::fps23_976;
  bool m_isRunning = false;
  std::optional<Progress> m_progress;
  std::optional<std::filesystem::path> m_readableRoot;
  bool m_isLoaded = false;

  // Plain.
  FrameSize m_frameSize = TemplateSequence::fallback().size;
  bool m_rateChosen = false;
  std::int64_t m_generation = 0;
  bool m_isOpen = false;
  std::optional<std::filesystem::path> m_templateFolder;
  bool m_reloading = false;  // a row read of this session is in flight
  bool m_reloadPending = false;
  std::shared_ptr<Task> m_task;
  Asker* m_asker = nullptr;
  std::optional<bool> m_stopAnswerForTesting;
  RowReader m_rowReader;
  TemplateReader m_templateReader;
  SyncReaders* m_readers = nullptr;
  SleepAssertion m_sleep{QString::fromUtf8(kSleepReason)};

  // Declared last, destroyed first: the utility reads and the sessions end before anything
  // they post to goes.
  QThreadPool m_background;
  OwnedThreads m_sessions;
};

}  // namespace ardentwick
