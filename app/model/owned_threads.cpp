#include "app/model/owned_threads.h"

#include <algorithm>

namespace ardentwick {

OwnedThreads::~OwnedThreads() {
  std::list<Owned> threads;
  {
    std::lock_guard lock(m_mutex);
    threads.swap(m_threads);
  }
  for (Owned& owned : threads) owned.thread.request_stop();
  // Joined as the list goes, outside the lock.
}

std::size_t OwnedThreads::running() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(std::count_if(
      m_threads.begin(), m_threads.end(), [](const Owned& owned) { return !owned.done->load(); }));
}

void OwnedThreads::joinFinished() {
  std::list<Owned> finished;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), m_threads, it);
      it = next;
    }
  }
  // Joined here, outside the lock; each has already finished its work.
}

}  // namespace ardentwick
