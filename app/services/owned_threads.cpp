#include "app/services/owned_threads.h"

#include <algorithm>
#include <thread>

namespace ardentwick {

OwnedThreads::~OwnedThreads() {
  std::list<Owned> threads;
  {
    std::lock_guard lock(m_mutex);
    threads.swap(m_threads);
  }
  for (Owned& owned : threads) {
    owned.thread.request_stop();
    if (owned.ending != Ending::abandonable) continue;
    // Counted before it is marked, so that a thread ending meanwhile never counts below zero.
    s_abandoned.fetch_add(1);
    State expected = State::running;
    if (owned.state->compare_exchange_strong(expected, State::abandoned)) {
      owned.thread.detach();
    } else {
      s_abandoned.fetch_sub(1);  // it has finished: joined below at once
    }
  }
  // The rest are joined as the list goes, outside the lock.
}

bool OwnedThreads::settleAbandoned(std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (s_abandoned.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::size_t OwnedThreads::running() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(
      std::count_if(m_threads.begin(), m_threads.end(),
                    [](const Owned& owned) { return owned.state->load() == State::running; }));
}

void OwnedThreads::joinFinished() {
  std::list<Owned> finished;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      auto next = std::next(it);
      if (it->state->load() == State::finished) finished.splice(finished.end(), m_threads, it);
      it = next;
    }
  }
  // Joined here, outside the lock; each has already finished its work.
}

}  // namespace ardentwick
