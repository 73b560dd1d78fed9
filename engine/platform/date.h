#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace ardentwick {

// A point in time, UTC, in microseconds. Holds every date from 1 January of year 1
// to the end of 9999; system_clock's nanoseconds would overflow before 1678.
using Date = std::chrono::sys_time<std::chrono::microseconds>;

namespace dates {

// 0001-01-01T00:00:00Z, the date given to files whose time is unknown.
Date distantPast();
Date now();

// File times: nothing when the time lies outside years 1 to 9999.
std::optional<Date> fromTimespec(const timespec& time);

// Seconds since 1970 and since 2001-01-01 UTC, as stored by some records.
double secondsSince1970(Date date);
double secondsSinceReferenceDate(Date date);
std::optional<Date> fromSecondsSince1970(double seconds);
std::optional<Date> fromSecondsSinceReferenceDate(double seconds);

// "2024-05-01T09:30:15.123Z" (milliseconds, truncated) or "2024-05-01T09:30:15Z".
std::string formatIso8601(Date date, bool withMilliseconds = true);
// Accepts "yyyy-MM-ddTHH:mm:ss", an optional fraction of any length, then "Z" or "±hh:mm"
// (or "±hhmm"). Years outside 1 to 9999 and anything else give nothing.
std::optional<Date> parseIso8601(std::string_view text);

// Local time (the process's time zone): "yyyy-MM-dd" and "yyyyMMdd-HHmmss".
std::string formatLocalDay(Date date);
std::string formatLocalStamp(Date date);
// Any strftime pattern in local time, for texts shown to people.
std::string formatLocal(Date date, const char* pattern);

}  // namespace dates
}  // namespace ardentwick
