/*
 * Walks one `ProxyOrder` through adding, taking, dropping and finishing cards, and sets a
 * `ProxyStop` from a second thread. The steps of the first test build on each other: an id is
 * refused while it is pending or current, and accepted again after `finished`.
 */
#include "engine/proxies/proxy_order.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ardentwick {
namespace {

TEST(ProxyOrder, FirstInFirstOutOneAtATime) {
  const Uuid a = Uuid::random();
  const Uuid b = Uuid::random();
  const Uuid c = Uuid::random();
  ProxyOrder order;
  EXPECT_EQ(order, ProxyOrder{});
  EXPECT_FALSE(order.current.has_value());

  EXPECT_TRUE(order.add(a));
  EXPECT_TRUE(order.add(b));
  EXPECT_FALSE(order.add(a));
  EXPECT_EQ(order.pending, (std::vector<Uuid>{a, b}));

  EXPECT_EQ(order.next(), a);
  EXPECT_TRUE(order.isQueued(a));
  EXPECT_FALSE(order.add(a));  // current counts as queued
  EXPECT_TRUE(order.add(c));
  EXPECT_EQ(order.dropPending(), (std::vector<Uuid>{b, c}));
  EXPECT_TRUE(order.pending.empty());
  EXPECT_EQ(order.current, a);
  EXPECT_FALSE(order.isQueued(b));

  order.finished();
  EXPECT_FALSE(order.isQueued(a));
  EXPECT_TRUE(order.add(a));
  EXPECT_EQ(order.next(), a);
  // With nothing pending, `next` also clears the current id.
  EXPECT_EQ(order.next(), std::nullopt);
  EXPECT_FALSE(order.current.has_value());
}

TEST(ProxyStop, SetOnceAndSeenFromAnotherThread) {
  ProxyStop stop;
  EXPECT_FALSE(stop.isRequested());
  std::thread requester([&] { stop.request(); });
  // Joining first makes the expectation independent of thread timing.
  requester.join();
  EXPECT_TRUE(stop.isRequested());
  stop.request();
  EXPECT_TRUE(stop.isRequested());
}

}  // namespace
}  // namespace ardentwick
