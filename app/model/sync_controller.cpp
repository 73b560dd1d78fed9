#include "app/model/sync_controller.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <algorithm>
#include <exception>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/model/asker.h"
#include "app/model/model_values.h"
#include "app/model/presented_error.h"
#include "app/services/background_work.h"
#include "app/services/gui_thread.h"
#include "engine/platform/error.h"
#include "engine/project/project_roots.h"
#include "engine/sync/sync_session.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStarting = "Starting";
constexpr const char* kSaving = "Saving";
constexpr const char* kNotSaved = "The sync couldn't be saved on any drive.";

// Runs `work` on `pool` and `apply` with its result on `receiver`'s thread, unless the receiver
// is gone by then.
template <typename Work, typename Apply>
void runThen(QObject* receiver, QThreadPool* pool, Work work, Apply apply) {
  using Result = std::invoke_result_t<Work>;
  auto* watcher = new QFutureWatcher<Result>(receiver);
  QObject::connect(watcher, &QFutureWatcher<Result>::finished, receiver,
                   [watcher, apply = std::move(apply)]() mutable {
                     watcher->deleteLater();
                     apply(watcher->result());
                   });
  watcher->setFuture(QtConcurrent::run(pool, std::move(work)));
}

// A day written to the drives, or refused for what it lacks, and the drives' names the note
// about it uses.
struct Saved {
  SyncOutput::Outcome outcome;
  std::optional<SyncOutput::Shortfall> shortfall;
  std::map<fs::path, std::string> driveNames;
};

// What the row says of a day whose sync found less than the drives hold: the drive it read
// and that the day's media were not there.
QString notFound(const SyncOutput::Shortfall& shortfall, const std::string& driveName) {
  return QStringLiteral(
             "The day's media weren't found on \u201c%1\u201d, the drive this sync read (%2 of "
             "%3 %4). Nothing was replaced: connect the drive that holds them and sync again.")
      .arg(QString::fromStdString(driveName))
      .arg(shortfall.found)
      .arg(shortfall.expected)
      .arg(shortfall.expected == 1 ? QStringLiteral("clip") : QStringLiteral("clips"));
}

}  // namespace

// One sync: the days it runs and what it fixed when it started. Lives as long as a step of it
// is queued or in flight, which may be after close() has let it go.
struct SyncController::Task {
  std::int64_t generation = 0;
  std::vector<std::string> days;
  std::size_t next = 0;
  fs::path root;
  OpenProject project;
  std::shared_ptr<const ProjectState> record;  // borrowed for as long as the sync runs
  FrameRate rate = FrameRate::fps23_976;
  FrameSize frameSize;
  std::stop_source stop;
  // From the start until the end: the next step, a day's session or its save is on its way,
  // and a stop ends the task when it comes back. Only a task that waits for nothing (the tests'
  // endless one) is ended by the stop itself.
  bool busy = false;
  std::shared_ptr<DayRun> current;  // the day whose session runs
  std::vector<std::function<void()>> whenEnded;
};

// One day of a sync while its session runs: the one-slot mailbox of its progress and how the
// session ended.
struct SyncController::DayRun {
  std::string day;
  std::string label;
  std::mutex mutex;
  std::optional<SyncProgress> latest;  // guarded by mutex
  bool queued = false;                 // guarded by mutex: a drain is posted and has not run
  // Set by the session's thread before it posts the end.
  std::optional<SyncResult> result;
  std::exception_ptr failure;
};

SyncController::SyncController(QObject* parent)
    : QObject(parent),
      m_rowReader(&SyncRows::readRows),
      m_templateReader([](const auto& folder, const auto& support) {
        return TemplateSequence::defaults(folder, support);
      }) {
  m_background.setMaxThreadCount(2);
}

SyncController::~SyncController() {
  // A session ends at its next clip; a save on the shared pool goes on and is written.
  if (m_task) m_task->stop.request_stop();
}

void SyncController::setDays(std::vector<DayRow> days) {
  m_days = std::move(days);
  emit daysChanged();
}

void SyncController::setRate(FrameRate rate) {
  if (m_rate == rate) return;
  m_rate = rate;
  emit rateChanged();
}

void SyncController::setRunning(bool running) {
  if (m_isRunning == running) return;
  m_isRunning = running;
  emit isRunningChanged();
}

void SyncController::setProgress(std::optional<Progress> progress) {
  if (m_progress == progress) return;
  m_progress = std::move(progress);
  emit progressChanged();
}

