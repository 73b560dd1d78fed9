/*
 * A single-shot timer holds the pending call and a clock dates the last one: with an interval of
 * 100 ms, a request 30 ms after a call waits 70.
 */
#include "app/views/common/coalesced_refresh.h"

#include <algorithm>

namespace ardentwick {

CoalescedRefresh::CoalescedRefresh(int intervalMs, std::function<void()> refresh)
    : m_interval(intervalMs), m_refresh(std::move(refresh)) {
  m_timer.setSingleShot(true);
  QObject::connect(&m_timer, &QTimer::timeout, [this] { now(); });
}

void CoalescedRefresh::request() {
  if (m_timer.isActive()) return;
  const qint64 since = m_sinceLast.isValid() ? m_sinceLast.elapsed() : m_interval;
  m_timer.start(static_cast<int>(std::max<qint64>(0, m_interval - since)));
}

void CoalescedRefresh::now() {
  m_timer.stop();
  // Restarted before the call, so a request made inside `m_refresh` counts from this one.
  m_sinceLast.start();
  m_refresh();
}

}  // namespace ardentwick
