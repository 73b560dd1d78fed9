/*
 * Runs a real one-worker-style offload queue, built with a copy engine over temporary folders, and
 * checks who sees its results and how long it lives. A helper builds card halves whose files exist
 * on disk. The tests enqueue them, then watch the outcome through a follower on the GUI thread or
 * directly through a state stream. Further cases hand a queue over for retirement while busy and
 * while idle, and drop background work while it is still running. Promises and stop tokens hold
 * the work at known points, so the lifetime checks do not depend on timing alone.
 */
#include "app/model/project_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/model/queue_state_follower.h"
#include "app/services/background_work.h"
#include "engine/copy/copy_engine.h"
#include "engine/project/card_plan.h"
#include "engine/project/layout.h"
#include "engine/project/project_store.h"
#include "engine/sources/source_scanner.h"
#include "tests/app/model/model_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using testing::waitUntil;
using Snapshot = OffloadQueue::Snapshot;

// Needs a live QCoreApplication, since the GUI thread is taken to be the one that object belongs
// to.
bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// A project drive and a card whose halves copy there for real.
class Halves {
 public:
  explicit Halves(TempTree& tree) : m_tree(tree), m_root(tree.makeFolder("drive/Shoot")) {
    m_tree.makeFolder(Layout::capturedRoot(m_root, MediaKind::video));
    ProjectStore::save(ProjectState("Shoot", {}, {}, BackupScope::wholeProject), {m_root});
  }

  // The clip is written before the scan because the job copies the files the scan lists. The plan
  // and the job get the same folder, so half(1) reads cards/CARD1 and lands in cardFolder(1).
  QueuedCard half(int card) {
    const std::string name = "CARD" + std::to_string(card);
    m_tree.writeFileOfSize("cards/" + name + "/CLIP/C0001.MP4", 5000,
                           static_cast<std::uint64_t>(card));
    fs::path source = m_tree.at("cards/" + name);
    fs::path folder = cardFolder(card);
    CardPlan plan({1, "2024-05-01"}, "A-Cam", Layout::cardFolderName(card), {folder},
                  MediaKind::video);
    CopyJob job(source, SourceScanner::scan(source), {folder});
    return QueuedCard(Uuid::random(), name, CardType::sony, std::move(plan), std::move(job));
  }

  // The day and camera parts repeat the values half() gives its plan; change both together.
  fs::path cardFolder(int card) const {
    return Layout::capturedRoot(m_root, MediaKind::video) / "Day01_2024-05-01" / "A-Cam" /
           Layout::cardFolderName(card);
  }

 private:
  // Held by reference, so the tree must outlive this object.
  TempTree& m_tree;
  fs::path m_root;
};

// A card the snapshot does not list yet counts as not verified, so this can be polled straight
// after enqueue.
bool isVerified(const Snapshot& snapshot, const Uuid& id) {
  auto found = snapshot.find(id);
  return found != snapshot.end() && found->second == CardState::verified();
}

TEST(QueueStateFollowerTest, SnapshotsReachTheGuiThreadUntilTheFollowerGoes) {
  TempTree tree;
  Halves halves(tree);
  auto queue = std::make_shared<OffloadQueue>(
      CopyEngine(16384), 1, [](const QueuedCard&, const OffloadQueue::Outcome&) {});
  std::vector<Snapshot> applied;
  bool offGuiThread = false;
  auto follower = std::make_unique<QueueStateFollower>(queue, [&](const Snapshot& snapshot) {
    // Sticky: one call on a wrong thread stays recorded whatever thread later calls use.
    offGuiThread = offGuiThread || !onGuiThread();
    applied.push_back(snapshot);
  });

  ASSERT_TRUE(waitUntil([&] { return !applied.empty(); }));
  EXPECT_TRUE(applied.front().empty()) << "the first snapshot is the state when following began";

  QueuedCard first = halves.half(1);
  queue->enqueue(first);
  ASSERT_TRUE(waitUntil([&] { return isVerified(applied.back(), first.id); }));
  EXPECT_FALSE(offGuiThread);
  EXPECT_TRUE(fs::exists(halves.cardFolder(1) / "CLIP/C0001.MP4"));

  follower.reset();
  const std::size_t count = applied.size();
  // With the follower gone, this stream is how the test learns that the second card finished.
  OffloadQueue::StateStream stream = queue->states();
  QueuedCard second = halves.half(2);
  queue->enqueue(second);
  while (std::optional<Snapshot> snapshot = stream.next()) {
    if (isVerified(*snapshot, second.id)) break;
  }
  // Runs the event loop so that a snapshot still posted to this thread would be applied and change
  // the count.
  QTest::qWait(50);
  EXPECT_EQ(applied.size(), count) << "a snapshot was applied after the follower went";
}

