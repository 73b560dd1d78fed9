#include "engine/offload/offload_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/offload/offload_planner.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/files.h"
#include "engine/platform/log.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/project/project_roots.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
  static const Logger instance("offload-queue");
  return instance;
}

// Keeps only the newest progress report that was not taken yet, so the engine never waits
// for the queue and the queue never shows stale progress.
class ProgressMailbox {
 public:
  void put(const CopyProgress& progress) {
    {
      std::lock_guard lock(m_mutex);
      m_slot = progress;
    }
    m_ready.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_ready.notify_one();
  }

  // Nothing once closed and empty.
  std::optional<CopyProgress> take() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_slot.has_value() || m_closed; });
    std::optional<CopyProgress> progress = std::move(m_slot);
    m_slot.reset();
    return progress;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::optional<CopyProgress> m_slot;  // guarded by m_mutex
  bool m_closed = false;               // guarded by m_mutex
};

// The card folders the engine made during one run, filled from the engine's thread.
class MadeFolders {
 public:
  void insert(std::string path) {
    std::lock_guard lock(m_mutex);
    m_paths.insert(std::move(path));
  }

  std::set<std::string> paths() const {
    std::lock_guard lock(m_mutex);
    return m_paths;
  }

 private:
  mutable std::mutex m_mutex;
  std::set<std::string> m_paths;  // guarded by m_mutex
};

// The first destination whose drive is gone: its captured-media folder (three above the card
// folder) is no folder any more, or its project root no longer holds the project's record (a
// mount folder a pulled drive left behind on the system disk).
std::optional<fs::path> unmountedDestination(const std::vector<fs::path>& destinations) {
  for (const fs::path& destination : destinations) {
    fs::path captured = paths::standardize(destination).parent_path().parent_path().parent_path();
    if (!files::isFolderFollowing(captured) ||
        !ProjectRoots::holdsProject(Layout::projectRoot(destination))) {
      return destination;
    }
  }
  return std::nullopt;
}

// Source bytes times drives; a sum too large to count shows as the largest number.
std::int64_t bytesTotal(const CopyJob& job) {
  std::int64_t sum = 0;
  for (const SourceFile& file : job.files) {
    if (__builtin_add_overflow(sum, file.size, &sum))
      return std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t total = 0;
  if (__builtin_mul_overflow(sum, static_cast<std::int64_t>(job.destinations.size()), &total)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return total;
}

bool isFinal(const CardState& state) {
  return std::holds_alternative<CardState::Failed>(state.value) ||
         std::holds_alternative<CardState::Verified>(state.value);
}

}  // namespace

std::optional<OffloadQueue::Snapshot> OffloadQueue::StateStream::next(std::stop_token stop) {
  std::unique_lock lock(m_channel->mutex);
  m_channel->ready.wait(lock, stop,
                        [&] { return !m_channel->snapshots.empty() || m_channel->closed; });
  if (m_channel->snapshots.empty()) return std::nullopt;
  Snapshot snapshot = std::move(m_channel->snapshots.front());
  m_channel->snapshots.pop_front();
  return snapshot;
}

OffloadQueue::OffloadQueue(CopyEngine engine, int maxConcurrent, FinishStep onFinished)
    : m_engine(std::move(engine)),
      m_maxConcurrent(maxConcurrent),
      m_onFinished(std::move(onFinished)) {
  if (maxConcurrent < 1) {
    logger().error("An offload queue needs at least one slot");
    std::abort();
  }
}

OffloadQueue::~OffloadQueue() {
  stopAll();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(m_mutex);
    threads = std::move(m_ended);
    m_ended.clear();
    for (auto& [id, thread] : m_tasks) threads.push_back(std::move(thread));
    m_tasks.clear();
  }
  threads.clear();  // joins

  std::lock_guard lock(m_mutex);
  for (auto& [key, weak] : m_subscribers) {
    if (std::shared_ptr<Channel> channel = weak.lock()) {
      {
        std::lock_guard channelLock(channel->mutex);
        channel->closed = true;
      }
      channel->ready.notify_all();
    }
  }
}

void OffloadQueue::enqueue(QueuedCard card) {
  std::lock_guard lock(m_mutex);
  if (m_stopped || m_cards.count(card.id) > 0) return;
  const Uuid id = card.id;
  m_cards.emplace(id, std::move(card));
  m_pending.push_back(id);
  set(id, CardState::queued());
  pump();
}

void OffloadQueue::pump() {
  while (m_running < m_maxConcurrent && !m_pending.empty()) {
    const Uuid id = m_pending.front();
    m_pending.pop_front();
    auto found = m_cards.find(id);
    if (found == m_cards.end()) continue;
    ++m_running;
    set(id, CardState::copying(0, 0, 0, bytesTotal(found->second.job)));
    try {
      m_tasks.emplace(id, std::jthread([this, card = found->second](std::stop_token stop) {
                        execute(card, stop);
                      }));
    } catch (const std::system_error& error) {
      // No thread to run it: the half ends here and keeps no slot.
      logger().error("Could not start copying " + id.text() + ": " + error.what());
      --m_running;
      set(id, CardState::failed(error.what()));
    }
  }
}