void SyncController::setReadableRoot(std::optional<fs::path> root) {
  if (m_readableRoot == root) return;
  m_readableRoot = std::move(root);
  emit readableRootChanged();
}

void SyncController::setLoaded(bool loaded) {
  if (m_isLoaded == loaded) return;
  m_isLoaded = loaded;
  emit isLoadedChanged();
}

bool SyncController::isCurrent(const Task& task) const { return task.generation == m_generation; }

// --- Project ------------------------------------------------------------------------------------

void SyncController::open(std::optional<fs::path> templateFolder) {
  close();
  m_isOpen = true;
  m_templateFolder = templateFolder;
  setRate(FrameRate::fps23_976);
  m_rateChosen = false;
  setFrameSize(TemplateSequence::fallback().size);

  const std::int64_t generation = m_generation;
  runThen(
      this, &m_background,
      [reader = m_templateReader, templateFolder, support = SyncRows::supportDir()] {
        // Reading may take its time; it yields to the user's work.
        BackgroundWork::lower(BackgroundWork::Priority::utility);
        return reader(templateFolder, support);
      },
      [this, generation](const SequenceSettings& settings) {
        if (generation != m_generation) return;
        if (!m_rateChosen) setRate(settings.rate);
        setFrameSize(settings.size);
      });
  reload();
}

void SyncController::close() {
  ++m_generation;
  m_isOpen = false;
  m_templateFolder.reset();
  if (m_task) {
    m_task->stop.request_stop();
    // A task waiting for nothing ends now; one with a step in flight ends when it comes back.
    if (!m_task->busy) finish(m_task);
    m_task.reset();
  }
  setRunning(false);
  setProgress(std::nullopt);
  m_sleep.hold(false);
  m_reloading = false;
  m_reloadPending = false;
  setReadableRoot(std::nullopt);
  setLoaded(false);
  setDays({});
}

void SyncController::reload() {
  if (m_reloading) {
    m_reloadPending = true;
    return;
  }
  m_reloadPending = false;
  const OpenProject* project = currentProject ? currentProject() : nullptr;
  std::optional<Place> where = SyncRows::place(project);
  if (!where) {
    setReadableRoot(std::nullopt);
    setDays({});
    setLoaded(true);
    return;
  }

  m_reloading = true;
  const std::int64_t generation = m_generation;
  runThen(
      this, &m_background,
      [reader = m_rowReader, where = *where, state = recordOf(*project),
       name = project->name]() mutable {
        // Reading may take its time; it yields to the user's work.
        BackgroundWork::lower(BackgroundWork::Priority::utility);
        Rows rows = reader(where, *state, name);
        state.reset();  // the borrowed record goes back as soon as it is read
        return rows;
      },
      [this, generation](Rows rows) {
        if (generation != m_generation) return;
        m_reloading = false;
        setReadableRoot(rows.root);
        setLoaded(true);
        // Statuses and notes set while the read ran are what the merge keeps.
        std::map<std::string, const DayRow*> old;
        for (const DayRow& row : m_days) old.emplace(row.name, &row);
        for (DayRow& row : rows.rows) {
          auto found = old.find(row.name);
          row.status = Status::carried(found != old.end() ? found->second->status : Status::idle(),
                                       row.lastSync);
          row.saveNote = found != old.end() ? found->second->saveNote : std::nullopt;
        }
        setDays(std::move(rows.rows));
        if (m_reloadPending) reload();
      });
}

// --- Queries ------------------------------------------------------------------------------------

std::optional<QString> SyncController::blockedReason() const {
  if (!m_readableRoot) return QStringLiteral("Connect the project drive to sync.");
  if (isCopying && isCopying()) return QStringLiteral("Sync starts when copying finishes.");
  return std::nullopt;
}

bool SyncController::canSync() const { return !m_isRunning && !blockedReason() && !m_days.empty(); }

std::vector<std::string> SyncController::unsyncedDays() const {
  std::vector<std::string> names;
  for (const DayRow& row : m_days) {
    if (!row.lastSync) names.push_back(row.name);
  }
  return names;
}

void SyncController::setStatus(const Status& status, std::string_view day) {
  auto row = std::find_if(m_days.begin(), m_days.end(),
                          [&](const DayRow& candidate) { return candidate.name == day; });
  if (row == m_days.end()) return;
  row->status = status;
  emit daysChanged();
}

void SyncController::setSaveNote(const std::optional<QString>& note, std::string_view day) {
  auto row = std::find_if(m_days.begin(), m_days.end(),
                          [&](const DayRow& candidate) { return candidate.name == day; });
  if (row == m_days.end()) return;
  row->saveNote = note;
  emit daysChanged();
}

