/*
 * Pins the exact English wording of byte counts, remaining times and elapsed times. Tables pair an
 * input with its text, and the loops print the input on failure because several rows share the
 * same expected text. The helpers keep no state between calls that the rows depend on, so rows can
 * be added in any order.
 */
#include "engine/platform/byte_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace ardentwick {
namespace {

TEST(ByteFormat, ByteCount_PicksUnitRoundsHalfUpAndDropsTrailingZeros) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Units step by 1000, with no decimals for KB, one for MB and two for GB and TB. 999950000 is
  // 999.95 MB, which rounds to 1000.0 and so moves up to 1 GB. The smallest int64 has no positive
  // counterpart, so its magnitude cannot be had by plain negation.
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {12345, "12 KB"},
      {999499, "999 KB"},
      {999500, "1 MB"},  // 999.5 KB rounds to 1000 KB, which is said as 1 MB
      {1000000, "1 MB"},
      {1500000, "1.5 MB"},
      {1549999, "1.5 MB"},
      {1550000, "1.6 MB"},
      {12345678, "12.3 MB"},
      {999950000, "1 GB"},
      {1000000000, "1 GB"},
      {1100000000, "1.1 GB"},
      {12345000000, "12.35 GB"},
      {12344999999, "12.34 GB"},
      {1000000000000, "1 TB"},
      {2005000000000, "2.01 TB"},
      {123456789012345678, "123456.79 TB"},
      {std::numeric_limits<std::int64_t>::max(), "9223372.04 TB"},
      {-1, "-1 byte"},
      {-1500000, "-1.5 MB"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372.04 TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byteFormat::byteCount(c.bytes), c.text) << c.bytes;
  }
}

TEST(ByteFormat, TimeLeft_UsesLargestWholeUnitAndSingular) {
  struct Case {
    double seconds;
    const char* text;
  };
  // The next unit takes over after rounding: 3569 seconds are 59.48 minutes and stay 59, while
  // 3570 are 59.5, round to 60 and become 1 hour.
  const Case cases[] = {
      {0, "About 0 seconds"},
      {0.4, "About 0 seconds"},
      {0.5, "About 1 second"},
      {1, "About 1 second"},
      {42.5, "About 43 seconds"},
      {59.4, "About 59 seconds"},
      {59.6, "About 1 minute"},  // rounds to 60 seconds: said in the next unit
      {60, "About 1 minute"},
      {89, "About 1 minute"},
      {90, "About 2 minutes"},
      {3569, "About 59 minutes"},
      {3570, "About 1 hour"},
      {3600, "About 1 hour"},
      {5399, "About 1 hour"},
      {5400, "About 2 hours"},
      {360000, "About 100 hours"},
      {-5, "About 0 seconds"},
      {std::numeric_limits<double>::quiet_NaN(), "About 0 seconds"},
      {std::numeric_limits<double>::infinity(), "About 0 seconds"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byteFormat::timeLeft(c.seconds), c.text) << c.seconds;
  }
}

TEST(ByteFormat, Elapsed_ShowsAtMostTwoNonZeroUnits) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Fractions are cut, not rounded. 3607 is 1h 0m 7s, and skipping the zero minutes leaves room
  // for the seconds.
  const Case cases[] = {
      {0, "0s"},
      {0.9, "0s"},
      {-30, "0s"},
      {42, "42s"},
      {60, "1m"},
      {123, "2m 3s"},
      {3600, "1h"},
      {3607, "1h 7s"},
      {3725, "1h 2m"},  // seconds fall away as
                        // the third unit
      {90061, "25h 1m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byteFormat::elapsed(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace ardentwick
