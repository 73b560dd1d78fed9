#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ardentwick {

// The eight video rates the system knows, in the order FrameRates::kAllCases lists them and
// FrameRates::nearest tries them. Stored and exchanged by its raw text (the case name).
enum class FrameRate { fps23_976, fps24, fps25, fps29_97, fps30, fps50, fps59_94, fps60 };

namespace FrameRates {

inline constexpr std::array<FrameRate, 8> kAllCases = {
    FrameRate::fps23_976, FrameRate::fps24, FrameRate::fps25,    FrameRate::fps29_97,
    FrameRate::fps30,     FrameRate::fps50, FrameRate::fps59_94, FrameRate::fps60};

// The case name, e.g. "fps29_97".
const char* toRaw(FrameRate rate);
// Exactly one of the eight case names, case-sensitive; anything else is nothing.
std::optional<FrameRate> fromRaw(std::string_view raw);

// The real rate (24000/1001 for 23.976), for converting between frames and seconds.
double framesPerSecond(FrameRate rate);
// The frame count of one timecode second (24 for 23.976), for every label computation.
int nominal(FrameRate rate);
// The display form: "23.976", "24", "25", "29.97", "30", "50", "59.94", "60".
const char* label(FrameRate rate);
// True for 29.97 and 59.94 only.
bool supportsDropFrame(FrameRate rate);
// True for the rates of 1000/1001 of a whole number (23.976, 29.97, 59.94).
bool isFractional(FrameRate rate);

// The first rate, in table order, within 0.01 (inclusive) of a measured frames-per-second
// value; nothing for any other value, NaN included.
std::optional<FrameRate> nearest(double framesPerSecond);

}  // namespace FrameRates

// A count of real frames since 00:00:00:00 at a rate, optionally labelled in drop-frame style.
// Drop frame only changes the label: two timecodes with the same count denote the same
// instant. Negative counts and counts of a day or more are kept; only the label folds them.
class Timecode {
 public:
  // Drop frame is kept only at rates that support it; elsewhere the value is non-drop.
  Timecode(std::int64_t frameNumber, FrameRate rate, bool dropFrame = false);

  // The frame at a time offset: seconds times the real rate, rounded to the nearest integer
  // with halves away from zero. A time that is not finite gives frame 0; a count beyond the
  // 64-bit range stops at its end.
  static Timecode fromSeconds(double seconds, FrameRate rate, bool dropFrame = false);

  // Parses "hh:mm:ss:ff" (non-drop) or "hh:mm:ss;ff" / "hh:mm:ss.ff" (drop frame, only at
  // 29.97 and 59.94). Nothing for any text that is not a valid label at the rate.
  static std::optional<Timecode> fromString(std::string_view text, FrameRate rate);

  std::int64_t frameNumber() const noexcept { return m_frameNumber; }
  FrameRate rate() const noexcept { return m_rate; }
  bool dropFrame() const noexcept { return m_dropFrame; }

  // The count divided by the real rate; drop frame plays no part.
  double seconds() const;

  // The label hh:mm:ss:ff, or hh:mm:ss;ff in drop frame. A negative count shows as zero and
  // hours fold at 24.
  std::string string() const;

  friend bool operator==(const Timecode&, const Timecode&) = default;

 private:
  std::int64_t m_frameNumber;
  FrameRate m_rate;
  bool m_dropFrame;
};

// Where a clip's timecode came from. Stored by its raw text (the case name).
enum class TimecodeSource { embedded, sidecar, bwf, mxf, ltc };

namespace TimecodeSources {

inline constexpr std::array<TimecodeSource, 5> kAllCases = {
    TimecodeSource::embedded, TimecodeSource::sidecar, TimecodeSource::bwf, TimecodeSource::mxf,
    TimecodeSource::ltc};

const char* toRaw(TimecodeSource source);
std::optional<TimecodeSource> fromRaw(std::string_view raw);

}  // namespace TimecodeSources

// What a reader found for one clip. The readers set `rate` equal to `start.rate()`.
struct ClipTimecode {
  Timecode start;
  FrameRate rate;
  double duration = 0;  // seconds; 0 when the reader found no length
  TimecodeSource source;

  friend bool operator==(const ClipTimecode&, const ClipTimecode&) = default;
};

// The answer to "what is this clip's start timecode?".
class TimecodeReadResult {
 public:
  enum class Kind {
    found,             // a start timecode was read
    none,              // the file was looked at and carries no readable start timecode
    unreadableFormat,  // a format whose timecode cannot be read at all
  };

  static TimecodeReadResult found(ClipTimecode clip) {
    return TimecodeReadResult(Kind::found, std::move(clip));
  }
  static TimecodeReadResult none() { return TimecodeReadResult(Kind::none, std::nullopt); }
  static TimecodeReadResult unreadableFormat() {
    return TimecodeReadResult(Kind::unreadableFormat, std::nullopt);
  }

  Kind kind() const noexcept { return m_kind; }
  // The clip timecode of a found result; nothing for the other two.
  const std::optional<ClipTimecode>& clip() const noexcept { return m_clip; }

  friend bool operator==(const TimecodeReadResult&, const TimecodeReadResult&) = default;

 private:
  TimecodeReadResult(Kind kind, std::optional<ClipTimecode> clip)
      : m_kind(kind), m_clip(std::move(clip)) {}

  Kind m_kind;
  std::optional<ClipTimecode> m_clip;
};

}  // namespace ardentwick

template <>
struct std::hash<ardentwick::Timecode> {
  std::size_t operator()(const ardentwick::Timecode& timecode) const noexcept;
};