// --- Running and stopping -----------------------------------------------------------------------

std::shared_ptr<const ProjectState> SyncController::recordOf(const OpenProject& project) const {
  if (currentRecord) {
    if (std::shared_ptr<const ProjectState> record = currentRecord()) return record;
  }
  return std::make_shared<const ProjectState>(project.state);
}

void SyncController::sync(const std::vector<std::string>& days) {
  if (!canSync()) return;
  const OpenProject* project = currentProject ? currentProject() : nullptr;
  if (project == nullptr || !m_readableRoot) return;

  std::vector<std::string> toRun;
  for (const DayRow& row : m_days) {
    const bool asked = std::find(days.begin(), days.end(), row.name) != days.end();
    if (asked && std::find(toRun.begin(), toRun.end(), row.name) == toRun.end()) {
      toRun.push_back(row.name);
    }
  }
  if (toRun.empty()) return;

  auto task = std::make_shared<Task>();
  task->generation = m_generation;
  task->days = toRun;
  task->root = *m_readableRoot;
  task->project = *project;
  task->record = recordOf(*project);
  task->rate = m_rate;
  task->frameSize = m_frameSize;

  for (const std::string& day : toRun) setStatus(Status::waiting(), day);
  setRunning(true);
  m_sleep.hold(true);
  m_task = task;
  // The first day starts in a later turn, so a stop that comes first runs no session.
  task->busy = true;
  GuiThread::post(this, [this, task] { step(task); });
}

void SyncController::step(const std::shared_ptr<Task>& task) {
  if (task->stop.stop_requested() || task->next >= task->days.size()) {
    finish(task);
    return;
  }
  startDay(task, task->days[task->next++]);
}

void SyncController::startDay(const std::shared_ptr<Task>& task, const std::string& day) {
  auto run = std::make_shared<DayRun>();
  run->day = day;
  run->label = SyncRows::dayLabel(day);
  task->current = run;
  if (isCurrent(*task)) {
    setStatus(Status::syncing(), day);
    setSaveNote(std::nullopt, day);
    setProgress(Progress{run->label, kStarting, 0, 0});
  }

  SyncReaders* readers = m_readers;
  m_sessions.start([this, task, run, readers](std::stop_token threadStop) {
    // Destroying the controller stops the session too.
    std::stop_source stop = task->stop;
    std::stop_callback relay(threadStop, [&stop] { stop.request_stop(); });
    auto report = [this, run](const SyncProgress& progress) {
      {
        std::lock_guard lock(run->mutex);
        run->latest = progress;
        if (run->queued) return;
        run->queued = true;
      }
      GuiThread::post(this, [this, run] { drainProgress(run); });
    };
    try {
      std::optional<SyncSession> session;
      if (readers != nullptr) {
        session.emplace(task->rate, *readers);
      } else {
        session.emplace(task->rate);
      }
      run->result = session->run(run->day, task->root, *task->record, report, stop.get_token());
    } catch (...) {
      run->failure = std::current_exception();
    }
    // Queued after every progress drain it posted, so the last values are shown first.
    GuiThread::post(this, [this, task, run] { sessionEnded(task, run); });
  });
}

void SyncController::drainProgress(const std::shared_ptr<DayRun>& run) {
  std::optional<SyncProgress> value;
  {
    std::lock_guard lock(run->mutex);
    value.swap(run->latest);
    run->queued = false;
  }
  if (!value || !m_task || m_task->current != run || !isCurrent(*m_task) ||
      m_task->stop.stop_requested()) {
    return;
  }
  setProgress(Progress{run->label, value->phase, value->done, value->total});
}

