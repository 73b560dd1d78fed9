#include "app/services/owned_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace ardentwick {
namespace {

using namespace std::chrono_literals;

// A latch the thread owns a share of, as abandonable work must.
struct Latch {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

// The end of a program waits for the threads its owners left behind, and says so when one is
// still held (a read on a drive that hangs): the program must then end without destroying the
// statics such a thread may still use.
TEST(OwnedThreadsTest, TheEndOfAProgramWaitsForAbandonedThreadsAndTellsOfOneStillHeld) {
  ASSERT_TRUE(OwnedThreads::settleAbandoned(30s)) << "a thread of an earlier test still runs";
  auto latch = std::make_shared<Latch>();
  std::optional<OwnedThreads> owner(std::in_place);
  owner->start(
      [latch](std::stop_token) {
        std::unique_lock lock(latch->mutex);
        latch->opened.wait(lock, [&] { return latch->open; });
      },
      OwnedThreads::Ending::abandonable);
  owner.reset();  // never waits for it
  EXPECT_EQ(OwnedThreads::abandonedRunning(), 1u);
  EXPECT_FALSE(OwnedThreads::settleAbandoned(50ms));

  {
    std::lock_guard lock(latch->mutex);
    latch->open = true;
  }
  latch->opened.notify_all();
  EXPECT_TRUE(OwnedThreads::settleAbandoned(30s));
  EXPECT_EQ(OwnedThreads::abandonedRunning(), 0u);
}

}  // namespace
}  // namespace ardentwick
