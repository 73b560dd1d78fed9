#include "engine/timecode/blocking_io.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/platform/log.h"

namespace ardentwick::BlockingIO::detail {

namespace {

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_wake.notify_all();
    // The workers' destructors join them once they have finished what is queued.
  }

  // False when no thread could be started for the job; the caller then runs it itself.
  bool submit(std::function<void()>& job) {
    std::lock_guard lock(m_mutex);
    // Every queued job has an idle worker that will take it; one more needs a new thread.
    if (m_jobs.size() + 1 > m_idle) {
      try {
        m_workers.emplace_back([this] { work(); });
      } catch (const std::system_error& error) {
        Logger("sync").warning(
            std::string(kQueueLabel) +
            ": no thread could be started, running on the caller's thread: " + error.what());
        return false;
      }
    }
    m_jobs.push_back(std::move(job));
    m_wake.notify_one();
    return true;
  }

 private:
  void work() {
    pthread_setname_np(pthread_self(), "blocking-io");
    std::unique_lock lock(m_mutex);
    while (true) {
      ++m_idle;
      m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      --m_idle;
      if (m_jobs.empty()) return;  // stopping
      std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
  size_t m_idle = 0;                         // workers waiting for a job, guarded by m_mutex
  bool m_stopping = false;                   // guarded by m_mutex
  std::vector<std::jthread> m_workers;       // guarded by m_mutex; joined last
};

// A forked child has none of its parent's threads, though it has a copy of the pool that counts
// them: it starts a pool of its own (its parent's is never used or destroyed there).
Pool* g_forkedPool = nullptr;

Pool& pool() {
  static Pool shared;
  static const bool forksGetTheirOwn =
      ::pthread_atfork(nullptr, nullptr, [] { g_forkedPool = new Pool; }) == 0;
  (void)forksGetTheirOwn;
  return g_forkedPool != nullptr ? *g_forkedPool : shared;
}

}  // namespace

void submit(std::function<void()> job) {
  if (!pool().submit(job)) job();
}

}  // namespace ardentwick::BlockingIO::detail
