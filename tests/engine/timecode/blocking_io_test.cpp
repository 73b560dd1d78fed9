/*
 * Runs small works through BlockingIO::run and checks what the blocked caller gets back from the
 * other thread: the work's value, nothing for a void work, or the exception it threw.
 */
#include "engine/timecode/blocking_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ardentwick {
namespace {

struct WorkFailed : std::runtime_error {
  explicit WorkFailed(int code) : std::runtime_error("work failed"), code(code) {}
  int code;
};

TEST(BlockingIO, ReturnsTheValueFromAnotherThread) {
  std::thread::id caller = std::this_thread::get_id();
  // The unique_ptr cannot be copied, so this compiles only if the result is moved all the way out.
  auto [value, worker] = BlockingIO::run(
      [] { return std::make_pair(std::make_unique<int>(42), std::this_thread::get_id()); });
  EXPECT_EQ(*value, 42);
  EXPECT_NE(worker, caller);
  BlockingIO::run([] {});  // work without a value
}

TEST(BlockingIO, ThrowsTheWorksOwnException) {
  try {
    BlockingIO::run([]() -> int { throw WorkFailed(7); });
    FAIL() << "nothing thrown";
  } catch (const WorkFailed& error) {
    // The code 7 survives only if the exception keeps its own type on the way across threads.
    EXPECT_EQ(error.code, 7);
  }
}

// Works that wait for each other can only finish if the pool runs them all at once.
TEST(BlockingIO, RunsEveryWorkAtOnce) {
  constexpr int kWorks = 12;
  std::latch allStarted(kWorks);
  std::vector<std::jthread> callers;
  std::atomic<int> finished = 0;
  for (int i = 0; i < kWorks; ++i) {
    callers.emplace_back([&] {
      int value = BlockingIO::run([&] {
        allStarted.arrive_and_wait();
        return 1;
      });
      finished += value;
    });
  }
  // Destroying the jthreads joins them, so the count is read after every addition.
  callers.clear();
  EXPECT_EQ(finished, kWorks);
}

}  // namespace
}  // namespace ardentwick
