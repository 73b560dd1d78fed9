/*
 * Runs the offload queue with real copies in a temporary tree and checks the states it publishes,
 * the order in which halves start and stop, and what a retry changes. A queue test plans halves
 * with half(), hands them to the queue from makeQueue() and reads snapshots from a states() stream
 * until the awaited state appears. Gates hold the engine before a source read, or the queue inside
 * a finish step, so a test knows what is running while it looks. Waits share the token of a hang
 * guard, so a state that never comes ends as a failure. The last two tests need no running queue
 * and check texts and the conversion of progress.
 */
#include "engine/offload/offload_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/offload/unfinished_cards.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/project/project_store.h"
#include "engine/sources/source_scanner.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Snapshot = OffloadQueue::Snapshot;

// The snapshot waiting in the stream, if any, without waiting for one.
std::optional<Snapshot> waiting(OffloadQueue::StateStream& stream) {
  // The token is stopped before the call, so next() can't block: it hands over a snapshot that is
  // already there, or nothing. The checks below that nothing was published rest on this.
  std::stop_source stopped;
  stopped.request_stop();
  return stream.next(stopped.get_token());
}

// Also false for an id that isn't in the snapshot, so a negated result means "started" only once
// the id is known to be present.
bool isQueued(const Snapshot& snapshot, const Uuid& id) {
  auto found = snapshot.find(id);
  return found != snapshot.end() && found->second == CardState::queued();
}

// Any failure text counts as final. An absent id doesn't, so a wait for several ids can't end
// before all of them were enqueued.
bool isFinal(const Snapshot& snapshot, const Uuid& id) {
  auto found = snapshot.find(id);
  return found != snapshot.end() &&
         (std::holds_alternative<CardState::Failed>(found->second.value) ||
          found->second == CardState::verified());
}

std::string stateText(const Snapshot& snapshot, const Uuid& id) {
  auto found = snapshot.find(id);
  return found == snapshot.end() ? "absent" : describe(found->second);
}

// Fails a stuck test instead of letting it hang: every wait below ends when the guard expires.
class HangGuard {
 public:
  // The predicate is never true, so the wait ends after 120 seconds or when the jthread's
  // destructor asks it to stop. Only the first case marks the guard as expired; a test that ends
  // normally isn't held up for the rest of the time.
  HangGuard()
      : m_thread([this](std::stop_token done) {
          std::mutex mutex;
          // The plain condition_variable has no wait that takes a stop token, hence the _any type.
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          wake.wait_for(lock, done, std::chrono::seconds(120), [] { return false; });
          if (!done.stop_requested()) m_expired.request_stop();
        }) {}

  std::stop_token token() const { return m_expired.get_token(); }

 private:
  // Declared before the thread, so it exists when the thread starts and is destroyed only after
  // the thread was joined.
  std::stop_source m_expired;
  std::jthread m_thread;
};

// Named things a test holds back and releases: finish steps by half, source reads by file.
class Gates {
 public:
  explicit Gates(std::stop_token guard) : m_guard(std::move(guard)) {}

  // Has to be called before the code under test reaches the name, because a thread that already
  // went through isn't called back. No notification is needed, as a new hold can't end a wait.
  void hold(const std::string& name) {
    std::lock_guard lock(m_mutex);
    m_held.insert(name);
  }
  // The lock is given up before the notification so a woken thread can take it at once. Releasing
  // a name that isn't held changes nothing.
  void release(const std::string& name) {
    {
      std::lock_guard lock(m_mutex);
      m_held.erase(name);
    }
    m_changed.notify_all();
  }
  void releaseAll() {
    {
      std::lock_guard lock(m_mutex);
      m_held.clear();
    }
    m_changed.notify_all();
  }

  // Called by the code under test: notes the arrival, then waits while the name is held.
  void pass(const std::string& name) {
    std::unique_lock lock(m_mutex);
    // Noted before the wait, so waitArrived() can see a thread that is being held right here.
    m_arrived.push_back(name);
    // Arrivals and releases share one condition variable, so all waiters are woken and each checks
    // its own condition again.
    m_changed.notify_all();
    // An expired guard ends this wait too, even while the name is still held, so the queue's
    // threads don't stay stuck after a failed test.
    m_changed.wait(lock, m_guard, [&] { return m_held.count(name) == 0; });
  }

  // Waits until every name has arrived; false when the guard expired.
  bool waitArrived(const std::vector<std::string>& names) {
    std::unique_lock lock(m_mutex);
    // Arrivals are not removed again, so a name that came and went before this call still counts.
    return m_changed.wait(lock, m_guard, [&] {
      return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::find(m_arrived.begin(), m_arrived.end(), name) != m_arrived.end();
      });
    });
  }

  std::vector<std::string> arrived() const {
    std::lock_guard lock(m_mutex);
    return m_arrived;
  }

 private:
  std::stop_token m_guard;
  mutable std::mutex m_mutex;
  std::condition_variable_any m_changed;
  std::set<std::string> m_held;
  std::vector<std::string> m_arrived;
};

