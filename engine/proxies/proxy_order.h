#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "engine/platform/uuid.h"

namespace ardentwick {

// The cards waiting for proxies, first in, first out, one at a time. A card id is queued when
// it is current or pending; it is never both, and never twice pending.
struct ProxyOrder {
  std::vector<Uuid> pending;    // oldest first
  std::optional<Uuid> current;  // the card being worked on

  // False, changing nothing, when the id is already queued.
  bool add(const Uuid& id);
  bool isQueued(const Uuid& id) const;
  // Moves the oldest pending id into current and returns it; with nothing pending, clears
  // current and returns nothing.
  std::optional<Uuid> next();
  void finished() { current.reset(); }
  // Takes every pending id out, oldest first; current stays.
  std::vector<Uuid> dropPending();

  friend bool operator==(const ProxyOrder&, const ProxyOrder&) = default;
};

// A stop request for one card's run: set by the application, read by the pipeline before every
// clip. It can only be set; every card gets a new one.
class ProxyStop {
 public:
  ProxyStop() = default;
  ProxyStop(const ProxyStop&) = delete;
  ProxyStop& operator=(const ProxyStop&) = delete;

  void request();
  bool isRequested() const;

 private:
  mutable std::mutex m_mutex;
  bool m_requested = false;  // guarded by m_mutex
};

}  // namespace ardentwick
