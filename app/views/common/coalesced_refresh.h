#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace ardentwick {

// Turns many requests into one call of `refresh` at most every `interval`: at once when the
// last call is at least that long ago, otherwise when the interval is over. Requests made while
// one call is pending are folded into it. GUI thread only.
class CoalescedRefresh {
 public:
  CoalescedRefresh(int intervalMs, std::function<void()> refresh);

  void request();
  // Calls now, dropping a pending call.
  void now();

 private:
  int m_interval;
  std::function<void()> m_refresh;
  QTimer m_timer;
  QElapsedTimer m_sinceLast;
};

}  // namespace ardentwick
