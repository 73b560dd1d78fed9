#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/copy/copy_engine.h"
#include "engine/copy/copy_types.h"
#include "engine/offload/queued_card.h"
#include "engine/platform/uuid.h"
#include "engine/sources/card_state.h"

namespace ardentwick {

// Runs card halves through the copy engine, first in, first out, with at most maxConcurrent
// holding a slot at once, and publishes every half's state to its subscribers. A half keeps
// its slot until the caller's finish step has returned; only then is its final state published
// and the next half started.
//
// Thread safety: every public member may be called from any thread. One mutex guards the
// queue's state; the finish step, the engine and file-system work run outside it. Each running
// half has a thread of its own. stopAll and the destructor wait for running halves, so they
// must not be called from inside the finish step.
class OffloadQueue {
 public:
  // What a half's copy gave the finish step: the engine's result, or the card-level failure.
  using Outcome = std::variant<CardCopyResult, CopyFailure>;
  // Called on the half's own thread, never under the queue's lock; the half waits for it.
  using FinishStep = std::function<void(const QueuedCard&, const Outcome&)>;
  // The latest state of every half ever accepted.
  using Snapshot = std::map<Uuid, CardState>;

  static constexpr const char* kStopped = "Stopped";

 private:
  struct Channel;

 public:
  // One subscriber's stream of snapshots: the present map first, then one after every change,
  // in order, each kept until read. Dropping the stream ends the subscription.
  class StateStream {
   public:
    StateStream(StateStream&&) noexcept = default;
    StateStream& operator=(StateStream&&) noexcept = default;
    StateStream(const StateStream&) = delete;
    StateStream& operator=(const StateStream&) = delete;
    ~StateStream() = default;

    // Blocks for the next snapshot; nothing once stop is requested, or when the queue is gone
    // and every snapshot has been read. With stop requested already, the snapshot waiting, if
    // any, without blocking.
    std::optional<Snapshot> next(std::stop_token stop = {});

   private:
    friend class OffloadQueue;
    explicit StateStream(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}
    std::shared_ptr<Channel> m_channel;
  };

  // maxConcurrent must be at least 1; a smaller value stops the program.
  OffloadQueue(CopyEngine engine, int maxConcurrent, FinishStep onFinished);
  // Stops the queue as stopAll does, waits for every thread it started, then ends every
  // state stream.
  ~OffloadQueue();
  OffloadQueue(const OffloadQueue&) = delete;
  OffloadQueue& operator=(const OffloadQueue&) = delete;

  // Ignored after stopAll and for an id the queue already knows, in whatever state.
  void enqueue(QueuedCard card);

  // Queues a failed half again: into the card folders it made itself (resuming), or, when one
  // of its planned card folders now holds something it did not make, into the next free card
  // folder (avoiding every other half's folders and `reserved`). A given source root replaces
  // the job's. Nothing when the half is not failed, unknown, or the queue was stopped. Throws
  // what OffloadPlanner::replan throws, changing nothing.
  std::optional<QueuedCard> retry(const Uuid& id,
                                  const std::optional<std::filesystem::path>& sourceRoot,
                                  const std::set<std::filesystem::path>& reserved);

  // A new subscription; its first snapshot is the present map.
  StateStream states();

  // Stops for good: waiting halves fail with "Stopped" first, then running ones are cancelled
  // and awaited. Returns once every running half has published its final state.
  void stopAll();

  // True while any half is queued, copying or verifying.
  bool isBusy() const;

  // The short failure text of a half: the copy failures' own texts, else the error's text.
  static std::string message(const std::exception& error);
  // "1 file didn't verify", "3 files didn't verify".
  static std::string unverifiedMessage(std::size_t count);
  // The state a progress report shows: verifying or copying, with the fraction bounded to 1
  // and 0 when the total is not positive.
  static CardState stateFor(const CopyProgress& progress);

 private:
  struct Channel {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<Snapshot> snapshots;  // guarded by mutex
    bool closed = false;             // guarded by mutex
  };

  // Runs on the half's own thread.
  void execute(const QueuedCard& card, std::stop_token stop);
  // Releases the half's slot, publishes its final state and starts the next halves.
  void finish(const Uuid& id, CardState state);
  void clearMarkers(const QueuedCard& card, const Outcome* outcome) const;

  // The following need m_mutex held.
  void pump();
  void set(const Uuid& id, CardState state);

  const CopyEngine m_engine;
  const int m_maxConcurrent;
  const FinishStep m_onFinished;

  mutable std::mutex m_mutex;
  std::condition_variable m_taskEnded;  // a half left m_tasks
  // Guarded by m_mutex:
  std::map<Uuid, QueuedCard> m_cards;  // every half ever accepted, in its latest form
  Snapshot m_current;                  // the latest state of every accepted half
  std::deque<Uuid> m_pending;          // waiting for a slot, oldest first
  int m_running = 0;                   // started and not yet given their final state
  // Standardized paths of the card folders each half made, or owned through its job.
  std::map<Uuid, std::set<std::string>> m_owned;
  std::map<Uuid, std::uint64_t> m_retries;  // tells a retry that the half changed meanwhile
  std::map<Uuid, std::jthread> m_tasks;     // the thread of each running half
  std::vector<std::jthread> m_ended;        // threads past their final state, not yet joined
  bool m_stopped = false;
  std::map<std::uint64_t, std::weak_ptr<Channel>> m_subscribers;
  std::uint64_t m_nextSubscriber = 0;
};

}  // namespace ardentwick