// Two project drives in a temporary tree with their captured-media folders, cards beside them,
// and a queue over the real copy engine whose finish steps and source reads can be held.
class OffloadQueueTest : public ::testing::Test {
 protected:
  struct Finished {
    QueuedCard card;
    OffloadQueue::Outcome outcome;
  };

  void SetUp() override {
    makeDrive(1);
    makeDrive(2);
  }

  // A test that ended early on an assertion may leave gates held. They are opened first so that no
  // callback is still waiting when the queue is destroyed.
  void TearDown() override {
    m_reads.releaseAll();
    m_finishSteps.releaseAll();
    m_queue.reset();
  }

  fs::path root(int drive) const { return m_tree.at("Drive" + std::to_string(drive) + "/Project"); }

  // A project folder on a drive: its captured-media folders and its record.
  void makeDrive(int drive) {
    // Two retry tests call this a second time to bring back a drive whose captured-media folder
    // they removed.
    for (MediaKind kind : MediaKinds::kAllCases) {
      m_tree.makeFolder(Layout::capturedRoot(root(drive), kind));
    }
    ProjectStore::save(ProjectState("Project", {}, {}, BackupScope::wholeProject), {root(drive)});
  }

  fs::path capturedFolder(int drive) const {
    return Layout::capturedRoot(root(drive), MediaKind::video);
  }

  // Mirrors the place half() plans into, so a test can name any card folder on any drive,
  // including ones that must not exist.
  fs::path cardFolder(int drive, int card) const {
    return capturedFolder(drive) / "Day01_2024-05-01" / "A-Cam" / Layout::cardFolderName(card);
  }

  // This is both the path within the card and the name the read gate sees: fileName("card1", 2) is
  // CLIP/card1_2.MOV.
  static std::string fileName(const std::string& source, int index) {
    return "CLIP/" + source + "_" + std::to_string(index) + ".MOV";
  }

  // A half of `files` small files from the card `source`, planned into Card<card> on `drives`.
  QueuedCard half(const std::string& source, int card, const std::vector<int>& drives = {1, 2},
                  int files = 1) {
    // File 1 gets 4000 bytes and file 2 gets 5000, so the expected byte totals can be worked out
    // by hand.
    for (int index = 1; index <= files; ++index) {
      m_tree.writeFileOfSize("Sources/" + source + "/" + fileName(source, index),
                             3000 + 1000 * static_cast<std::uint64_t>(index),
                             static_cast<std::uint64_t>(index) + source.size());
    }
    fs::path sourceRoot = m_tree.at("Sources/" + source);
    std::vector<fs::path> destinations;
    for (int drive : drives) destinations.push_back(cardFolder(drive, card));
    CardPlan plan({1, "2024-05-01"}, "A-Cam", Layout::cardFolderName(card), destinations,
                  MediaKind::video);
    // The scan has to follow the writing above, because the job's file list is what gets copied
    // and what expectCopied() goes through. Plan and job receive the same destinations, and a test
    // that changes one must keep the other in step.
    CopyJob job(sourceRoot, SourceScanner::scan(sourceRoot), destinations);
    return QueuedCard(Uuid::random(), source, CardType::sony, std::move(plan), std::move(job));
  }

  // The returned reference is good until m_queue is reset or this is called again, since both end
  // the queue it refers to.
  OffloadQueue& makeQueue(int maxConcurrent) {
    CopyEngine::Configuration configuration;
    configuration.bufferSize = 16384;
    // Runs before a source file is read, so holding a file's relative path stops the copy with the
    // earlier files done.
    configuration.beforeSourceRead = [this](const std::string& relativePath) {
      m_reads.pass(relativePath);
    };
    m_queue.emplace(CopyEngine(configuration), maxConcurrent,
                    [this](const QueuedCard& card, const OffloadQueue::Outcome& outcome) {
                      {
                        // The outcome is stored before the gate, so it is there once waitArrived()
                        // reports the half. The lock ends before the gate as well; kept any
                        // longer, a held finish step would block finished() and the other halves'
                        // callbacks.
                        std::lock_guard lock(m_mutex);
                        m_finished.push_back({card, outcome});
                      }
                      m_finishSteps.pass(card.sourceName);
                    });
    return *m_queue;
  }

