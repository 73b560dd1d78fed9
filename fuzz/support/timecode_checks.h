#pragma once

#include <cmath>
#include <optional>

#include "engine/timecode/timecode.h"
#include "fuzz/support/fuzz_support.h"

namespace ardentwick::fuzzing {

// What every reader promises of a clip timecode it found: the rate is the start's own, the
// length a finite number of seconds, and the start can be shown and placed on a timeline.
inline void checkClip(const ClipTimecode& clip) {
  if (clip.rate != clip.start.rate()) fail("a clip timecode's rate differs from its start's");
  if (!std::isfinite(clip.duration)) fail("a clip timecode's length is not finite");
  if (!std::isfinite(clip.start.seconds())) fail("a start timecode is no finite time");
  if (clip.start.string().size() < 11) fail("a start timecode shows as " + clip.start.string());
}

inline void checkResult(const TimecodeReadResult& result) {
  if ((result.kind() == TimecodeReadResult::Kind::found) != result.clip().has_value()) {
    fail("a timecode result's kind and clip disagree");
  }
  if (result.clip()) checkClip(*result.clip());
}

inline void checkClip(const std::optional<ClipTimecode>& clip) {
  if (clip) checkClip(*clip);
}

}  // namespace ardentwick::fuzzing
