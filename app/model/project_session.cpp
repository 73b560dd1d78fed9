#include "app/model/project_session.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "app/services/volume_watcher.h"
#include "engine/copy/copy_engine.h"

namespace ardentwick {

// --- RetiredQueues ---------------------------------------------------------------------------

RetiredQueues::~RetiredQueues() {
  std::list<Kept> kept;
  {
    std::lock_guard lock(m_mutex);
    kept.swap(m_kept);
  }
  // Each waiter then lets its queue go, whose destructor stops what still runs.
  for (Kept& entry : kept) entry.waiter.request_stop();
}

void RetiredQueues::retire(std::shared_ptr<OffloadQueue> queue) {
  if (!queue) return;
  std::list<Kept> finished;
  std::lock_guard lock(m_mutex);
  for (auto it = m_kept.begin(); it != m_kept.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), m_kept, it);
    it = next;
  }
  if (!queue->isBusy()) return;  // the queue and its finished threads go here
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread waiter([queue = std::move(queue), done](std::stop_token stop) mutable {
    // Subscribed before the test, so the change that ends the last half is never missed.
    OffloadQueue::StateStream stream = queue->states();
    while (queue->isBusy()) {
      if (!stream.next(stop)) break;
    }
    queue.reset();
    done->store(true);
  });
  m_kept.push_back({std::move(waiter), std::move(done)});
}

std::size_t RetiredQueues::kept() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(std::count_if(
      m_kept.begin(), m_kept.end(), [](const Kept& entry) { return !entry.done->load(); }));
}

// --- ProjectSession --------------------------------------------------------------------------

int ProjectSession::concurrency(std::int64_t setting) {
  return static_cast<int>(std::clamp<std::int64_t>(setting, 1, INT_MAX));
}

ProjectSession::ProjectSession(const OpenProject& project, std::int64_t concurrencySetting,
                               FinishStep finishStep, QueueStateFollower::Apply applyStates,
                               RetiredQueues& retired)
    : m_retired(retired),
      m_recorder(std::make_shared<ProjectRecorder>(project.state, project.roots)),
      m_maxConcurrent(concurrency(concurrencySetting)) {
  // Every half queued in this session is recorded by this session's recorder, whatever the
  // model holds when its copy ends.
  m_queue = std::make_shared<OffloadQueue>(
      CopyEngine(kCopyBufferSize), m_maxConcurrent,
      [finishStep = std::move(finishStep), recorder = m_recorder](
          const QueuedCard& card, const OffloadQueue::Outcome& outcome) {
        finishStep(card, outcome, recorder);
      });
  m_states = std::make_unique<QueueStateFollower>(m_queue, std::move(applyStates));
}

ProjectSession::~ProjectSession() {
  if (m_watcher) m_watcher->stop();
  m_watcher.reset();
  m_states.reset();
  m_retired.retire(std::move(m_queue));
  m_recorder.reset();
}

void ProjectSession::startWatcher(std::function<std::set<std::string>()> destinationUUIDs,
                                  std::function<void(const VolumeInfo&)> onMount,
                                  std::function<void(const std::filesystem::path&)> onUnmount) {
  m_watcher = std::make_unique<VolumeWatcher>(std::move(destinationUUIDs), std::move(onMount),
                                              std::move(onUnmount));
  m_watcher->start();
}

}  // namespace ardentwick