  // Returns a copy, so a test can go through it while the queue may still be adding entries.
  std::vector<Finished> finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
  }

  // Reads snapshots until one satisfies `done`; each read one is appended to `seen`.
  std::optional<Snapshot> readUntil(OffloadQueue::StateStream& stream,
                                    const std::function<bool(const Snapshot&)>& done,
                                    std::vector<Snapshot>* seen = nullptr) {
    // The snapshot that satisfies the condition is taken from the stream and is the last one added
    // to seen, so the next read starts with the one after it.
    while (std::optional<Snapshot> snapshot = stream.next(m_guard.token())) {
      if (seen != nullptr) seen->push_back(*snapshot);
      if (done(*snapshot)) return snapshot;
    }
    ADD_FAILURE() << "no snapshot satisfied the test before the hang guard expired";
    return std::nullopt;
  }

  std::optional<Snapshot> readUntilAllFinal(OffloadQueue::StateStream& stream,
                                            const std::vector<Uuid>& ids,
                                            std::vector<Snapshot>* seen = nullptr) {
    return readUntil(
        stream,
        [&](const Snapshot& snapshot) {
          return std::all_of(ids.begin(), ids.end(),
                             [&](const Uuid& id) { return isFinal(snapshot, id); });
        },
        seen);
  }

  // Takes what is pending at the moment of the call. Anything published later stays in the stream
  // for the next read.
  static std::vector<Snapshot> drain(OffloadQueue::StateStream& stream) {
    std::vector<Snapshot> snapshots;
    while (std::optional<Snapshot> snapshot = waiting(stream)) snapshots.push_back(*snapshot);
    return snapshots;
  }

  // Counts the card once. Progress totals cover every destination, so the tests multiply this by
  // the number of drives.
  static std::int64_t sourceBytes(const QueuedCard& card) {
    std::int64_t bytes = 0;
    for (const SourceFile& file : card.job.files) bytes += file.size;
    return bytes;
  }

  // A file missing on either side gives false before any content is read.
  static bool sameContent(const fs::path& left, const fs::path& right) {
    return fs::is_regular_file(left) && fs::is_regular_file(right) &&
           files::readFile(left) == files::readFile(right);
  }

  // Every file of the half is on every destination with the source's bytes.
  static void expectCopied(const QueuedCard& card) {
    for (const fs::path& destination : card.plan.destinations) {
      for (const SourceFile& file : card.job.files) {
        EXPECT_TRUE(
            sameContent(card.job.sourceRoot / file.relativePath, destination / file.relativePath))
            << destination / file.relativePath;
      }
    }
  }

  TempTree m_tree;
  // Must stay above the gates, which take their token from it when they are constructed.
  HangGuard m_guard;
  Gates m_reads{m_guard.token()};
  Gates m_finishSteps{m_guard.token()};
  mutable std::mutex m_mutex;
  std::vector<Finished> m_finished;  // guarded by m_mutex
  // Declared last and therefore destroyed first, while the gates, the mutex and the list its
  // callbacks use still exist.
  std::optional<OffloadQueue> m_queue;
};

