#include "app/model/app_model.h"

#include "app/services/app_settings.h"
#include "engine/project/project_template.h"

namespace ardentwick {

namespace {

// The template folder the sync controller reads the sequence format from: the settings'
// template path when it names a usable template folder. Blocking.
std::optional<std::filesystem::path> syncTemplateFolder(const std::filesystem::path& folder) {
  if (ProjectTemplate::problem(folder)) return std::nullopt;
  return folder;
}

}  // namespace

void AppModel::startSession(OpenProject project) {
  // The recorder, the queue (its concurrency read once, here) and the follower of its states.
  m_session->open(
      std::move(project), m_settings.maxConcurrent(), CopyEngine(m_sessionSetup.copyEngine),
      [this](const QueuedCard& card, const OffloadQueue::Outcome& outcome,
             const std::shared_ptr<ProjectRecorder>& recorder, FinishContexts& contexts) {
        m_offload.cardFinished(card, outcome, recorder, contexts);
      },
      [this](const OffloadQueue::Snapshot& snapshot) { m_offload.apply(snapshot); },
      m_retiredQueues);
  // The file records are the recorder's now: a large project's take hundreds of megabytes.
  if (m_project && !m_project->state.records.empty()) {
    m_project->state = withoutFileRecords(m_project->state);
  }
  m_offload.updateReportChoice();
  // Drives whose record lacked what the others hold when the project was read get it now that
  // the project is open, off the GUI thread; what becomes of them is told as a card's save is.
  // Left behind at quit: the drives are written by the recorder's own writers.
  if (const std::shared_ptr<ProjectRecorder> recorder = m_session->recorder()) {
    m_work.runForSession(
        BackgroundWork::Ending::abandonable, BackgroundWork::Priority::utility,
        [recorder](std::stop_token) { return recorder->catchUp(); },
        [this, recorder](std::optional<ProjectRecorder::Outcome> caught) {
          if (caught) recorded(*caught, recorder);
        });
  }

  refreshDestinations();
  reloadReports();
  m_proxies.refreshEarlier();
  openSync();

  // Last: the watcher reports the volumes already mounted as their facts arrive.
  m_session->startWatcher(
      m_settings.store(), m_sessionSetup.driveFolders, [this] { return destinationVolumeUUIDs(); },
      [this](const VolumeInfo& volume) { volumeMounted(volume); },
      [this](const std::filesystem::path& url) { volumeUnmounted(url); });
}

void AppModel::endSession() {
  // Everything of the session goes with it: the watcher stops, the states stop coming, the
  // queue is let go without stopping what it copies, the recorder goes (results of the old
  // session now fail the session test), and so do the sources, the halves, the questions, the
  // proxies' cards, the reports, the folders still being added and what the sync rows were
  // last read after. A session of no project takes its place.
  m_session = std::make_unique<ProjectSession>();
  emit sourcesChanged();
  emit pendingAlertChanged();
  emit pickerSourceChanged();
  emit reportsChanged();
  m_offload.sessionEnded();
  m_proxies.end();
  m_sync.close();
  m_sleep.hold(false);
}

void AppModel::openSync() {
  const std::optional<QString>& path = m_settings.templatePath();
  if (!path) {
    m_sync.open(std::nullopt);
    return;
  }
  // Whether the folder is a usable template asks its drive, which may hang: the sync
  // controller opens once it is known, in this session only.
  m_work.runForSession(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder = StoredPaths::path(*path)](std::stop_token) { return syncTemplateFolder(folder); },
      [this](std::optional<std::filesystem::path> folder) { m_sync.open(std::move(folder)); });
}

}  // namespace ardentwick
