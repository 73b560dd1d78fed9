/*
 * Queues card ids first in, first out, and guards a stop flag with a mutex so threads can share
 * it.
 */
#include "engine/proxies/proxy_order.h"

#include <algorithm>
#include <utility>

namespace ardentwick {

bool ProxyOrder::add(const Uuid& id) {
  if (isQueued(id)) return false;
  pending.push_back(id);
  return true;
}

bool ProxyOrder::isQueued(const Uuid& id) const {
  return current == id || std::find(pending.begin(), pending.end(), id) != pending.end();
}

std::optional<Uuid> ProxyOrder::next() {
  if (pending.empty()) {
    current.reset();
    return std::nullopt;
  }
  // Overwrites any earlier current, so finished() need not come first: pending {A, B} gives
  // current A, pending {B}.
  current = pending.front();
  pending.erase(pending.begin());
  return current;
}

// Dropped ids can be added again at once; current is still refused.
std::vector<Uuid> ProxyOrder::dropPending() { return std::exchange(pending, {}); }

void ProxyStop::request() {
  std::lock_guard lock(m_mutex);
  m_requested = true;
}

bool ProxyStop::isRequested() const {
  std::lock_guard lock(m_mutex);
  return m_requested;
}

}  // namespace ardentwick
