/*
 * Builds and tears down the working parts of an open project, and lets a busy copy queue outlive
 * its session. open() makes the recorder and finish contexts before the queue, because the queue's
 * finish callback shares ownership of both, and attaches the state follower last. The destructor
 * hands the queue to RetiredQueues, where a waiter thread holds it until it is idle or told to
 * stop.
 */
#include "app/model/project_session.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "app/services/volume_watcher.h"
#include "engine/copy/copy_engine.h"

namespace ardentwick {

// --- RetiredQueues ---------------------------------------------------------------------------

void RetiredQueues::retire(std::shared_ptr<OffloadQueue> queue) {
  if (!queue || !queue->isBusy()) return;  // an idle queue and its finished threads go here
  // Destroying this object stops the waiter, and the queue's destructor then stops what runs.
  m_waiters.start([queue = std::move(queue)](std::stop_token stop) mutable {
    // Subscribed before the test, so the change that ends the last half is never missed.
    OffloadQueue::StateStream stream = queue->states();
    // A published state need not be the last one, so the queue is asked again after each.
    while (queue->isBusy()) {
      if (!stream.next(stop)) break;
    }
    // If this is the last reference, the queue is destroyed on this waiter thread, which still
    // counts in kept() until that is done.
    queue.reset();
  });
}

// --- ProjectSession --------------------------------------------------------------------------

int ProjectSession::concurrency(std::int64_t setting) {
  // Clamped while still 64 bits wide, so the cast cannot change the value: 0 and -3 give 1, 4
  // stays 4, and 5,000,000,000 gives INT_MAX.
  return static_cast<int>(std::clamp<std::int64_t>(setting, 1, INT_MAX));
}

ProjectSession::ProjectSession() = default;

ProjectSession::ProjectSession(OpenProject project, std::int64_t concurrencySetting,
                               CopyEngine engine, FinishStep finishStep,
                               QueueStateFollower::Apply applyStates, RetiredQueues& retired) {
  open(std::move(project), concurrencySetting, std::move(engine), std::move(finishStep),
       std::move(applyStates), retired);
}

void ProjectSession::open(OpenProject project, std::int64_t concurrencySetting, CopyEngine engine,
                          FinishStep finishStep, QueueStateFollower::Apply applyStates,
                          RetiredQueues& retired) {
  // Only the address is kept and the destructor uses it, so `retired` must outlive this session.
  m_retired = &retired;
  m_recorder = std::make_shared<ProjectRecorder>(std::move(project.state), std::move(project.roots),
                                                 std::move(project.volumes));
  m_recorder->noteBehind(project.behind);
  m_finishContexts = std::make_shared<FinishContexts>();
  m_maxConcurrent = concurrency(concurrencySetting);
  // Every half queued in this session is recorded by this session's recorder, whatever the
  // model holds when its copy ends.
  m_queue = std::make_shared<OffloadQueue>(
      std::move(engine), m_maxConcurrent,
      [finishStep = std::move(finishStep), recorder = m_recorder, contexts = m_finishContexts](
          const QueuedCard& card, const OffloadQueue::Outcome& outcome) {
        // The callback captures shared pointers and not the session itself, so it stays valid when
        // a retired queue finishes a half after the session is gone.
        finishStep(card, outcome, recorder, *contexts);
      });
  m_states = std::make_unique<QueueStateFollower>(m_queue, std::move(applyStates));
}

ProjectSession::~ProjectSession() {
  if (m_watcher) m_watcher->stop();
  m_watcher.reset();
  m_states.reset();
  // m_retired is null when the session was never opened, and then there is no queue to hand on.
  if (m_retired != nullptr) m_retired->retire(std::move(m_queue));
  // Drops only the session's own reference; the finish callback of a queue still copying keeps the
  // recorder alive.
  m_recorder.reset();
}

void ProjectSession::startWatcher(const SettingsStore& store,
                                  std::vector<std::filesystem::path> driveFolders,
                                  std::function<std::set<std::string>()> destinationUUIDs,
                                  std::function<void(const VolumeInfo&)> onMount,
                                  std::function<void(const std::filesystem::path&)> onUnmount) {
  m_watcher = std::make_unique<VolumeWatcher>(store, std::move(destinationUUIDs),
                                              std::move(onMount), std::move(onUnmount),
                                              SystemLocations{}, std::move(driveFolders));
  m_watcher->start();
}

}  // namespace ardentwick
