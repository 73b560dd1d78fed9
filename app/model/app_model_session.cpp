#include "app/model/app_model.h"

#include "app/services/app_settings.h"
#include "engine/project/project_template.h"

namespace ardentwick {

void AppModel::startSession(const OpenProject& project) {
  // The recorder, the queue (its concurrency read once, here) and the follower of its states.
  m_session = std::make_unique<ProjectSession>(
      project, m_settings.maxConcurrent(), CopyEngine(m_sessionSetup.copyEngine),
      [this](const QueuedCard& card, const OffloadQueue::Outcome& outcome,
             const std::shared_ptr<ProjectRecorder>& recorder,
             FinishContexts& contexts) { cardFinished(card, outcome, recorder, contexts); },
      [this](const OffloadQueue::Snapshot& snapshot) { apply(snapshot); }, m_retiredQueues);
  m_appliedRevision = 0;
  updateReportChoice();

  refreshDestinations();
  reloadReports();
  m_proxies.refreshEarlier();
  m_sync.open(syncTemplateFolder());

  // Last: the watcher reports the volumes already mounted as their facts arrive.
  m_session->startWatcher(
      m_settings.store(), m_sessionSetup.driveFolders, [this] { return destinationVolumeUUIDs(); },
      [this](const VolumeInfo& volume) { volumeMounted(volume); },
      [this](const std::filesystem::path& url) { volumeUnmounted(url); });
}

void AppModel::endSession() {
  // The watcher stops, the states stop coming, the queue is let go without stopping what it
  // copies, and the recorder goes: results of the old session now fail the session test.
  m_session.reset();

  setSources({});
  setCardStates({});
  m_queuedCards.clear();
  m_halfKinds.clear();
  m_startedAt.clear();
  m_reserved.clear();
  m_notified.clear();
  m_duplicateQueue.clear();
  m_remountChecks.clear();
  setLastFraction({});
  setFailures({});
  setMissingReports({});
  setResumedSources({});

  m_proxies.end();
  m_plannedRoots.clear();
  m_reportsFolder.reset();
  setReports({});

  m_sync.close();
  setPendingAlert(std::nullopt);
  setPickerSource(std::nullopt);
  m_sleep.hold(false);
}

std::optional<std::filesystem::path> AppModel::syncTemplateFolder() const {
  const std::optional<QString>& path = m_settings.templatePath();
  if (!path) return std::nullopt;
  std::filesystem::path folder = StoredPaths::path(*path);
  if (ProjectTemplate::problem(folder)) return std::nullopt;
  return folder;
}

}  // namespace ardentwick