TEST_F(OffloadQueueTest, LimitOfTwo_TheThirdStartsOnlyAfterTheFirstFinishStepReturned) {
  OffloadQueue& queue = makeQueue(2);
  OffloadQueue::StateStream stream = queue.states();
  std::vector<QueuedCard> halves;
  for (int index = 1; index <= 5; ++index) {
    halves.push_back(half("card" + std::to_string(index), index));
  }
  // A half keeps its slot until its finish step returns, so holding these two keeps the third
  // waiting although both copies are done.
  m_finishSteps.hold("card1");
  m_finishSteps.hold("card2");
  for (const QueuedCard& card : halves) queue.enqueue(card);
  ASSERT_TRUE(m_finishSteps.waitArrived({"card1", "card2"}));
  EXPECT_TRUE(queue.isBusy());

  // Every progress state is published before the finish step, so these are all there is.
  std::vector<Snapshot> before = drain(stream);
  // The eight are the empty map on subscribing, five added halves and two starts; progress states
  // come on top.
  ASSERT_GE(before.size(), 8u);
  EXPECT_TRUE(before.front().empty());
  // Each of these halves has one file of 4000 bytes, so over two drives the expected total is
  // 8000.
  for (std::size_t index : {0u, 1u}) {
    const Uuid& id = halves[index].id;
    // The count check is needed because isQueued() is false for an absent id too, and the first
    // snapshots don't have this half yet.
    auto started = std::find_if(before.begin(), before.end(), [&](const Snapshot& snapshot) {
      return snapshot.count(id) != 0 && !isQueued(snapshot, id);
    });
    ASSERT_NE(started, before.end());
    // Bytes total counts every destination, before the engine reports anything.
    EXPECT_EQ(started->at(id), CardState::copying(0, 0, 0, sourceBytes(halves[index]) * 2));
    // The copy is complete, yet the state may not be final: verified is published only after the
    // finish step returned.
    EXPECT_FALSE(isFinal(before.back(), id)) << stateText(before.back(), id);
  }
  for (const Snapshot& snapshot : before) {
    for (std::size_t index = 2; index < 5; ++index) {
      if (snapshot.count(halves[index].id) != 0) {
        EXPECT_TRUE(isQueued(snapshot, halves[index].id));
      }
    }
  }
  // Without all five present, the loop above could have passed simply because the waiting halves
  // were missing.
  ASSERT_EQ(before.back().size(), 5u);

  m_finishSteps.release("card1");
  std::optional<Snapshot> thirdStarted = readUntil(
      stream, [&](const Snapshot& snapshot) { return !isQueued(snapshot, halves[2].id); });
  ASSERT_TRUE(thirdStarted);
  // The snapshot that starts the third half must already show the first as verified, so a slot is
  // not handed on before its final state is out.
  EXPECT_EQ(thirdStarted->at(halves[0].id), CardState::verified());
  EXPECT_FALSE(isFinal(*thirdStarted, halves[1].id));
  EXPECT_TRUE(isQueued(*thirdStarted, halves[3].id));
  EXPECT_EQ(thirdStarted->at(halves[2].id),
            CardState::copying(0, 0, 0, sourceBytes(halves[2]) * 2));

  m_finishSteps.release("card2");
  std::vector<Uuid> ids;
  for (const QueuedCard& card : halves) ids.push_back(card.id);
  // Begins with the snapshot that was already read, in which the third half has started and the
  // fourth still waits. That gives the third index 0 in the comparison below.
  std::vector<Snapshot> seen = {*thirdStarted};
  std::optional<Snapshot> last = readUntilAllFinal(stream, ids, &seen);
  ASSERT_TRUE(last);
  for (const QueuedCard& card : halves) {
    EXPECT_EQ(last->at(card.id), CardState::verified()) << card.sourceName;
    expectCopied(card);
  }
  EXPECT_FALSE(queue.isBusy());

  // First in, first out: the waiting halves took their slots in queue order.
  auto startedAt = [&](const QueuedCard& card) {
    return std::find_if(seen.begin(), seen.end(),
                        [&](const Snapshot& snapshot) { return !isQueued(snapshot, card.id); }) -
           seen.begin();
  };
  // Strictly less, so two waiting halves may not leave the queue in the same snapshot.
  EXPECT_LT(startedAt(halves[2]), startedAt(halves[3]));
  EXPECT_LT(startedAt(halves[3]), startedAt(halves[4]));

  std::vector<Finished> steps = finished();
  ASSERT_EQ(steps.size(), 5u);
  for (const Finished& step : steps) {
    ASSERT_TRUE(std::holds_alternative<CardCopyResult>(step.outcome));
    EXPECT_TRUE(std::get<CardCopyResult>(step.outcome).verified());
  }
}

TEST_F(OffloadQueueTest, SubscribersSeeEverySnapshotInTheSameOrder) {
  OffloadQueue& queue = makeQueue(2);
  std::vector<QueuedCard> halves = {half("a", 1), half("b", 2), half("c", 3)};
  // Only a and b are held. The third half runs straight through once a slot is free, which gives
  // the streams a whole run to record.
  m_finishSteps.hold("a");
  m_finishSteps.hold("b");
  for (const QueuedCard& card : halves) queue.enqueue(card);
  ASSERT_TRUE(m_finishSteps.waitArrived({"a", "b"}));

  // Nothing changes while both running halves wait in their finish steps.
  OffloadQueue::StateStream first = queue.states();
  OffloadQueue::StateStream second = queue.states();
  // A subscriber that goes away must not disturb the two that stay.
  std::optional<OffloadQueue::StateStream> dropped = queue.states();
  dropped.reset();
  std::vector<Snapshot> seenFirst;
  std::vector<Snapshot> seenSecond;
  // The condition accepts anything, so this reads exactly one snapshot: the present map that a new
  // stream begins with.
  ASSERT_TRUE(readUntil(
      first, [](const Snapshot&) { return true; }, &seenFirst));
  ASSERT_EQ(seenFirst.front().size(), 3u);
  EXPECT_TRUE(isQueued(seenFirst.front(), halves[2].id));

  m_finishSteps.release("a");
  m_finishSteps.release("b");
  std::vector<Uuid> ids = {halves[0].id, halves[1].id, halves[2].id};
  ASSERT_TRUE(readUntilAllFinal(first, ids, &seenFirst));
  ASSERT_TRUE(readUntilAllFinal(second, ids, &seenSecond));
  // Equal lists mean the same snapshots in the same number and order, so neither stream may skip
  // or merge a step that the other one shows.
  EXPECT_EQ(seenFirst, seenSecond);
  // a and b end, c is started, copies and ends: at least five changes after subscribing.
  EXPECT_GE(seenFirst.size(), 6u);
  EXPECT_TRUE(drain(first).empty());

  // A late subscriber gets the whole present map, finished halves included.
  OffloadQueue::StateStream late = queue.states();
  std::optional<Snapshot> present = waiting(late);
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, seenFirst.back());
  EXPECT_FALSE(waiting(late));
}

