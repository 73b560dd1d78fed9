#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace ardentwick {

// The threads one object starts for work that ends by itself. Finished threads are joined as
// new ones start; destroying this object asks the others to stop and joins them, so declare it
// after everything their work uses.
class OwnedThreads {
 public:
  OwnedThreads() = default;
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs `work(stop)` on a new thread.
  template <typename Work>
  void start(Work work) {
    joinFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([done, work = std::move(work)](std::stop_token stop) mutable {
      work(stop);
      done->store(true);
    });
    std::lock_guard lock(m_mutex);
    m_threads.push_back({std::move(thread), std::move(done)});
  }

  // How many have not finished their work.
  std::size_t running() const;

 private:
  struct Owned {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void joinFinished();

  mutable std::mutex m_mutex;
  std::list<Owned> m_threads;  // guarded by m_mutex
};

}  // namespace ardentwick
