/*
 * Checks ProxyPump, which runs a piece of work off the caller's thread and hands the fractions it
 * sends to whoever calls next(), until nullopt marks the end of the stream. Errors travel apart
 * from the stream, through error(), and two small helpers unpack them. Where a result depends on
 * the work having ended, the test calls quiesce() first, so the outcome doesn't hang on timing.
 */
#include "engine/proxies/proxy_pump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "engine/platform/error.h"
#include "engine/proxies/proxy_maker.h"

namespace ardentwick {
namespace {

using namespace std::chrono_literals;
using Send = std::function<void(double)>;

// An exception_ptr can only be examined by rethrowing it, so the catch clauses do the sorting.
// Null and exceptions of other types both give nullopt.
std::optional<ProxyError> proxyErrorIn(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ProxyError& proxyError) {
    return proxyError;
  } catch (...) {
  }
  return std::nullopt;
}

bool isCancelled(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
  }
  return false;
}

TEST(ProxyPump, KeepsOnlyTheNewestFractionAndEndsOnce) {
  ProxyPump pump([](const std::atomic<bool>&, const Send& send) {
    for (double fraction : {0.1, 0.2, 0.3}) send(fraction);
  });
  pump.quiesce();  // the work has ended; the caller has read nothing yet

  // With no read between the sends, 0.2 replaces 0.1 and 0.3 replaces 0.2, so one value is left
  // before the end.
  EXPECT_EQ(pump.next(), 0.3);
  EXPECT_EQ(pump.next(), std::nullopt);
  EXPECT_EQ(pump.next(), std::nullopt);
  EXPECT_EQ(pump.error(), nullptr);
}

TEST(ProxyPump, AStopEndsTheStreamAtOnceAndTheWorkSeesItsFlag) {
  std::promise<void> started;
  std::atomic<bool> sentAfterStop{false};
  ProxyPump pump([&](const std::atomic<bool>& stopped, const Send& send) {
    send(0.5);
    // Set after send(0.5), so once the test's wait returns, 0.5 has already been sent.
    started.set_value();
    while (!stopped.load()) std::this_thread::sleep_for(1ms);
    send(0.9);  // too late: the stream has ended
    sentAfterStop = true;
  });
  started.get_future().wait();
  EXPECT_EQ(pump.next(), 0.5);

  // Stopped from a second thread, as next() may already be waiting: 0.5 is taken and the work
  // sends nothing more until it sees the flag.
  std::thread stopper([&] { pump.stop(std::make_exception_ptr(Cancelled())); });
  EXPECT_EQ(pump.next(), std::nullopt);
  stopper.join();
  // The work must have ended before sentAfterStop is read, and before the last next() can prove
  // that 0.9 was dropped.
  pump.quiesce();
  EXPECT_TRUE(sentAfterStop);
  EXPECT_EQ(pump.next(), std::nullopt);
  EXPECT_TRUE(isCancelled(pump.error()));
}

TEST(ProxyPump, TheFirstErrorWins) {
  // A cancellation first: the failure the work then throws is not kept.
  {
    ProxyPump pump([](const std::atomic<bool>& stopped, const Send&) {
      while (!stopped.load()) std::this_thread::sleep_for(1ms);
      throw ProxyError::couldntWriteProxy();
    });
    // The work throws only after it sees the flag, so the cancellation comes first.
    pump.stop(std::make_exception_ptr(Cancelled()));
    pump.quiesce();
    EXPECT_TRUE(isCancelled(pump.error()));
  }
  // A track's failure first: a later cancellation does not replace it.
  {
    ProxyPump pump([](const std::atomic<bool>&, const Send& send) {
      send(0.2);
      throw ProxyError::couldntReadClip();
    });
    pump.quiesce();
    pump.stop(std::make_exception_ptr(Cancelled()));
    EXPECT_EQ(proxyErrorIn(pump.error()), ProxyError::couldntReadClip());
    // Neither the failure nor the later stop discards a fraction sent before them.
    EXPECT_EQ(pump.next(), 0.2);
    EXPECT_EQ(pump.next(), std::nullopt);
  }
}

TEST(ProxyPump, AStopAfterTheEndRecordsItsErrorOnly) {
  ProxyPump pump([](const std::atomic<bool>&, const Send&) {});
  pump.quiesce();
  EXPECT_EQ(pump.next(), std::nullopt);
  pump.stop(std::make_exception_ptr(ProxyError::couldntWriteProxy()));
  EXPECT_EQ(pump.next(), std::nullopt);
  EXPECT_EQ(proxyErrorIn(pump.error()), ProxyError::couldntWriteProxy());
}

}  // namespace
}  // namespace ardentwick