TEST_F(OffloadQueueTest, StopAllStopsWaitingHalvesFirstThenCancelsAndAwaitsRunningOnes) {
  OffloadQueue& queue = makeQueue(2);
  OffloadQueue::StateStream stream = queue.states();
  std::vector<QueuedCard> halves;
  for (int index = 1; index <= 5; ++index) {
    QueuedCard card = half("card" + std::to_string(index), index, {1, 2}, 2);
    // The key comes from the card's file list. It ties the markers in the card folders to this
    // card, and resume() further down finds the folders by it.
    card.resumeKey = UnfinishedCards::fingerprint(card.job.files);
    halves.push_back(card);
  }
  // The running halves stop before their second file, with the first one in place.
  m_reads.hold(fileName("card1", 2));
  m_reads.hold(fileName("card2", 2));
  for (const QueuedCard& card : halves) queue.enqueue(card);
  ASSERT_TRUE(m_reads.waitArrived({fileName("card1", 2), fileName("card2", 2)}));

  std::atomic<bool> stopReturned = false;
  // stopAll() blocks until the running halves have ended, so it needs a thread of its own while
  // the test looks at the states in between. If an assertion leaves the test early, the jthread
  // joins on the way out, and held reads let go once the guard expires.
  std::jthread stopping([&] {
    queue.stopAll();
    stopReturned = true;
  });
  std::vector<Snapshot> seen;
  ASSERT_TRUE(readUntilAllFinal(stream, {halves[2].id, halves[3].id, halves[4].id}, &seen));
  // Stopped in queue order while the running halves still run and stopAll still waits.
  auto stoppedAt = [&](const Uuid& id) {
    return std::find_if(seen.begin(), seen.end(),
                        [&](const Snapshot& snapshot) { return isFinal(snapshot, id); }) -
           seen.begin();
  };
  // Each waiting half gets its own snapshot, so the positions must differ and follow the queue
  // order.
  EXPECT_LT(stoppedAt(halves[2].id), stoppedAt(halves[3].id));
  EXPECT_LT(stoppedAt(halves[3].id), stoppedAt(halves[4].id));
  for (std::size_t index = 2; index < 5; ++index) {
    EXPECT_EQ(seen.back().at(halves[index].id), CardState::failed("Stopped"));
  }
  EXPECT_FALSE(isFinal(seen.back(), halves[0].id));
  EXPECT_FALSE(isFinal(seen.back(), halves[1].id));
  // Both running halves are still held at their second read, so stopAll() can't have finished
  // waiting for them.
  EXPECT_FALSE(stopReturned);

  m_reads.releaseAll();
  stopping.join();
  EXPECT_TRUE(stopReturned);
  // stopAll returned after both running halves published their final states.
  std::vector<Snapshot> after = drain(stream);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().at(halves[0].id), CardState::failed("Stopped"));
  EXPECT_EQ(after.back().at(halves[1].id), CardState::failed("Stopped"));
  // Stopped halves don't reach the finish step, neither the ones that waited nor the ones
  // cancelled while copying.
  EXPECT_TRUE(finished().empty());
  EXPECT_FALSE(queue.isBusy());

  // A stopped queue takes nothing more and publishes nothing.
  queue.enqueue(half("card6", 6));
  // This half is failed, a state that a running queue would accept for a retry, so the refusal
  // comes from the stop.
  EXPECT_FALSE(queue.retry(halves[0].id, std::nullopt, {}));
  EXPECT_TRUE(drain(stream).empty());

  // The cancelled copy kept its first file and its markers on both drives; the fingerprint of
  // the same files in another order leads back into the same card folders.
  const QueuedCard& interrupted = halves[0];
  for (const fs::path& folder : interrupted.plan.destinations) {
    EXPECT_TRUE(fs::exists(folder / fileName("card1", 1)));
    EXPECT_TRUE(fs::exists(UnfinishedCards::markerURL(folder, MediaKind::video)));
  }
  std::vector<SourceFile> reversed(interrupted.job.files.rbegin(), interrupted.job.files.rend());
  std::optional<UnfinishedCards::Resume> resume =
      UnfinishedCards::resume(UnfinishedCards::fingerprint(reversed), MediaKind::video, "A-Cam",
                              {root(1), root(2)}, {}, {});
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->plan, interrupted.plan);
  EXPECT_EQ(resume->ownFolders,
            (std::set<std::string>{paths::standardize(interrupted.plan.destinations[0]),
                                   paths::standardize(interrupted.plan.destinations[1])}));

  // Resumed on a new queue it finishes in those folders and its markers go.
  m_queue.reset();
  OffloadQueue& next = makeQueue(1);
  OffloadQueue::StateStream nextStream = next.states();
  QueuedCard again = interrupted;
  again.id = Uuid::random();
  again.plan = resume->plan;
  // The card folders already exist, so the job has to name them as its own. An existing folder
  // that isn't listed makes a half fail, as the marker test near the end shows.
  again.job.resume = true;
  again.job.ownFolders = resume->ownFolders;
  next.enqueue(again);
  std::optional<Snapshot> done = readUntilAllFinal(nextStream, {again.id});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->at(again.id), CardState::verified());
  expectCopied(again);
  for (const fs::path& folder : again.plan.destinations) {
    EXPECT_FALSE(fs::exists(UnfinishedCards::markerURL(folder, MediaKind::video)));
  }
}