void SyncController::sessionEnded(const std::shared_ptr<Task>& task,
                                  const std::shared_ptr<DayRun>& run) {
  task->current.reset();
  std::exception_ptr failure = run->failure;
  // A result that comes after a stop is dropped like the stopped day.
  if (!failure && task->stop.stop_requested()) failure = std::make_exception_ptr(Cancelled());
  if (failure) {
    if (isCurrent(*task)) {
      try {
        std::rethrow_exception(failure);
      } catch (const Cancelled&) {
        setStatus(Status::stopped(), run->day);
      } catch (const std::exception& error) {
        setStatus(Status::failed(PresentedError::messageFor(error), dates::now()), run->day);
      } catch (...) {
        setStatus(Status::failed(QStringLiteral("Unknown error"), dates::now()), run->day);
      }
    }
    step(task);
    return;
  }

  if (isCurrent(*task)) setProgress(Progress{run->label, kSaving, 0, 0});
  // Never stopped: a day being saved is written to the drives. Only to those that are the
  // project's drives when it is saved: a mount folder a drive left behind gets nothing.
  // The drives' names are read there too: a drive that hangs holds the save, not the window.
  // A sync that found less than the record lists or the drives hold (a drive read without the
  // day's media) replaces nothing.
  runThen(
      this, QThreadPool::globalInstance(),
      [result = std::move(*run->result), name = task->project.name, roots = task->project.roots,
       volumes = task->project.volumes, frameSize = task->frameSize, record = task->record] {
        Saved saved;
        saved.driveNames = destinationNames(roots);
        const std::vector<fs::path> available = ProjectRoots::available(roots, volumes);
        saved.shortfall = SyncOutput::shortfall(result, *record, available);
        if (!saved.shortfall) {
          saved.outcome = SyncOutput::write(result, name, available, frameSize, dates::now(), {},
                                            {}, saved.driveNames);
        }
        return saved;
      },
      [this, task, day = run->day](const Saved& saved) {
        this->saved(task, day, saved.outcome, saved.shortfall, saved.driveNames);
      });
  run->result.reset();
}

void SyncController::saved(const std::shared_ptr<Task>& task, const std::string& day,
                           const SyncOutput::Outcome& outcome,
                           const std::optional<SyncOutput::Shortfall>& shortfall,
                           const std::map<fs::path, std::string>& driveNames) {
  if (isCurrent(*task) && shortfall) {
    auto read = driveNames.find(task->root);
    setStatus(Status::failed(
                  notFound(*shortfall, read != driveNames.end() ? read->second
                                                                : task->root.filename().string()),
                  dates::now()),
              day);
    reload();
  } else if (isCurrent(*task)) {
    if (!outcome.saved.empty()) {
      setStatus(Status::idle(), day);
      setSaveNote(SyncRows::saveNote(outcome, driveNames), day);
    } else {
      setStatus(Status::failed(QString::fromUtf8(kNotSaved), dates::now()), day);
    }
    if (onDayWritten) onDayWritten();
    reload();
  }
  step(task);
}

void SyncController::finish(const std::shared_ptr<Task>& task) {
  task->busy = true;  // an ended task takes no more steps
  if (isCurrent(*task) && m_task == task) {
    m_task.reset();
    bool changed = false;
    for (DayRow& row : m_days) {
      if (row.status.kind != Status::Kind::waiting) continue;
      row.status = Status::idle();
      changed = true;
    }
    if (changed) emit daysChanged();
    setRunning(false);
    setProgress(std::nullopt);
    m_sleep.hold(false);
    reload();
  }
  std::vector<std::function<void()>> continuations = std::move(task->whenEnded);
  task->whenEnded.clear();
  for (std::function<void()>& then : continuations) then();
}

void SyncController::cancel() {
  if (!m_task) return;
  m_task->stop.request_stop();
  if (!m_task->busy) {
    m_task->busy = true;
    GuiThread::post(this, [this, task = m_task] { step(task); });
  }
}

void SyncController::stop(std::function<void()> stopped) {
  if (!m_task) {
    GuiThread::post(this, std::move(stopped));
    return;
  }
  m_task->whenEnded.push_back(std::move(stopped));
  cancel();
}

void SyncController::confirmStop(std::function<void(bool)> answered) {
  if (m_stopAnswerForTesting) {  // the tests of the model and the shell script the answer
    GuiThread::post(
        this, [answered = std::move(answered), stop = *m_stopAnswerForTesting] { answered(stop); });
    return;
  }
  const Question question{QStringLiteral("Sync is still running"),
                          QStringLiteral("Days already synced are kept. Stop syncing?"),
                          {QStringLiteral("Keep Syncing"), QStringLiteral("Stop")},
                          0,
                          std::nullopt};
  if (m_asker == nullptr) {
    GuiThread::post(this, [answered = std::move(answered)] { answered(false); });
    return;
  }
  m_asker->ask(question,
               [answered = std::move(answered)](Answer answer) { answered(answer.button == 1); });
}

void SyncController::runForTesting(bool stopAnswer) {
  m_stopAnswerForTesting = stopAnswer;
  auto task = std::make_shared<Task>();
  task->generation = m_generation;
  m_task = task;
  setRunning(true);
}

}  // namespace ardentwick
