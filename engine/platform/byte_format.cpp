/*
 * Turns byte counts and durations in seconds into short English text, using integer arithmetic for
 * sizes so that no floating-point error reaches the digits. byteCount takes off the sign,
 * magnitudeText picks the unit and rounds to a scaled integer, and decimalText places the decimal
 * point in it. timeLeft and elapsed treat negative and non-finite input as 0 and cap the value
 * before casting it to an integer. No state is kept between calls.
 */
#include "engine/platform/byte_format.h"

#include <cmath>

namespace ardentwick::byteFormat {

namespace {

struct Unit {
  std::uint64_t size;
  int decimals;
  const char* name;
};

constexpr Unit kUnits[] = {
    {1000ULL, 0, "KB"},
    {1000ULL * 1000, 1, "MB"},
    {1000ULL * 1000 * 1000, 2, "GB"},
    {1000ULL * 1000 * 1000 * 1000, 2, "TB"},
};

std::uint64_t powerOfTen(int exponent) {
  std::uint64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

// `scaled` holds the value times 10^decimals; trailing zeros of the fraction are dropped.
std::string decimalText(std::uint64_t scaled, int decimals) {
  std::uint64_t scale = powerOfTen(decimals);
  std::string text = std::to_string(scaled / scale);
  if (decimals == 0) return text;
  std::string fraction = std::to_string(scaled % scale);
  // Puts back the leading zeros that to_string loses: 1205 with two decimals leaves 5, which must
  // become "05", or 12.05 would read 12.5.
  fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

std::string magnitudeText(std::uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  const Unit* chosen = nullptr;
  std::uint64_t scaled = 0;
  for (const Unit& unit : kUnits) {
    std::uint64_t scale = powerOfTen(unit.decimals);
    // Split before scaling so that no product can overflow; the remainder rounds half up.
    std::uint64_t whole = bytes / unit.size;
    std::uint64_t rest = bytes % unit.size;
    chosen = &unit;
    // 1,550,000 bytes in MB: whole is 1, rest 550,000, scale 10, so 10 + 12,000,000 / 2,000,000 =
    // 16, shown as "1.6 MB".
    scaled = whole * scale + (2 * rest * scale + unit.size) / (2 * unit.size);
    // Tested after rounding: 999,500 bytes round to 1000 KB, so the loop goes on and gives "1 MB".
    // TB has no successor and may exceed 1000.
    if (scaled < 1000 * scale) break;
  }
  return decimalText(scaled, chosen->decimals) + " " + chosen->name;
}

std::string counted(long long count, const char* singular) {
  std::string text = "About " + std::to_string(count) + " " + singular;
  if (count != 1) text += "s";
  return text;
}

long long roundedHalfUp(double value) {
  constexpr double kLimit = 1e15;  // far beyond any real time left; keeps the cast defined
  return static_cast<long long>(std::floor(std::fmin(value, kLimit) + 0.5));
}

}  // namespace

std::string byteCount(std::int64_t bytes) {
  // Negated as unsigned because the smallest int64 has no positive counterpart.
  if (bytes < 0) return "-" + magnitudeText(0 - static_cast<std::uint64_t>(bytes));
  return magnitudeText(static_cast<std::uint64_t>(bytes));
}

std::string timeLeft(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // A value that rounds up to a whole next unit is said in that unit: 59.6 s is a minute.
  if (seconds < 60) {
    long long count = roundedHalfUp(seconds);
    if (count < 60) return counted(count, "second");
  }
  if (seconds < 3600) {
    long long count = roundedHalfUp(seconds / 60);
    // 3599 s rounds to 60 minutes, so it falls through and becomes "About 1 hour".
    if (count < 60) return counted(count, "minute");
  }
  return counted(roundedHalfUp(seconds / 3600), "hour");
}

std::string elapsed(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  constexpr double kLimit = 1e15;
  auto total = static_cast<long long>(std::floor(std::fmin(seconds, kLimit)));
  struct Part {
    long long value;
    const char* unit;
  };
  const Part parts[] = {{total / 3600, "h"}, {total % 3600 / 60, "m"}, {total % 60, "s"}};
  std::string text;
  int shown = 0;
  for (const Part& part : parts) {
    // Units past the second one shown are cut off, not rounded: 3723 s gives "1h 2m".
    if (part.value == 0 || shown == 2) continue;
    if (!text.empty()) text += " ";
    text += std::to_string(part.value) + part.unit;
    ++shown;
  }
  return text.empty() ? "0s" : text;
}

}  // namespace ardentwick::byteFormat
