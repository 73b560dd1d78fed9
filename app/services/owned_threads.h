#pragma once

#include <atomic>
#include <chrono>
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
// after everything their work uses. A thread started as `abandonable` is not waited for: it is
// left to end by itself, so its work must own everything it uses.
class OwnedThreads {
 public:
  enum class Ending {
    joined,       // waited for: what writes (copies, record saves, folders)
    abandonable,  // left running when the owner goes: what only reads, and may hang on a drive
  };

  OwnedThreads() = default;
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Runs `work(stop)` on a new thread.
  template <typename Work>
  void start(Work work, Ending ending = Ending::joined) {
    joinFinished();
    auto state = std::make_shared<std::atomic<State>>(State::running);
    std::jthread thread([state, work = std::move(work)](std::stop_token stop) mutable {
      {
        // The work, with all it holds, is gone before the thread counts as finished.
        Work running = std::move(work);
        running(stop);
      }
      if (state->exchange(State::finished) == State::abandoned) s_abandoned.fetch_sub(1);
    });
    std::lock_guard lock(m_mutex);
    m_threads.push_back({std::move(thread), std::move(state), ending});
  }

  // How many have not finished their work.
  std::size_t running() const;
  // How many threads abandoned by any owner have not finished yet (tests wait for none).
  static std::size_t abandonedRunning() { return s_abandoned.load(); }
  // At the end of a program, once every owner is gone: waits up to `within` for the abandoned
  // threads to finish; false when one still runs (a read held by a drive that hangs). Such a
  // program must end without destroying its statics (std::_Exit), which the thread may still
  // use when the drive answers.
  static bool settleAbandoned(std::chrono::milliseconds within);

 private:
  enum class State { running, finished, abandoned };
  struct Owned {
    std::jthread thread;
    std::shared_ptr<std::atomic<State>> state;
    Ending ending;
  };

  void joinFinished();

  static inline std::atomic<std::size_t> s_abandoned{0};
  mutable std::mutex m_mutex;
  std::list<Owned> m_threads;  // guarded by m_mutex
};

}  // namespace ardentwick
