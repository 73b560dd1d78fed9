/*
 * Converts between frame counts, seconds and hh:mm:ss:ff labels, and between the enums and their
 * stored texts. A Timecode holds a count of real frames, and the rest is worked out from it on
 * demand: seconds() divides by the true rate, string() by the whole-number nominal rate. In drop
 * frame, fromString() subtracts the label numbers that were skipped and string() adds them back,
 * so the two must change together.
 */
#include "engine/timecode/timecode.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace ardentwick {

namespace FrameRates {

// fromRaw() compares with these texts, so changing one makes values stored under the old text
// unreadable.
const char* toRaw(FrameRate rate) {
  switch (rate) {
    case FrameRate::fps23_976:
      return "fps23_976";
    case FrameRate::fps24:
      return "fps24";
    case FrameRate::fps25:
      return "fps25";
    case FrameRate::fps29_97:
      return "fps29_97";
    case FrameRate::fps30:
      return "fps30";
    case FrameRate::fps50:
      return "fps50";
    case FrameRate::fps59_94:
      return "fps59_94";
    case FrameRate::fps60:
      return "fps60";
  }
  return "fps25";
}

std::optional<FrameRate> fromRaw(std::string_view raw) {
  for (FrameRate rate : kAllCases) {
    if (raw == toRaw(rate)) return rate;
  }
  return std::nullopt;
}

double framesPerSecond(FrameRate rate) {
  switch (rate) {
    case FrameRate::fps23_976:
      return 24000.0 / 1001.0;
    case FrameRate::fps24:
      return 24.0;
    case FrameRate::fps25:
      return 25.0;
    case FrameRate::fps29_97:
      return 30000.0 / 1001.0;
    case FrameRate::fps30:
      return 30.0;
    case FrameRate::fps50:
      return 50.0;
    case FrameRate::fps59_94:
      return 60000.0 / 1001.0;
    case FrameRate::fps60:
      return 60.0;
  }
  return 25.0;
}

// Labels count whole frames, so 23.976 uses 24 a second. The label 01:00:00:00 is then frame
// 86,400, which seconds() puts at 86,400 * 1001 / 24000 = 3603.6 s.
int nominal(FrameRate rate) {
  switch (rate) {
    case FrameRate::fps23_976:
    case FrameRate::fps24:
      return 24;
    case FrameRate::fps25:
      return 25;
    case FrameRate::fps29_97:
    case FrameRate::fps30:
      return 30;
    case FrameRate::fps50:
      return 50;
    case FrameRate::fps59_94:
    case FrameRate::fps60:
      return 60;
  }
  return 25;
}

const char* label(FrameRate rate) {
  switch (rate) {
    case FrameRate::fps23_976:
      return "23.976";
    case FrameRate::fps24:
      return "24";
    case FrameRate::fps25:
      return "25";
    case FrameRate::fps29_97:
      return "29.97";
    case FrameRate::fps30:
      return "30";
    case FrameRate::fps50:
      return "50";
    case FrameRate::fps59_94:
      return "59.94";
    case FrameRate::fps60:
      return "60";
  }
  return "25";
}

bool supportsDropFrame(FrameRate rate) {
  return rate == FrameRate::fps29_97 || rate == FrameRate::fps59_94;
}

bool isFractional(FrameRate rate) {
  switch (rate) {
    case FrameRate::fps23_976:
    case FrameRate::fps29_97:
    case FrameRate::fps59_94:
      return true;
    case FrameRate::fps24:
    case FrameRate::fps25:
    case FrameRate::fps30:
    case FrameRate::fps50:
    case FrameRate::fps60:
      return false;
  }
  return false;
}

std::optional<FrameRate> nearest(double value) {
  // The windows of neighbouring rates do not overlap, as even 23.976 and 24 lie 0.024 apart: 23.98
  // gives fps23_976, 23.988 gives nothing.
  for (FrameRate rate : kAllCases) {
    // NaN fails the comparison and so matches nothing.
    if (std::abs(framesPerSecond(rate) - value) <= 0.01) return rate;
  }
  return std::nullopt;
}

}  // namespace FrameRates

