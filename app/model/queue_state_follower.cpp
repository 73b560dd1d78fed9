/*
 * Pumps an offload queue's snapshots from a dedicated thread to a callback run on the GUI thread.
 */
#include "app/model/queue_state_follower.h"

#include <utility>

namespace ardentwick {

QueueStateFollower::QueueStateFollower(std::shared_ptr<OffloadQueue> queue, Apply apply)
    : m_latest(this,
               [apply = std::move(apply)](OffloadQueue::Snapshot snapshot) { apply(snapshot); }) {
  // Subscribes before the lambda below moves `queue` away.
  OffloadQueue::StateStream stream = queue->states();
  m_thread = std::jthread(
      [this, queue = std::move(queue), stream = std::move(stream)](std::stop_token stop) mutable {
        while (std::optional<OffloadQueue::Snapshot> snapshot = stream.next(stop)) {
          m_latest.offer(std::move(*snapshot));
        }
      });
}

QueueStateFollower::~QueueStateFollower() {
  // The stop reaches the loop through the token given to next().
  m_thread.request_stop();
  m_thread.join();
}

}  // namespace ardentwick
