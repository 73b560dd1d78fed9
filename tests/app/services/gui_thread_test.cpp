#include "app/services/gui_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace ardentwick {
namespace {

// An object on the GUI thread with a worker thread that belongs to it, as the rule asks.
class Receiver : public QObject {
 public:
  explicit Receiver(std::vector<int>& delivered)
      : latest(this, [&delivered](int value) {
          EXPECT_TRUE(GuiThread::isCurrent());
          delivered.push_back(value);
        }) {}

  template <class Body>
  void startWorker(Body body) {
    worker = std::jthread(std::move(body));
  }

  LatestOnGuiThread<int> latest;
  std::jthread worker;  // last: stopped and joined before the rest goes
};

TEST(GuiThread, Post_RunsOnTheGuiThreadInOrder) {
  EXPECT_TRUE(GuiThread::isCurrent());
  std::vector<int> order;
  std::vector<int> unused;
  Receiver receiver(unused);
  receiver.startWorker([&](std::stop_token) {
    EXPECT_FALSE(GuiThread::isCurrent());
    for (int i = 0; i < 100; ++i) {
      GuiThread::post(&receiver, [&order, i] {
        EXPECT_TRUE(GuiThread::isCurrent());
        order.push_back(i);
      });
    }
  });
  receiver.worker.join();
  EXPECT_TRUE(order.empty()) << "posting never runs the work on the poster's thread";
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 100; }, 5000));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(GuiThread, Latest_DeliversTheNewestValueOnceAtATime) {
  std::vector<int> delivered;
  Receiver receiver(delivered);
  receiver.startWorker([&](std::stop_token) {
    for (int i = 1; i <= 10000; ++i) receiver.latest.offer(i);
  });
  receiver.worker.join();
  // Ten thousand offers while the GUI thread was busy elsewhere: one delivery, the newest.
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, std::vector<int>{10000});

  // Offers while the GUI thread runs arrive in order, ending with the last one.
  delivered.clear();
  receiver.startWorker([&](std::stop_token) {
    for (int i = 1; i <= 2000; ++i) {
      receiver.latest.offer(i);
      if (i % 100 == 0) std::this_thread::yield();
    }
  });
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !delivered.empty() && delivered.back() == 2000; }, 5000));
  for (size_t i = 1; i < delivered.size(); ++i) EXPECT_LT(delivered[i - 1], delivered[i]);
}

TEST(GuiThread, DeletingTheReceiverDropsWhatItsThreadPosted) {
  std::vector<int> delivered;
  std::atomic<int> ran = 0;
  auto receiver = std::make_unique<Receiver>(delivered);
  std::atomic<bool> posted = false;
  receiver->startWorker([&, target = receiver.get()](std::stop_token stop) {
    GuiThread::post(target, [&] { ++ran; });
    target->latest.offer(1);
    posted = true;
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  while (!posted) std::this_thread::yield();
  // The destructor joins the worker first; what it queued is dropped with the object.
  receiver.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(delivered.empty());
}

TEST(GuiThreadDeathTest, Require_StopsTheProgramOffTheGuiThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GuiThread::require("on the GUI thread");
  EXPECT_DEATH(std::thread([] { GuiThread::require("VolumeWatcher::start"); }).join(),
               "VolumeWatcher::start must run on the GUI thread");
}

}  // namespace
}  // namespace ardentwick