TEST_F(OffloadQueueTest, AHalfBlockedOnADriveVerifiesAfterRetryOnceTheDriveIsRepaired) {
  OffloadQueue& queue = makeQueue(2);
  OffloadQueue::StateStream stream = queue.states();
  QueuedCard card = half("card", 1, {1, 2}, 2);
  card.resumeKey = UnfinishedCards::fingerprint(card.job.files);
  // A file where drive 2's group folder belongs: no card folder can be made there.
  const fs::path blocker = cardFolder(2, 1).parent_path();
  m_tree.writeFile(blocker, "in the way");
  queue.enqueue(card);
  std::optional<Snapshot> failed = readUntilAllFinal(stream, {card.id});
  ASSERT_TRUE(failed);
  // The count is of files, not of copies: one blocked destination is enough for a file to count as
  // failed, and this card has two files.
  EXPECT_EQ(failed->at(card.id), CardState::failed("2 files didn't verify"));
  ASSERT_EQ(finished().size(), 1u);
  // The engine ran to its end here, so the outcome is a copy result with failed files in it and
  // not a CopyFailure.
  ASSERT_TRUE(std::holds_alternative<CardCopyResult>(finished()[0].outcome));
  EXPECT_EQ(std::get<CardCopyResult>(finished()[0].outcome).failedFiles().size(), 2u);

  // Known ids are not queued twice, failed or not.
  queue.enqueue(card);
  EXPECT_TRUE(drain(stream).empty());

  // The card came back under another mount point.
  fs::remove(blocker);
  const fs::path remounted = m_tree.at("Remounted");
  // Moves the card's files, so a retry that kept the old source root would find nothing to read.
  fs::rename(card.job.sourceRoot, remounted);
  std::optional<QueuedCard> retried = queue.retry(card.id, remounted, {});
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->plan, card.plan);
  EXPECT_EQ(retried->job.sourceRoot, remounted);
  EXPECT_EQ(retried->job.sourceIdentity, SourceIdentity::of(remounted));
  EXPECT_TRUE(retried->job.resume);
  // Only drive 1 got a card folder in the first run, so it alone is listed as the half's own. The
  // one on drive 2 is made afresh.
  EXPECT_EQ(retried->job.ownFolders,
            std::set<std::string>{paths::standardize(cardFolder(1, 1)).string()});
  EXPECT_EQ(retried->resumeKey, card.resumeKey);
  // Waits for verified and not just for a final state, since this id has already been final once
  // as failed.
  std::optional<Snapshot> done = readUntil(stream, [&](const Snapshot& snapshot) {
    return snapshot.at(card.id) == CardState::verified();
  });
  ASSERT_TRUE(done);
  expectCopied(*retried);
  EXPECT_FALSE(fs::exists(cardFolder(1, 2)));
  // Every run calls the finish step, the failed one as well as the retry.
  EXPECT_EQ(finished().size(), 2u);
  // Only a failed half is retried.
  EXPECT_FALSE(queue.retry(card.id, std::nullopt, {}));
  EXPECT_FALSE(queue.retry(Uuid::random(), std::nullopt, {}));
}

// A drive pulled while its half waited, whose mount folder stayed behind on the system disk
// with the folders a half is planned into but without the project: the half fails as
// disconnected and nothing is written there.
TEST_F(OffloadQueueTest, AHalfWhoseProjectFolderNoLongerHoldsTheProjectIsNeverCopied) {
  OffloadQueue& queue = makeQueue(1);
  OffloadQueue::StateStream stream = queue.states();
  QueuedCard card = half("card", 1);
  // The captured-media folders stay in place, so finding them must not be enough to take the drive
  // for connected.
  fs::remove_all(root(2) / "00_Docs");
  queue.enqueue(card);
  std::optional<Snapshot> failed = readUntilAllFinal(stream, {card.id});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->at(card.id), CardState::failed("Drive disconnected"));
  // Drive 1 is intact and still gets nothing, so the check on all destinations comes before the
  // first write.
  EXPECT_FALSE(fs::exists(cardFolder(1, 1)));
  EXPECT_FALSE(fs::exists(cardFolder(2, 1)));
}