namespace {

// Frame numbers dropped at the start of every minute not divisible by ten.
std::int64_t droppedPerMinute(FrameRate rate) { return rate == FrameRate::fps59_94 ? 4 : 2; }

// A piece of a label: ASCII digits only (no sign, no space), within the signed 64-bit range.
std::optional<std::int64_t> labelNumber(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  // from_chars would accept a leading minus, so the characters are checked first; overflow is left
  // for it to report.
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

Timecode::Timecode(std::int64_t frameNumber, FrameRate rate, bool dropFrame)
    : m_frameNumber(frameNumber),
      m_rate(rate),
      m_dropFrame(dropFrame && FrameRates::supportsDropFrame(rate)) {}

Timecode Timecode::fromSeconds(double seconds, FrameRate rate, bool dropFrame) {
  double frames = std::round(seconds * FrameRates::framesPerSecond(rate));
  std::int64_t count = 0;
  // NaN has to be tested first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(frames)) {
    count = 0;
  } else if (frames >= 9223372036854775808.0) {  // 2^63
    count = std::numeric_limits<std::int64_t>::max();
  } else if (frames < -9223372036854775808.0) {
    count = std::numeric_limits<std::int64_t>::min();
  } else {
    count = static_cast<std::int64_t>(frames);
  }
  return Timecode(count, rate, dropFrame);
}

std::optional<Timecode> Timecode::fromString(std::string_view text, FrameRate rate) {
  std::vector<std::string_view> pieces;
  char lastSeparator = 0;
  size_t start = 0;
  // i runs one past the last character so that the final piece is pushed too. A separator at the
  // end leaves an empty piece, which labelNumber() refuses.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ':' || text[i] == ';' || text[i] == '.') {
      pieces.push_back(text.substr(start, i - start));
      if (i < text.size()) lastSeparator = text[i];
      start = i + 1;
    }
  }
  if (pieces.size() != 4) return std::nullopt;
  std::optional<std::int64_t> hours = labelNumber(pieces[0]);
  std::optional<std::int64_t> minutes = labelNumber(pieces[1]);
  std::optional<std::int64_t> seconds = labelNumber(pieces[2]);
  std::optional<std::int64_t> frames = labelNumber(pieces[3]);
  if (!hours || !minutes || !seconds || !frames) return std::nullopt;
  const std::int64_t perSecond = FrameRates::nominal(rate);
  // labelNumber() allows numbers up to the 64-bit limit, so these bounds also keep the product
  // below from overflowing.
  if (*hours > 23 || *minutes > 59 || *seconds > 59 || *frames >= perSecond) return std::nullopt;

  std::int64_t labelCount = ((*hours * 3600) + (*minutes * 60) + *seconds) * perSecond + *frames;
  if (lastSeparator == ':') return Timecode(labelCount, rate, false);

  if (!FrameRates::supportsDropFrame(rate)) return std::nullopt;
  const std::int64_t dropped = droppedPerMinute(rate);
  // The first labels of every minute but each tenth do not exist in drop frame.
  if (*seconds == 0 && *frames < dropped && *minutes % 10 != 0) return std::nullopt;
  const std::int64_t totalMinutes = *hours * 60 + *minutes;
  // At 29.97 two labels are skipped in every minute but each tenth. 00:01:00;02 has label count
  // 1802 and becomes frame 1802 - 2 * (1 - 0) = 1800; 00:10:00;00 becomes 18000 - 2 * (10 - 1) =
  // 17982.
  return Timecode(labelCount - dropped * (totalMinutes - totalMinutes / 10), rate, true);
}

double Timecode::seconds() const {
  return static_cast<double>(m_frameNumber) / FrameRates::framesPerSecond(m_rate);
}

std::string Timecode::string() const {
  const std::int64_t perSecond = FrameRates::nominal(m_rate);
  std::int64_t count = m_frameNumber < 0 ? 0 : m_frameNumber;
  if (m_dropFrame) {
    const std::int64_t dropped = droppedPerMinute(m_rate);
    // At 29.97 ten minutes hold 18000 - 18 = 17982 real frames, and a minute with dropped labels
    // holds 1798.
    const std::int64_t tenMinutes = perSecond * 600 - 9 * dropped;
    const std::int64_t droppedMinute = perSecond * 60 - dropped;
    // A day of real frames is 144 blocks of ten minutes and labels fold at 24 hours, so
    // folding first changes no label and keeps the renumbering below from overflowing.
    count %= 144 * tenMinutes;
    const std::int64_t withinTen = count % tenMinutes;
    // Puts back the labels skipped in the full blocks of ten minutes. withinTen is taken before
    // this, since count is no longer in real frames afterwards.
    count += (count / tenMinutes) * 9 * dropped;
    // The first minute of a block keeps all 1800 labels, two more than the others, and taking
    // dropped off first lines them up. Frame 1799 gives 1797 / 1798 = 0 and stays 00:00:59;29;
    // frame 1800 gives 1798 / 1798 = 1 and becomes 1802, shown as 00:01:00;02.
    if (withinTen >= dropped) count += dropped * ((withinTen - dropped) / droppedMinute);
  }
  const std::int64_t wholeSeconds = count / perSecond;
  const std::int64_t frames = count % perSecond;
  const std::int64_t hours = (wholeSeconds / 3600) % 24;
  const std::int64_t minutes = (wholeSeconds / 60) % 60;
  const std::int64_t secs = wholeSeconds % 60;
  return fmt::format("{:02d}:{:02d}:{:02d}{}{:02d}", hours, minutes, secs, m_dropFrame ? ';' : ':',
                     frames);
}

namespace TimecodeSources {

const char* toRaw(TimecodeSource source) {
  switch (source) {
    case TimecodeSource::embedded:
      return "embedded";
    case TimecodeSource::sidecar:
      return "sidecar";
    case TimecodeSource::bwf:
      return "bwf";
    case TimecodeSource::mxf:
      return "mxf";
    case TimecodeSource::ltc:
      return "ltc";
  }
  return "embedded";
}

std::optional<TimecodeSource> fromRaw(std::string_view raw) {
  // A new source must be in both the switch of toRaw() and kAllCases to be read back.
  for (TimecodeSource source : kAllCases) {
    if (raw == toRaw(source)) return source;
  }
  return std::nullopt;
}

}  // namespace TimecodeSources

}  // namespace ardentwick

// Built from the three fields that operator== compares, so equal timecodes get equal hashes.
std::size_t std::hash<ardentwick::Timecode>::operator()(
    const ardentwick::Timecode& timecode) const noexcept {
  std::size_t seed = std::hash<std::int64_t>()(timecode.frameNumber());
  auto combine = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(std::hash<std::string_view>()(ardentwick::FrameRates::toRaw(timecode.rate())));
  combine(std::hash<bool>()(timecode.dropFrame()));
  return seed;
}
