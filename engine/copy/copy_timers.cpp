/*
 * Keeps process-wide nanosecond totals in one atomic slot per kind, which add raises and totals
 * reads into a CopyTimes.
 */
#include "engine/copy/copy_timers.h"

#include <atomic>

namespace ardentwick::copytimers {

namespace {
std::atomic<std::int64_t> g_times[6];
}  // namespace

bool compiled() noexcept {
#ifdef ARDENTWICK_COPY_TIMERS
  return true;
#else
  return false;
#endif
}

void add(Kind kind, std::int64_t nanoseconds) noexcept {
  g_times[static_cast<int>(kind)].fetch_add(nanoseconds, std::memory_order_relaxed);
}

// Each slot is loaded on its own, so sums taken during a run may not share one instant.
CopyTimes totals() noexcept {
  auto at = [](Kind kind) {
    return g_times[static_cast<int>(kind)].load(std::memory_order_relaxed);
  };
  return CopyTimes{at(Kind::sourceReads), at(Kind::writes),   at(Kind::fileSyncs),
                   at(Kind::folderSyncs), at(Kind::readBack), at(Kind::hashing)};
}

}  // namespace ardentwick::copytimers