TEST_F(OffloadQueueTest, RetryReplansWhenAForeignFolderTookTheCardFolder) {
  OffloadQueue& queue = makeQueue(2);
  OffloadQueue::StateStream stream = queue.states();
  // Planned for drive 1 only, so Card02 is taken there while drive 2 doesn't have it.
  QueuedCard other = half("other", 2, {1});
  QueuedCard card = half("card", 1);
  // Drive 2's captured-media folder is gone: the engine is never called.
  fs::remove_all(capturedFolder(2));
  queue.enqueue(other);
  queue.enqueue(card);
  std::optional<Snapshot> failed = readUntilAllFinal(stream, {card.id, other.id});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->at(card.id), CardState::failed("Drive disconnected"));
  EXPECT_FALSE(fs::exists(cardFolder(1, 1)));
  // Two halves may run at once, so the finish steps can come in either order and the right one is
  // looked up by id.
  std::vector<Finished> steps = finished();
  auto step = std::find_if(steps.begin(), steps.end(),
                           [&](const Finished& f) { return f.card.id == card.id; });
  ASSERT_NE(step, steps.end());
  // The finish step is called for a half that never got to copy as well, with the failure as its
  // outcome.
  ASSERT_TRUE(std::holds_alternative<CopyFailure>(step->outcome));
  EXPECT_EQ(std::get<CopyFailure>(step->outcome),
            CopyFailure::destinationDisconnected(cardFolder(2, 1)));

  // Another card takes Card01 meanwhile; Card02 is the other half's, Card03 is promised.
  m_tree.makeFolder(cardFolder(1, 1));
  makeDrive(2);
  std::optional<QueuedCard> retried = queue.retry(card.id, std::nullopt, {cardFolder(2, 3)});
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->plan.cardFolderName, "Card04");
  EXPECT_EQ(retried->plan.destinations,
            (std::vector<fs::path>{cardFolder(1, 4), cardFolder(2, 4)}));
  EXPECT_EQ(retried->job.destinations, retried->plan.destinations);
  // The new number leads to fresh folders with no earlier copy in them, so there is nothing to
  // resume and nothing owned.
  EXPECT_FALSE(retried->job.resume);
  EXPECT_TRUE(retried->job.ownFolders.empty());
  ASSERT_TRUE(readUntil(stream, [&](const Snapshot& snapshot) {
    return snapshot.at(card.id) == CardState::verified();
  }));
  expectCopied(*retried);
  // The folder that took the number belongs to someone else and must stay as it was.
  EXPECT_TRUE(fs::is_empty(cardFolder(1, 1)));
}

TEST_F(OffloadQueueTest, AResumedHalfThatFailsIsRetriedIntoItsOwnCardFolder) {
  // An earlier run left Card01 on drive 1 with the first file and its marker.
  QueuedCard card = half("card", 1, {1, 2}, 2);
  const std::string fingerprint = UnfinishedCards::fingerprint(card.job.files);
  const fs::path earlierCopy = cardFolder(1, 1) / card.job.files[0].relativePath;
  m_tree.makeFolder(earlierCopy.parent_path());
  fs::copy_file(card.job.sourceRoot / card.job.files[0].relativePath, earlierCopy);
  UnfinishedCards::mark(cardFolder(1, 1), fingerprint, card.plan);
  std::optional<UnfinishedCards::Resume> resume =
      UnfinishedCards::resume(fingerprint, MediaKind::video, "A-Cam", {root(1), root(2)}, {}, {});
  ASSERT_TRUE(resume);
  // Plan, destinations, resume flag, own folders and key go together. If the own folders were left
  // out, Card01 on drive 1 would count as foreign.
  card.plan = resume->plan;
  card.job.destinations = resume->plan.destinations;
  card.job.resume = true;
  card.job.ownFolders = resume->ownFolders;
  card.resumeKey = fingerprint;

  OffloadQueue& queue = makeQueue(1);
  OffloadQueue::StateStream stream = queue.states();
  // Removed only after resume() planned both drives, so the plan still names drive 2 and the
  // failure comes when the half is run.
  fs::remove_all(capturedFolder(2));
  queue.enqueue(card);
  std::optional<Snapshot> failed = readUntilAllFinal(stream, {card.id});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->at(card.id), CardState::failed("Drive disconnected"));
  // Interrupted, not finished: the marker stays with the folder that holds the copy.
  EXPECT_TRUE(fs::exists(UnfinishedCards::markerURL(cardFolder(1, 1), MediaKind::video)));

  makeDrive(2);
  std::optional<QueuedCard> retried = queue.retry(card.id, std::nullopt, {});
  ASSERT_TRUE(retried);
  // In the test above a foreign folder forced a new number. Here the existing Card01 is the half's
  // own, so the retry keeps the plan and goes on with the file already there.
  EXPECT_EQ(retried->plan, card.plan);
  EXPECT_TRUE(retried->job.resume);
  EXPECT_EQ(retried->job.ownFolders, resume->ownFolders);
  ASSERT_TRUE(readUntil(stream, [&](const Snapshot& snapshot) {
    return snapshot.at(card.id) == CardState::verified();
  }));
  expectCopied(card);
  EXPECT_FALSE(fs::exists(cardFolder(1, 2)));
  EXPECT_FALSE(fs::exists(cardFolder(2, 2)));
  // The markers last through the interruption and go once the half is verified, on both drives.
  EXPECT_FALSE(fs::exists(UnfinishedCards::markerURL(cardFolder(1, 1), MediaKind::video)));
  EXPECT_FALSE(fs::exists(UnfinishedCards::markerURL(cardFolder(2, 1), MediaKind::video)));
}

