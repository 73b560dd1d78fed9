#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "app/services/gui_thread.h"
#include "app/services/owned_threads.h"

namespace ardentwick {

// The threads the model runs blocking engine work on. Each result is handed to its delivery
// on the GUI thread, through a queued call to the receiver. Destroying this object requests
// every thread to stop and delivers nothing more; it joins the threads that write in steps and
// leaves the abandonable ones (below) to end by themselves, so that a drive that hangs in a read
// cannot hold up quitting. It must be destroyed before the receiver's QObject part.
class BackgroundWork {
 public:
  enum class Priority {
    userInitiated,  // what the user waits for: probing, scanning
    utility,        // what may take its time: report listing, proxies, checks of earlier cards
  };
  // `joined` for work that writes in steps (a record save, folders for a copy): a half-written
  // record is worse than a slow quit. `abandonable` for work that only reads, or whose every
  // write is one call the system makes whole or not at all (the folder dialog's new folder, a
  // mkdir, and its rename without replacing, a renameat2): abandoned, it leaves either nothing
  // or the whole change, as if the user had quit a moment later. It must own everything it uses
  // (no `this`), since it may outlive this object.
  using Ending = OwnedThreads::Ending;

  explicit BackgroundWork(QObject* receiver);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Runs `work(stop)` on a new thread and then `deliver(result)` on the GUI thread. `work`
  // must not throw; it is asked to stop only when this object is destroyed, and its result is
  // then never delivered. `deliver` stays on the GUI thread, and goes with this object.
  template <typename Work, typename Deliver>
  void run(Ending ending, Priority priority, Work work, Deliver deliver) {
    using Result = std::invoke_result_t<Work&, std::stop_token>;
    const std::uint64_t id = ++m_lastId;
    m_deliveries.emplace(id, [deliver = std::move(deliver)](void* result) mutable {
      deliver(std::move(*static_cast<Result*>(result)));
    });
    m_threads.start(
        [priority, id, gate = m_gate, work = std::move(work)](std::stop_token stop) mutable {
          lower(priority);
          std::shared_ptr<void> result = std::make_shared<Result>(work(stop));
          if (!stop.stop_requested()) post(gate, id, std::move(result));
        },
        ending);
  }

  // Work that is joined.
  template <typename Work, typename Deliver>
  void run(Priority priority, Work work, Deliver deliver) {
    run(Ending::joined, priority, std::move(work), std::move(deliver));
  }

  // How many threads have not finished their work.
  std::size_t running() const { return m_threads.running(); }
  // How many works have not yet had their result delivered. Zero means the model has nothing
  // of this kind on the way, including work started by a delivery. GUI thread only.
  std::size_t undelivered() const { return m_deliveries.size(); }

  // Gives the calling thread the priority's share of the processors.
  static void lower(Priority priority);

 private:
  // Between the threads and this object: closed (no owner) once this object goes.
  struct Gate {
    std::mutex mutex;
    QObject* receiver = nullptr;      // guarded by mutex
    BackgroundWork* owner = nullptr;  // guarded by mutex; null once closed
  };

  // From a work's thread: queues the delivery of `result` unless the gate is closed.
  static void post(const std::shared_ptr<Gate>& gate, std::uint64_t id,
                   std::shared_ptr<void> result);
  // On the GUI thread: hands `result` to the delivery of work `id`, then forgets it.
  void deliver(std::uint64_t id, void* result);

  std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
  std::uint64_t m_lastId = 0;
  std::map<std::uint64_t, std::function<void(void*)>> m_deliveries;  // per work not delivered
  OwnedThreads m_threads;  // last: stopped, and joined where they write, before the rest goes
};

}  // namespace ardentwick
