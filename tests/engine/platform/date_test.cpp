/*
 * Checks the conversions between a UTC time point and ISO 8601 text, kernel file times,
 * floating-point seconds from two epochs, and local-time text. Expected instants are mostly built
 * with a small calendar helper, so they do not depend on the parser under test. The accepted range
 * runs from the start of year 1 to the end of year 9999, and the reading conversions answer with
 * an empty optional outside it. Local formats depend on the time zone, so those tests pin one
 * before they format anything.
 */
#include "engine/platform/date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/test_environment.h"

namespace ardentwick {
namespace {

using namespace std::chrono;

// Adds the parts up as plain durations from midnight UTC, without any time zone lookup. Nothing is
// range checked: an hour of 24 would roll into the next day instead of being refused.
Date utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0,
         long long micros = 0) {
  // The parameter named year hides the chrono type of the same name, hence the full qualification.
  return Date{sys_days{std::chrono::year{year} / month / day}} + hours{hour} + minutes{minute} +
         seconds{second} + microseconds{micros};
}

TEST(Dates, DistantPastIsFirstOfJanuaryOfYearOne) {
  EXPECT_EQ(dates::distantPast(), utc(1, 1, 1));
  EXPECT_EQ(dates::formatIso8601(dates::distantPast()), "0001-01-01T00:00:00.000Z");
}

TEST(Dates, RoundTripThroughIsoWriterAndReader_KeepsMilliseconds) {
  struct Case {
    Date date;
    const char* text;
    Date readBack;
  };
  // The third column differs from the first only where microseconds are lost. Rounding
  // 9999-12-31T23:59:59.999999 up would carry into year 10000, which the reader refuses, so
  // truncation also keeps the last instant readable.
  const Case cases[] = {
      {dates::distantPast(), "0001-01-01T00:00:00.000Z", dates::distantPast()},
      {utc(9999, 12, 31), "9999-12-31T00:00:00.000Z", utc(9999, 12, 31)},
      {utc(9999, 12, 31, 23, 59, 59, 999999), "9999-12-31T23:59:59.999Z",
       utc(9999, 12, 31, 23, 59, 59, 999000)},
      // The file keeps milliseconds: microseconds are truncated, not rounded.
      {utc(2024, 5, 1, 9, 30, 15, 123456), "2024-05-01T09:30:15.123Z",
       utc(2024, 5, 1, 9, 30, 15, 123000)},
      {utc(2024, 5, 1, 9, 30, 15, 999999), "2024-05-01T09:30:15.999Z",
       utc(2024, 5, 1, 9, 30, 15, 999000)},
      // Before 1970 the fraction still counts forward from the whole second.
      {utc(1969, 12, 31, 23, 59, 59, 250000), "1969-12-31T23:59:59.250Z",
       utc(1969, 12, 31, 23, 59, 59, 250000)},
      {utc(999, 3, 4, 5, 6, 7), "0999-03-04T05:06:07.000Z", utc(999, 3, 4, 5, 6, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = dates::formatIso8601(c.date);
    EXPECT_EQ(text, c.text);
    // An empty optional never equals a date, so a refused parse fails here too.
    EXPECT_EQ(dates::parseIso8601(text), c.readBack);
  }
}

TEST(Dates, FormatWithoutMilliseconds) {
  // Dropping the fraction truncates as well: 15.987654 seconds stay 15 and do not become 16.
  EXPECT_EQ(dates::formatIso8601(utc(2024, 5, 1, 9, 30, 15, 987654), false),
            "2024-05-01T09:30:15Z");
  EXPECT_EQ(dates::formatIso8601(utc(1, 1, 1), false), "0001-01-01T00:00:00Z");
}

TEST(Dates, ParseAcceptsFractionsAndOffsets) {
  struct Case {
    const char* text;
    Date expected;
  };
  // The offset is taken off to reach UTC: 04:00:15-0530 is 04:00:15 plus 5:30, so 09:30:15, and
  // 00:30+01:00 falls back to 23:30 on the day before. The colon in the offset is optional, and
  // fraction digits past the sixth are dropped.
  const Case cases[] = {
      {"2024-05-01T09:30:15Z", utc(2024, 5, 1, 9, 30, 15)},
      {"2024-05-01T09:30:15.5Z", utc(2024, 5, 1, 9, 30, 15, 500000)},
      {"2024-05-01T09:30:15.123456Z", utc(2024, 5, 1, 9, 30, 15, 123456)},
      {"2024-05-01T09:30:15.1234567891Z", utc(2024, 5, 1, 9, 30, 15, 123456)},
      {"2024-05-01T11:30:15+02:00", utc(2024, 5, 1, 9, 30, 15)},
      {"2024-05-01T04:00:15-0530", utc(2024, 5, 1, 9, 30, 15)},
      {"2024-05-01T00:30:00+01:00", utc(2024, 4, 30, 23, 30)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
      {"9999-12-31T23:59:59.999Z", utc(9999, 12, 31, 23, 59, 59, 999000)},
      {"0001-01-01T00:00:00Z", utc(1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dates::parseIso8601(c.text), c.expected);
  }
}

TEST(Dates, ParseRefusesEverythingElse) {
  // The year limits hold for the UTC result, not for the written year: 9999-12-31T23:30:00-01:00
  // is 00:30 on the first day of year 10000.
  const char* refused[] = {
      "2024-05-01 09:30:15",        // a blank instead of "T"
      "2024-05-01 09:30:15Z",       //
      "2024-05-01T09:30:15",        // no zone
      "2024-05-01T09:30:15.Z",      // an empty fraction
      "2024-05-01T09:30:15Zjunk",   // text after the zone
      "2024-05-01T09:30:15+2:00",   // a short offset
      "2024-05-01T09:30:15+24:00",  // an offset beyond a day
      "2024-05-01T24:00:00Z",       //
      "2024-05-01T09:60:00Z",       //
      "2024-05-01T09:30:60Z",       // no leap seconds
      "2023-02-29T00:00:00Z",       // not a leap year
      "2024-13-01T00:00:00Z",       //
      "2024-05-1T09:30:15Z",        //
      "0000-12-31T00:00:00Z",       // year 0
      "10000-01-01T00:00:00Z",      // five-digit year
      "0001-01-01T00:30:00+01:00",  // before year 1 in UTC
      "9999-12-31T23:30:00-01:00",  // after year 9999 in UTC
      "",                           //
      "2024-05-01",                 //
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dates::parseIso8601(text), std::nullopt);
  }
}

TEST(Dates, FileTimesAreCheckedAndTruncatedToMicroseconds) {
  // The last three nanosecond digits, 789, are cut off.
  EXPECT_EQ(dates::fromTimespec(timespec{1714555815, 123456789}),
            utc(2024, 5, 1, 9, 30, 15, 123456));
  // The next two values are the first second of year 1 and the last second of year 9999, both
  // still accepted.
  EXPECT_EQ(dates::fromTimespec(timespec{-62135596800LL, 0}), dates::distantPast());
  EXPECT_EQ(dates::fromTimespec(timespec{253402300799LL, 999999999}),
            utc(9999, 12, 31, 23, 59, 59, 999999));

  // Nanoseconds must lie in 0 to 999999999. The extreme second counts would overflow 64 bits if
  // scaled to microseconds, so the range has to be judged on the seconds.
  const timespec refused[] = {
      {-62135596801LL, 999999999},  // the last second of year 0
      {253402300800LL, 0},          // 10000-01-01
      {INT64_MAX, 0},
      {INT64_MIN, 0},
      {0, -1},
      {0, 1000000000},
  };
  for (const timespec& time : refused) {
    SCOPED_TRACE(time.tv_sec);
    EXPECT_EQ(dates::fromTimespec(time), std::nullopt);
  }
}

// A file time for the date, as the kernel gives it: whole seconds floored, nanoseconds from 0.
timespec timespecOf(Date date) {
  // Floor matters before 1970. For 1.5 seconds before the epoch it gives -2 and leaves half a
  // second over; truncation would give -1 and a negative remainder, which fromTimespec refuses.
  auto secs = std::chrono::floor<std::chrono::seconds>(date);
  timespec result{};
  result.tv_sec = static_cast<time_t>(secs.time_since_epoch().count());
  // The remainder is below one second, so the product stays below 1000000000 as a timespec
  // requires.
  result.tv_nsec = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(date - secs).count() * 1000);
  return result;
}

TEST(Dates, FromTimespecInvertsTheKernelsFileTimes) {
  for (Date date : {utc(2024, 5, 1, 9, 30, 15, 123456), utc(1969, 12, 31, 23, 59, 58, 500000),
                    dates::distantPast(), utc(9999, 12, 31, 23, 59, 59, 999999)}) {
    // Exact equality is fair here because the dates carry nothing finer than a microsecond.
    EXPECT_EQ(dates::fromTimespec(timespecOf(date)), date);
  }
  // Before 1970 the seconds count down and the nanoseconds still count up.
  EXPECT_EQ(dates::fromTimespec(timespec{-2, 500000000L}), utc(1969, 12, 31, 23, 59, 58, 500000));
}

TEST(Dates, SecondsSinceTheTwoEpochs) {
  Date reference = utc(2001, 1, 1);
  // The epochs lie 11323 days apart, and 11323 times 86400 is 978307200.
  EXPECT_DOUBLE_EQ(dates::secondsSince1970(reference), 978307200.0);
  EXPECT_DOUBLE_EQ(dates::secondsSinceReferenceDate(reference), 0.0);
  EXPECT_DOUBLE_EQ(dates::secondsSince1970(utc(1970, 1, 1, 0, 0, 1, 250000)), 1.25);
  EXPECT_DOUBLE_EQ(dates::secondsSinceReferenceDate(utc(2000, 12, 31, 23, 59, 59)), -1.0);

  EXPECT_EQ(dates::fromSecondsSince1970(1714555815.5), utc(2024, 5, 1, 9, 30, 15, 500000));
  EXPECT_EQ(dates::fromSecondsSinceReferenceDate(-1.0), utc(2000, 12, 31, 23, 59, 59));
  EXPECT_EQ(dates::fromSecondsSinceReferenceDate(0), reference);

  // 1e13 seconds are beyond year 9999 but their microseconds do not fit in 64 bits.
  const double refused[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300,  -1e300,
                            1e13,         -1e13,    9.3e12,    -9.3e12};
  // 9.3e12 seconds are 9.3e18 microseconds, just past the signed 64-bit limit of about 9.22e18.
  for (double seconds : refused) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(dates::fromSecondsSince1970(seconds), std::nullopt);
    EXPECT_EQ(dates::fromSecondsSinceReferenceDate(seconds), std::nullopt);
  }
  // These two fit in 64 bits and are refused by the calendar range alone; one second inside the
  // lower limit is accepted again.
  EXPECT_EQ(dates::fromSecondsSince1970(253402300800.0), std::nullopt);  // 10000-01-01
  EXPECT_EQ(dates::fromSecondsSince1970(-62135596801.0), std::nullopt);  // year 0
  EXPECT_EQ(dates::fromSecondsSince1970(-62135596800.0), dates::distantPast());
}

TEST(Dates, LocalFormatsFollowTheTimeZone) {
  // Two hours east of UTC, no daylight saving.
  testing::PinnedTimeZoneAndLocale pinned("XST-02");
  // 23:30:15 UTC is 01:30:15 on the next local day, so day and stamp both move to 2 May. The
  // fraction is dropped, not rounded up to 16 seconds.
  Date lateEvening = utc(2024, 5, 1, 23, 30, 15, 999999);
  EXPECT_EQ(dates::formatLocalDay(lateEvening), "2024-05-02");
  EXPECT_EQ(dates::formatLocalStamp(lateEvening), "20240502-013015");
  EXPECT_EQ(dates::formatLocal(lateEvening, "%H:%M"), "01:30");
  // The year keeps four digits even below 1000.
  EXPECT_EQ(dates::formatLocalDay(utc(999, 3, 4, 5)), "0999-03-04");
}

TEST(Dates, LocalFormatsInUtc) {
  testing::PinnedTimeZoneAndLocale pinned("UTC");
  EXPECT_EQ(dates::formatLocalDay(utc(2024, 5, 1, 23, 30)), "2024-05-01");
  EXPECT_EQ(dates::formatLocalStamp(utc(2024, 1, 2, 3, 4, 5)), "20240102-030405");
  // UTC matters for this row: in a zone west of it the same instant would still lie in year 0.
  EXPECT_EQ(dates::formatLocalDay(dates::distantPast()), "0001-01-01");
}

}  // namespace
}  // namespace ardentwick
