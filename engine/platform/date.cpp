/*
 * Converts Date, a UTC time point in microseconds, to and from file timestamps, floating-point
 * second counts, ISO 8601 text and local calendar text. Conversions into Date that can fail return
 * nothing instead of throwing, and they end in checked, which holds the result to years 1 to 9999.
 * The ISO functions work in UTC, while the local formatters share localTm and so depend on the
 * time zone of the process.
 */
#include "engine/platform/date.h"

#include <date/date.h>

#include <cmath>
#include <cstdio>

namespace ardentwick::dates {

namespace {
using namespace std::chrono;

constexpr date::year kFirstYear{1};
constexpr date::year kLastYear{9999};

Date firstRepresentable() { return Date{date::sys_days{kFirstYear / 1 / 1}}; }
Date lastRepresentable() {
  // The last microsecond of 9999-12-31, so checked can treat both bounds as inclusive.
  return Date{date::sys_days{kLastYear / 12 / 31}} + hours{24} - microseconds{1};
}

std::optional<Date> checked(Date date) {
  if (date < firstRepresentable() || date > lastRepresentable()) return std::nullopt;
  return date;
}

std::optional<Date> fromSeconds(double seconds, Date epoch) {
  if (!std::isfinite(seconds)) return std::nullopt;
  // Far beyond year 9999 either way, and small enough that microseconds fit in 64 bits.
  constexpr double kLimit = 9e12;
  // 9e12 s is 9e18 microseconds, below the 64-bit limit of about 9.22e18 with room left to add the
  // 2001 epoch. The real year range is applied afterwards by checked.
  if (std::fabs(seconds) > kLimit) return std::nullopt;
  // Rounds to the nearest microsecond, since a decimal fraction is rarely exact in binary and
  // truncation could lose one.
  auto micros = static_cast<long long>(std::llround(seconds * 1e6));
  return checked(epoch + microseconds{micros});
}

Date referenceDate() { return Date{date::sys_days{date::year{2001} / 1 / 1}}; }

// Reads exactly `count` ASCII digits, with no sign or space allowed, and checks the bounds itself.
// On failure `value` may hold a partial number, so callers use it only after success.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

std::tm localTm(Date date) {
  // Floors so that times before 1970 land in the second they belong to: -0.5 s becomes -1, where a
  // plain cast would give 0.
  time_t seconds =
      static_cast<time_t>(floor<std::chrono::seconds>(date).time_since_epoch().count());
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}
}  // namespace

Date distantPast() { return firstRepresentable(); }

Date now() { return time_point_cast<microseconds>(system_clock::now()); }

std::optional<Date> fromTimespec(const timespec& time) {
  // Guard the multiplication: a hostile time stamp can hold any 64-bit value.
  constexpr long long kMaxSeconds = 253402300800LL;  // 10000-01-01
  constexpr long long kMinSeconds = -62135596800LL;  // 0001-01-01
  if (time.tv_sec < kMinSeconds || time.tv_sec >= kMaxSeconds) return std::nullopt;
  if (time.tv_nsec < 0 || time.tv_nsec >= 1000000000L) return std::nullopt;
  // Nanoseconds are cut, not rounded, so 999,999,999 stays within its second as 999,999
  // microseconds.
  return checked(Date{seconds{time.tv_sec} + microseconds{time.tv_nsec / 1000}});
}

double secondsSince1970(Date date) {
  return static_cast<double>(date.time_since_epoch().count()) / 1e6;
}

double secondsSinceReferenceDate(Date date) {
  return static_cast<double>((date - referenceDate()).count()) / 1e6;
}

std::optional<Date> fromSecondsSince1970(double seconds) { return fromSeconds(seconds, Date{}); }

std::optional<Date> fromSecondsSinceReferenceDate(double seconds) {
  return fromSeconds(seconds, referenceDate());
}

std::string formatIso8601(Date date, bool withMilliseconds) {
  // Flooring to the day keeps the time of day non-negative before 1970: one second before the
  // epoch is 1969-12-31 at 23:59:59.
  auto day = floor<date::days>(date);
  date::year_month_day ymd{day};
  date::hh_mm_ss<microseconds> time{date - day};
  char buffer[40];
  int year = static_cast<int>(ymd.year());
  if (withMilliseconds) {
    // Milliseconds are truncated, so .9996 prints as .999 and never has to carry into the seconds.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count() / 1000));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
  }
  return buffer;
}

std::optional<Date> parseIso8601(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length test must come before the first direct index, text[4]. The digits calls check their
  // own range.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) ||
      text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Year 0 and a leap second written as 60 are refused here. Month and day are left to ymd.ok(),
  // which knows month lengths and leap years.
  if (year < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                           date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;

  size_t at = 19;
  long long micros = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    size_t start = at;
    long long scale = 100000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      micros += (text[at] - '0') * scale;
      // The first digit is worth 100,000 microseconds, so "25" gives 200,000 + 50,000. After six
      // digits scale is 0: further digits are consumed but add nothing, so a fraction of any
      // length cannot overflow.
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  // A time without a zone is refused, because it would not name one instant.
  if (at >= text.size()) return std::nullopt;
  long long offsetSeconds = 0;
  if (text[at] == 'Z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int sign = text[at] == '+' ? 1 : -1;
    int offsetHours, offsetMinutes;
    if (!digits(text, at + 1, 2, offsetHours)) return std::nullopt;
    size_t minutesAt = at + 3;
    // The colon is optional, so "+02:00" and "+0200" both parse, but "+02" fails for want of
    // minutes.
    if (minutesAt < text.size() && text[minutesAt] == ':') ++minutesAt;
    if (!digits(text, minutesAt, 2, offsetMinutes)) return std::nullopt;
    if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
    offsetSeconds = sign * (offsetHours * 3600LL + offsetMinutes * 60LL);
    at = minutesAt + 2;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;

  Date local = Date{date::sys_days{ymd}} + hours{hour} + minutes{minute} + seconds{second} +
               microseconds{micros};
  // Local time is UTC plus the offset, so the offset is subtracted: 01:00 at +02:00 is 23:00 UTC
  // the day before. The range is checked after this shift, which can move a time at either end out
  // of it.
  return checked(local - seconds{offsetSeconds});
}

// Built by hand: strftime's %Y does not pad years below 1000 to four digits.
std::string formatLocalDay(Date date) {
  std::tm tm = localTm(date);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday);
  return buffer;
}

// Fixed-width fields make stamps sort as text in time order, except where the local clock is set
// back and an hour repeats.
std::string formatLocalStamp(Date date) {
  std::tm tm = localTm(date);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::string formatLocal(Date date, const char* pattern) {
  std::tm tm = localTm(date);
  char buffer[128];
  size_t length = std::strftime(buffer, sizeof buffer, pattern, &tm);
  // strftime returns 0 and leaves the buffer unspecified when the result does not fit, so the
  // string is built from the length. Such a pattern yields an empty string.
  return std::string(buffer, length);
}

}  // namespace ardentwick::dates
