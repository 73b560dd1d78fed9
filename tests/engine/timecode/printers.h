/*
 * Lets GoogleTest print timecode values when a comparison fails; it finds each PrintTo by
 * argument-dependent lookup, so they stand in the values' own namespace.
 */
#pragma once

#include <ostream>

#include "engine/timecode/timecode.h"

// Readable failure messages for the timecode values.
namespace ardentwick {

inline void PrintTo(const Timecode& timecode, std::ostream* out) {
  *out << timecode.string() << " (frame " << timecode.frameNumber() << " at "
       << FrameRates::label(timecode.rate()) << (timecode.dropFrame() ? " drop" : "") << ")";
}

inline void PrintTo(const ClipTimecode& clip, std::ostream* out) {
  PrintTo(clip.start, out);
  *out << " rate " << FrameRates::label(clip.rate) << ", " << clip.duration << " s, "
       << TimecodeSources::toRaw(clip.source);
}

inline void PrintTo(const TimecodeReadResult& result, std::ostream* out) {
  // The clip is dereferenced only for found. A kind added later would print nothing until it gets
  // a case here.
  switch (result.kind()) {
    case TimecodeReadResult::Kind::found:
      *out << "found ";
      PrintTo(*result.clip(), out);
      return;
    case TimecodeReadResult::Kind::none:
      *out << "none";
      return;
    case TimecodeReadResult::Kind::unreadableFormat:
      *out << "unreadableFormat";
      return;
  }
}

}  // namespace ardentwick
