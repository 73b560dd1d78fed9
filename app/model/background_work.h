#pragma once

#include <QObject>

#include <atomic>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <utility>

#include "app/model/owned_threads.h"
#include "app/services/gui_thread.h"

namespace ardentwick {

// The threads the model runs blocking engine work on. Each result is handed to its delivery
// on the GUI thread, through a queued call to the receiver. Destroying this object requests
// every thread to stop and joins it, so it must be destroyed before the receiver's QObject
// part: nothing is then posted to a receiver that is going away.
class BackgroundWork {
 public:
  enum class Priority {
    userInitiated,  // what the user waits for: probing, scanning
    utility,        // what may take its time: report listing, proxies, checks of earlier cards
  };

  explicit BackgroundWork(QObject* receiver) : m_receiver(receiver) {}

  // Runs `work(stop)` on a new thread and then `deliver(result)` on the GUI thread. `work`
  // must not throw; it is asked to stop only when this object is destroyed, and its result is
  // then never delivered.
  template <typename Work, typename Deliver>
  void run(Priority priority, Work work, Deliver deliver) {
    ++*m_undelivered;
    m_threads.start([priority, receiver = m_receiver, undelivered = m_undelivered,
                     work = std::move(work),
                     deliver = std::move(deliver)](std::stop_token stop) mutable {
      lower(priority);
      auto result = work(stop);
      if (stop.stop_requested()) {
        --*undelivered;
        return;
      }
      GuiThread::post(receiver, [undelivered, deliver = std::move(deliver),
                                 result = std::move(result)]() mutable {
        deliver(std::move(result));
        // Counted down after the delivery, so that work the delivery starts keeps the count up.
        --*undelivered;
      });
    });
  }

  // How many threads have not finished their work.
  std::size_t running() const { return m_threads.running(); }
  // How many works have not yet had their result delivered (or been stopped). Zero means the
  // model has nothing of this kind on the way, including work started by a delivery.
  std::size_t undelivered() const { return *m_undelivered; }

  // Gives the calling thread the priority's share of the processors.
  static void lower(Priority priority);

 private:
  QObject* const m_receiver;
  std::shared_ptr<std::atomic<std::size_t>> m_undelivered =
      std::make_shared<std::atomic<std::size_t>>(0);
  OwnedThreads m_threads;
};

}  // namespace ardentwick