void OffloadQueue::set(const Uuid& id, CardState state) {
  m_current[id] = std::move(state);
  for (auto subscriber = m_subscribers.begin(); subscriber != m_subscribers.end();) {
    std::shared_ptr<Channel> channel = subscriber->second.lock();
    if (!channel) {
      subscriber = m_subscribers.erase(subscriber);
      continue;
    }
    {
      std::lock_guard channelLock(channel->mutex);
      channel->snapshots.push_back(m_current);
    }
    channel->ready.notify_all();
    ++subscriber;
  }
}

void OffloadQueue::execute(const QueuedCard& card, std::stop_token stop) {
  const Uuid id = card.id;
  {
    // Folders a resumed job was given are this half's own from its first run, so a retry
    // goes back into them instead of taking a new card folder.
    std::lock_guard lock(m_mutex);
    m_owned[id].insert(card.job.ownFolders.begin(), card.job.ownFolders.end());
  }

  std::optional<Outcome> outcome;
  CardState finalState;
  if (std::optional<fs::path> gone = unmountedDestination(card.job.destinations)) {
    CopyFailure failure = CopyFailure::destinationDisconnected(*gone);
    finalState = CardState::failed(message(failure));
    outcome = std::move(failure);
  } else {
    if (card.job.resume) {
      // What a killed run left in the card's own folders belongs to no run now; and each of
      // them gets its marker, which a run killed before writing it could not leave.
      for (const fs::path& folder : card.job.destinations) {
        if (card.job.ownFolders.count(paths::standardize(folder).string()) == 0) continue;
        UnfinishedCards::sweep(folder, card.plan.kind);
        if (card.resumeKey) UnfinishedCards::mark(folder, *card.resumeKey, card.plan);
      }
    }
    auto mailbox = std::make_shared<ProgressMailbox>();
    std::jthread consumer([this, id, mailbox] {
      while (std::optional<CopyProgress> progress = mailbox->take()) {
        std::lock_guard lock(m_mutex);
        set(id, stateFor(*progress));
      }
    });
    auto made = std::make_shared<MadeFolders>();
    try {
      CardCopyResult result = m_engine.run(
          card.job, stop, [mailbox](const CopyProgress& progress) { mailbox->put(progress); },
          [made, resumeKey = card.resumeKey, plan = card.plan](const fs::path& folder) {
            made->insert(paths::standardize(folder).string());
            if (resumeKey) UnfinishedCards::mark(folder, *resumeKey, plan);
          });
      std::size_t failed = result.failedFiles().size();
      finalState =
          failed == 0 ? CardState::verified() : CardState::failed(unverifiedMessage(failed));
      outcome = std::move(result);
    } catch (const CopyFailure& failure) {
      finalState = CardState::failed(message(failure));
      outcome = failure;
    } catch (const std::exception& error) {
      // Cancellation among them: no finish step.
      finalState = CardState::failed(message(error));
    }
    // Every progress state is published before anything else.
    mailbox->close();
    consumer.join();
    std::set<std::string> folders = made->paths();
    std::lock_guard lock(m_mutex);
    m_owned[id].insert(folders.begin(), folders.end());
  }

  if (outcome && m_onFinished) {
    try {
      m_onFinished(card, *outcome);
    } catch (const std::exception& error) {
      logger().error("The finish step of " + id.text() + " failed: " + error.what());
    }
  }
  clearMarkers(card, outcome ? &*outcome : nullptr);
  finish(id, std::move(finalState));
}

void OffloadQueue::finish(const Uuid& id, CardState state) {
  std::vector<std::jthread> earlier;
  {
    std::lock_guard lock(m_mutex);
    // A thread cannot join itself: it is parked for the next half (or the destructor) to
    // join, and joins those that ended before it. Each is taken under the lock by one
    // joiner only, and only ever by a later one, so no two threads wait for each other.
    earlier = std::move(m_ended);
    m_ended.clear();
    if (auto task = m_tasks.find(id); task != m_tasks.end()) {
      m_ended.push_back(std::move(task->second));
      m_tasks.erase(task);
    }
    --m_running;
    set(id, std::move(state));
    pump();
  }
  m_taskEnded.notify_all();
  earlier.clear();  // joins
}

