#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <thread>

#include "app/services/gui_thread.h"
#include "engine/offload/offload_queue.h"

namespace ardentwick {

// Follows an offload queue's state snapshots on a thread of its own and hands them to the GUI
// thread. Each snapshot is the whole map of half states, so one that arrives while the previous
// one still waits for the GUI thread replaces it: the GUI thread applies the newest state and
// never falls behind a fast queue.
//
// Made and destroyed on the GUI thread, and not from inside `apply`. Once it is destroyed,
// `apply` is not called again, even for a snapshot already on its way.
class QueueStateFollower : public QObject {
  Q_OBJECT

 public:
  using Apply = std::function<void(const OffloadQueue::Snapshot&)>;

  // Subscribes at once, so the first snapshot is the queue's state now. The thread holds the
  // queue, so the queue outlives the stream it reads.
  QueueStateFollower(std::shared_ptr<OffloadQueue> queue, Apply apply);
  ~QueueStateFollower() override;

 private:
  LatestOnGuiThread<OffloadQueue::Snapshot> m_latest;
  std::jthread m_thread;  // last: stopped and joined before the rest goes
};

}  // namespace ardentwick
