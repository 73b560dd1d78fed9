#pragma once

#include <QObject>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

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
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Runs `work(stop)` on a new thread and then `deliver(result)` on the GUI thread. `work`
  // must not throw; it is asked to stop only when this object is destroyed, and its result is
  // then never delivered.
  template <typename Work, typename Deliver>
  void run(Priority priority, Work work, Deliver deliver) {
    prune();
    auto done = std::make_shared<std::atomic<bool>>(false);
    QObject* receiver = m_receiver;
    std::jthread thread([priority, receiver, done, work = std::move(work),
                         deliver = std::move(deliver)](std::stop_token stop) mutable {
      lower(priority);
      auto result = work(stop);
      if (!stop.stop_requested()) {
        GuiThread::post(receiver,
                        [deliver = std::move(deliver), result = std::move(result)]() mutable {
                          deliver(std::move(result));
                        });
      }
      done->store(true);
    });
    std::lock_guard lock(m_mutex);
    m_threads.push_back({std::move(thread), std::move(done)});
  }

  // How many threads have not finished yet.
  std::size_t running() const;

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Gives the calling thread the priority's share of the processors.
  static void lower(Priority priority);
  // Joins the threads that have finished.
  void prune();

  QObject* const m_receiver;
  mutable std::mutex m_mutex;
  std::list<Worker> m_threads;  // guarded by m_mutex
};

}  // namespace ardentwick