TEST_F(OffloadQueueTest, AFinalFailureRemovesOnlyTheHalfsOwnMarkers) {
  OffloadQueue& queue = makeQueue(1);
  OffloadQueue::StateStream stream = queue.states();
  QueuedCard card = half("card", 1);
  card.resumeKey = UnfinishedCards::fingerprint(card.job.files);
  // Card01 on drive 1 holds something this job does not own; both folders carry markers.
  m_tree.writeFile(cardFolder(1, 1) / "FOREIGN.MOV", "foreign");
  m_tree.makeFolder(cardFolder(2, 1));
  // The key tells the markers apart: drive 1 gets this card's own fingerprint and drive 2 a
  // different one, although both name the same plan.
  UnfinishedCards::mark(cardFolder(1, 1), *card.resumeKey, card.plan);
  UnfinishedCards::mark(cardFolder(2, 1), "ffffffffffffffff", card.plan);
  queue.enqueue(card);
  std::optional<Snapshot> failed = readUntilAllFinal(stream, {card.id});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->at(card.id), CardState::failed("Card folder already exists"));
  ASSERT_EQ(finished().size(), 1u);
  // Both card folders exist, and the failure names the one on the first destination.
  EXPECT_EQ(std::get<CopyFailure>(finished()[0].outcome),
            CopyFailure::destinationExists(cardFolder(1, 1)));
  // An existing card folder is a final failure, so the marker with the half's own key is removed,
  // while a disconnected drive in the test above left it in place. The marker with the other key
  // and the foreign file stay.
  EXPECT_FALSE(fs::exists(UnfinishedCards::markerURL(cardFolder(1, 1), MediaKind::video)));
  EXPECT_TRUE(fs::exists(UnfinishedCards::markerURL(cardFolder(2, 1), MediaKind::video)));
  EXPECT_TRUE(fs::exists(cardFolder(1, 1) / "FOREIGN.MOV"));
}

TEST(OffloadQueueTexts, FailureMessages) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A system error is reduced to its plain text, without the failed call or the path. The count of
  // unverified files uses the singular only for 1.
  const std::vector<Case> cases = {
      {OffloadQueue::message(CopyFailure::destinationDisconnected("/d/x")), "Drive disconnected"},
      {OffloadQueue::message(CopyFailure::destinationExists("/d/x")), "Card folder already exists"},
      {OffloadQueue::message(CopyFailure::sourceDisconnected()), "Card disconnected"},
      {OffloadQueue::message(CopyFailure::noDestinations()), "No destination drives"},
      {OffloadQueue::message(Cancelled()), "Stopped"},
      {OffloadQueue::message(PosixError("open", "/x", ENOENT)), "No such file or directory"},
      {OffloadQueue::unverifiedMessage(1), "1 file didn't verify"},
      {OffloadQueue::unverifiedMessage(3), "3 files didn't verify"},
      {OffloadQueue::unverifiedMessage(12), "12 files didn't verify"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(OffloadQueueTexts, ProgressBecomesACopyingOrVerifyingState) {
  struct Case {
    CopyProgress progress;
    CardState expected;
  };
  // The fraction is bytes done over bytes total, kept between 0 and 1: 50 of 200 gives 0.25, and
  // 300 of 200 gives 1 instead of 1.5. A total of zero or below gives 0, so nothing is divided by
  // it. The byte counts of a copying state pass through unchanged, while a verifying state carries
  // the fraction alone.
  const std::vector<Case> cases = {
      {{CopyPhase::copying, 50, 200, 25.5, "a"}, CardState::copying(0.25, 25.5, 50, 200)},
      {{CopyPhase::copying, 10, 0, 5, "a"}, CardState::copying(0, 5, 10, 0)},
      {{CopyPhase::copying, 300, 200, 1, "a"}, CardState::copying(1, 1, 300, 200)},
      {{CopyPhase::verifying, 150, 200, 9, "a"}, CardState::verifying(0.75)},
      {{CopyPhase::verifying, 5, -1, 9, "a"}, CardState::verifying(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OffloadQueue::stateFor(c.progress), c.expected) << describe(c.expected);
  }
}

}  // namespace
}  // namespace ardentwick