void OffloadQueue::clearMarkers(const QueuedCard& card, const Outcome* outcome) const {
  if (!card.resumeKey) return;
  bool terminal = false;
  if (outcome != nullptr) {
    if (const CopyFailure* failure = std::get_if<CopyFailure>(outcome)) {
      switch (failure->kind()) {
        case CopyFailure::Kind::destinationExists:
        case CopyFailure::Kind::noDestinations:
          terminal = true;
          break;
        case CopyFailure::Kind::destinationDisconnected:
        case CopyFailure::Kind::sourceDisconnected:
          terminal = false;
          break;
      }
    } else {
      terminal = true;
    }
  }
  for (const fs::path& folder : card.plan.destinations) {
    // An interrupted card keeps the markers of the folders that hold its copies.
    if (!terminal && files::existsNoFollow(folder)) continue;
    UnfinishedCards::clear(folder, *card.resumeKey, card.plan.kind);
  }
}

std::optional<QueuedCard> OffloadQueue::retry(const Uuid& id,
                                              const std::optional<fs::path>& sourceRoot,
                                              const std::set<fs::path>& reserved) {
  QueuedCard card;
  std::set<std::string> own;
  std::set<fs::path> taken = reserved;
  std::uint64_t retries = 0;
  {
    std::lock_guard lock(m_mutex);
    auto state = m_current.find(id);
    auto found = m_cards.find(id);
    if (m_stopped || state == m_current.end() ||
        !std::holds_alternative<CardState::Failed>(state->second.value) || found == m_cards.end()) {
      return std::nullopt;
    }
    card = found->second;
    if (auto owned = m_owned.find(id); owned != m_owned.end()) own = owned->second;
    retries = m_retries[id];
    for (const auto& [otherId, other] : m_cards) {
      if (otherId == id) continue;
      taken.insert(other.plan.destinations.begin(), other.plan.destinations.end());
    }
  }

  // The file system is read outside the lock, so a slow drive holds up no other half.
  bool foreign = std::any_of(
      card.plan.destinations.begin(), card.plan.destinations.end(), [&](const fs::path& folder) {
        return files::existsNoFollow(folder) && own.count(paths::standardize(folder).string()) == 0;
      });
  if (foreign) {
    CardPlan plan = OffloadPlanner::replan(card.plan, taken);
    CopyJob job(card.job.sourceRoot, card.job.files, plan.destinations, card.job.existingCopies,
                /*resume=*/false);
    job.sourceIdentity = card.job.sourceIdentity;
    card.plan = std::move(plan);
    card.job = std::move(job);
  } else {
    card.job.resume = true;
    card.job.ownFolders = own;
  }
  if (sourceRoot) card.job.sourceRoot = *sourceRoot;
  card.job.sourceIdentity = SourceIdentity::of(card.job.sourceRoot);

  std::lock_guard lock(m_mutex);
  auto state = m_current.find(id);
  if (m_stopped || state == m_current.end() ||
      !std::holds_alternative<CardState::Failed>(state->second.value) || m_retries[id] != retries) {
    return std::nullopt;
  }
  ++m_retries[id];
  m_cards[id] = card;
  if (foreign) m_owned[id].clear();
  m_pending.push_back(id);
  set(id, CardState::queued());
  pump();
  return card;
}

OffloadQueue::StateStream OffloadQueue::states() {
  auto channel = std::make_shared<Channel>();
  std::lock_guard lock(m_mutex);
  channel->snapshots.push_back(m_current);
  m_subscribers.emplace(m_nextSubscriber++, channel);
  return StateStream(std::move(channel));
}

void OffloadQueue::stopAll() {
  std::vector<std::pair<Uuid, std::stop_source>> running;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    for (const Uuid& id : m_pending) set(id, CardState::failed(kStopped));
    m_pending.clear();
    for (auto& [id, thread] : m_tasks) running.emplace_back(id, thread.get_stop_source());
  }
  // The engine's stop callbacks run inside request_stop: never under the lock.
  for (auto& [id, source] : running) source.request_stop();
  std::unique_lock lock(m_mutex);
  for (const auto& [id, source] : running) {
    m_taskEnded.wait(lock, [&, &id = id] { return m_tasks.count(id) == 0; });
  }
}

bool OffloadQueue::isBusy() const {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_current.begin(), m_current.end(),
                     [](const auto& entry) { return !isFinal(entry.second); });
}

std::string OffloadQueue::message(const std::exception& error) {
  // A whole-card failure's text is the card's short failure message ("Drive disconnected", …).
  return error.what();
}

std::string OffloadQueue::unverifiedMessage(std::size_t count) {
  if (count == 1) return "1 file didn't verify";
  return std::to_string(count) + " files didn't verify";
}

CardState OffloadQueue::stateFor(const CopyProgress& progress) {
  double fraction = 0;
  if (progress.bytesTotal > 0) {
    fraction = std::min(
        static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytesTotal), 1.0);
  }
  if (progress.phase == CopyPhase::verifying) return CardState::verifying(fraction);
  return CardState::copying(fraction, progress.bytesPerSecond, progress.bytesDone,
                            progress.bytesTotal);
}

}  // namespace ardentwick
