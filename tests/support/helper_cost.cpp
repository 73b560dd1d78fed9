/*
 * Measures the processor time of helper processes and gives the bound to hold it against.
 */
#include "tests/support/helper_cost.h"

#include <sys/resource.h>
#include <sys/time.h>

#include "engine/platform/helper_process.h"

namespace ardentwick::testing {

double helperCpuSeconds() {
  // RUSAGE_CHILDREN counts only children already waited for, so idle helpers must end first.
  Helper::sharedPool().clear();
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double helperCpuBound(std::uint64_t bytes) {
  constexpr double kWatchAndKill = 0.5;
  // For 10 MiB this is 3 + 15 + 0.5 = 18.5 s.
  return 3.0 + 1.5 * static_cast<double>(bytes) / double(1 << 20) + kWatchAndKill;
}

}  // namespace ardentwick::testing
