#pragma once

#include <chrono>

#include "engine/copy/copy_timers.h"

namespace ardentwick::copytimers {

// Engine code only: every file that includes this is built with the same definitions.
// Adds the time from its making to its end to one kind.
class Section {
 public:
#ifdef ARDENTWICK_COPY_TIMERS
  explicit Section(Kind kind) noexcept : m_kind(kind), m_start(Clock::now()) {}
  ~Section() {
    add(m_kind,
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_start).count());
  }
#else
  explicit Section(Kind) noexcept {}
#endif
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
#ifdef ARDENTWICK_COPY_TIMERS
  using Clock = std::chrono::steady_clock;
  Kind m_kind;
  Clock::time_point m_start;
#endif
};

}  // namespace ardentwick::copytimers