TEST(RetiredQueuesTest, AQueueWithHalvesLeftFinishesThemBeforeItGoes) {
  TempTree tree;
  Halves halves(tree);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto queue = std::make_shared<OffloadQueue>(
      CopyEngine(16384), 1,
      [&entered, released](const QueuedCard&, const OffloadQueue::Outcome& outcome) {
        EXPECT_TRUE(std::holds_alternative<CardCopyResult>(outcome));
        // A promise can be set only once, so this step works for a single half; a second would
        // throw.
        entered.set_value();
        released.wait();
      });
  // Taken before the move below, it tells whether the queue is alive without keeping it alive.
  std::weak_ptr<OffloadQueue> weak = queue;
  OffloadQueue::StateStream stream = queue->states();
  QueuedCard half = halves.half(1);
  queue->enqueue(half);
  entered.get_future().wait();  // the half sits in its finish step

  RetiredQueues retired;
  // The test gives up its own reference here, so the queue must be held elsewhere to survive the
  // next checks.
  retired.retire(std::move(queue));
  EXPECT_EQ(retired.kept(), 1U);
  EXPECT_FALSE(weak.expired());

  release.set_value();
  std::optional<CardState> last;
  // Reads until the stream ends; snapshots without the half leave the last known state in place.
  // If none lists it, last stays empty and the comparison fails.
  while (std::optional<Snapshot> snapshot = stream.next()) {
    if (auto found = snapshot->find(half.id); found != snapshot->end()) last = found->second;
  }
  EXPECT_EQ(last, CardState::verified()) << "the half was not stopped";
  ASSERT_TRUE(waitUntil([&] { return retired.kept() == 0; }));
  EXPECT_TRUE(weak.expired());
}

// Nothing is waited for here: the queue must be gone by the time retire() returns.
TEST(RetiredQueuesTest, AnIdleQueueGoesAtOnce) {
  auto queue = std::make_shared<OffloadQueue>(
      CopyEngine(16384), 1, [](const QueuedCard&, const OffloadQueue::Outcome&) {});
  std::weak_ptr<OffloadQueue> weak = queue;
  RetiredQueues retired;
  retired.retire(std::move(queue));
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(retired.kept(), 0U);
}

TEST(BackgroundWorkTest, ResultsArriveOnTheGuiThreadUnlessTheWorkIsAbandoned) {
  QObject receiver;
  auto work = std::make_unique<BackgroundWork>(&receiver);
  std::optional<int> delivered;
  bool offGuiThread = false;
  // The work reports its own thread through its result: -1 on the GUI thread, 42 elsewhere.
  work->run(
      BackgroundWork::Priority::utility, [](std::stop_token) { return onGuiThread() ? -1 : 42; },
      [&](int result) {
        offGuiThread = !onGuiThread();
        delivered = result;
      });
  ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
  EXPECT_EQ(*delivered, 42);
  EXPECT_FALSE(offGuiThread);

  // Work still running when its owner goes is asked to stop, and its result is not delivered.
  std::promise<void> started;
  bool lateDelivery = false;
  work->run(
      BackgroundWork::Priority::userInitiated,
      [&started](std::stop_token stop) {
        started.set_value();
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
      },
      [&](int) { lateDelivery = true; });
  // Once started, the work can end only on a stop request, so the count of one below is not a
  // race.
  started.get_future().wait();
  EXPECT_EQ(work->running(), 1U);
  work.reset();
  QTest::qWait(20);
  EXPECT_FALSE(lateDelivery);
}

}  // namespace
}  // namespace ardentwick
