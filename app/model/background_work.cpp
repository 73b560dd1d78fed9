#include "app/model/background_work.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace ardentwick {

namespace {

// Linux gives each thread its own nice value.
constexpr int kUtilityNice = 10;

}  // namespace

BackgroundWork::~BackgroundWork() {
  std::list<Worker> threads;
  {
    std::lock_guard lock(m_mutex);
    threads.swap(m_threads);
  }
  for (Worker& worker : threads) worker.thread.request_stop();
  // The jthreads join as the list goes.
}

std::size_t BackgroundWork::running() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(
      std::count_if(m_threads.begin(), m_threads.end(),
                    [](const Worker& worker) { return !worker.done->load(); }));
}

void BackgroundWork::lower(Priority priority) {
  if (priority != Priority::utility) return;
  // A refusal leaves the thread at the normal priority, which only costs responsiveness.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kUtilityNice);
}

void BackgroundWork::prune() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), m_threads, it);
      it = next;
    }
  }
  // Joined here, outside the lock: each has already finished its work.
}

}  // namespace ardentwick
