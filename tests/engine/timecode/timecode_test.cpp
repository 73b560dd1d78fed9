/*
 * Pins down the value types a timecode result is made of: frame rates, frame counts with their
 * labels, sources and the read result. Conversions are checked in both directions, so that a label
 * or raw text also leads back to its value. A Timecode is a frame count with a rate and a
 * drop-frame flag, and its label is worked out from the count, which is why counts such as 1800
 * and 17982 return in several tests. The drop-frame numbering is also compared with libavutil over
 * a whole day, independently of the hand-written rows.
 */
#include "engine/timecode/timecode.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/engine/timecode/printers.h"

namespace ardentwick {
namespace {

// A fractional rate does not imply drop frame: 23.976 is fractional and has none. The nominal
// value is the whole number of frames that labels count in a second, so 30 for 29.97.
TEST(FrameRate, TableColumnsAndRawTexts) {
  struct Row {
    FrameRate rate;
    const char* raw;
    double fps;
    int nominal;
    const char* label;
    bool dropFrame;
    bool fractional;
  };
  // The rows must stand in the order of kAllCases, because they are compared by index. The
  // fractional speeds are 24000, 30000 and 60000 divided by 1001, written out to full double
  // precision since the check is for exact equality.
  const std::vector<Row> rows = {
      {FrameRate::fps23_976, "fps23_976", 23.976023976023978, 24, "23.976", false, true},
      {FrameRate::fps24, "fps24", 24.0, 24, "24", false, false},
      {FrameRate::fps25, "fps25", 25.0, 25, "25", false, false},
      {FrameRate::fps29_97, "fps29_97", 29.97002997002997, 30, "29.97", true, true},
      {FrameRate::fps30, "fps30", 30.0, 30, "30", false, false},
      {FrameRate::fps50, "fps50", 50.0, 50, "50", false, false},
      {FrameRate::fps59_94, "fps59_94", 59.94005994005994, 60, "59.94", true, true},
      {FrameRate::fps60, "fps60", 60.0, 60, "60", false, false},
  };
  // Must hold before the loop indexes kAllCases by row, and makes a newly added rate fail until it
  // has a row here.
  ASSERT_EQ(rows.size(), FrameRates::kAllCases.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(FrameRates::kAllCases[i], row.rate);
    EXPECT_STREQ(FrameRates::toRaw(row.rate), row.raw);
    EXPECT_EQ(FrameRates::fromRaw(row.raw), row.rate);
    EXPECT_EQ(FrameRates::framesPerSecond(row.rate), row.fps);
    EXPECT_EQ(FrameRates::nominal(row.rate), row.nominal);
    EXPECT_STREQ(FrameRates::label(row.rate), row.label);
    EXPECT_EQ(FrameRates::supportsDropFrame(row.rate), row.dropFrame);
    EXPECT_EQ(FrameRates::isFractional(row.rate), row.fractional);
  }
  // Raw texts match exactly: case, a trailing space, the display label and a dot in place of the
  // underscore are all refused.
  for (const char* other : {"", "FPS25", "fps25 ", "25", "fps29.97"}) {
    EXPECT_EQ(FrameRates::fromRaw(other), std::nullopt) << other;
  }
}

TEST(FrameRate, NearestWithinOneHundredth) {
  struct Case {
    double value;
    std::optional<FrameRate> rate;
  };
  // 59.95 is about 0.00994 from 59.94006 and matches, while 23.966 is about 0.01002 below 23.97602
  // and does not. Neighbouring rates lie at least 0.0239 apart, so a value cannot be within a
  // hundredth of two. NaN and infinity must come out empty as well.
  const std::vector<Case> cases = {
      {23.98, FrameRate::fps23_976}, {59.95, FrameRate::fps59_94},
      {30.005, FrameRate::fps30},    {29.97, FrameRate::fps29_97},
      {25.0099, FrameRate::fps25},   {24.0101, std::nullopt},
      {23.966, std::nullopt},        {24.011, std::nullopt},
      {48.0, std::nullopt},          {47.952, std::nullopt},
      {0.0, std::nullopt},           {-25.0, std::nullopt},
      {std::nan(""), std::nullopt},  {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameRates::nearest(c.value), c.rate) << c.value;
  }
}

TEST(Timecode, DropFrameOnlyWhereTheRateHasIt) {
  for (FrameRate rate : FrameRates::kAllCases) {
    // Drop frame is requested for every rate, including those without it. The constructor and
    // fromSeconds() both have to clear the flag there instead of storing it.
    Timecode timecode(100, rate, true);
    EXPECT_EQ(timecode.dropFrame(), FrameRates::supportsDropFrame(rate)) << FrameRates::toRaw(rate);
    EXPECT_EQ(Timecode::fromSeconds(4, rate, true).dropFrame(),
              FrameRates::supportsDropFrame(rate));
  }
  // Equality sees the stored flag, not the requested one, so at 25 the two are the same value. At
  // 29.97 the flag survives and keeps them apart, and so does the rate itself for 24 and 23.976,
  // which share the nominal 24.
  EXPECT_EQ(Timecode(100, FrameRate::fps25, true), Timecode(100, FrameRate::fps25, false));
  EXPECT_NE(Timecode(100, FrameRate::fps29_97, true), Timecode(100, FrameRate::fps29_97, false));
  EXPECT_NE(Timecode(100, FrameRate::fps24), Timecode(100, FrameRate::fps23_976));
}

TEST(Timecode, HashCombinesAllThreeFields) {
  // Each pair of neighbours differs in one or more fields, so five entries remain. The last one
  // asks for drop frame at 25 and is stored without it, which is why the lookup below finds it
  // with a plain timecode.
  std::unordered_set<Timecode> set = {
      Timecode(100, FrameRate::fps29_97, true), Timecode(100, FrameRate::fps29_97, false),
      Timecode(100, FrameRate::fps30), Timecode(101, FrameRate::fps30),
      Timecode(100, FrameRate::fps25, true)};
  EXPECT_EQ(set.size(), 5u);
  EXPECT_EQ(set.count(Timecode(100, FrameRate::fps25)), 1u);
  EXPECT_EQ(std::hash<Timecode>()(Timecode(7, FrameRate::fps50)),
            std::hash<Timecode>()(Timecode(7, FrameRate::fps50)));
}

TEST(Timecode, FromSecondsRoundsHalvesAwayFromZero) {
  struct Case {
    double seconds;
    FrameRate rate;
    bool dropFrame;
    std::int64_t frames;
  };
  // Halves move away from zero on both sides: -0.02 s at 25 is -0.5 frames and becomes -1, while
  // 0.46 s is 11.5 and becomes 12. The count uses the true rate, so 600 s at 29.97 is 17982.018
  // frames, not 18000.
  const std::vector<Case> cases = {
      {0.5, FrameRate::fps25, false, 13},  // 12.5 frames
      {-0.5, FrameRate::fps25, false, -13},       {-0.02, FrameRate::fps25, false, -1},
      {0.46, FrameRate::fps25, false, 12},        {600, FrameRate::fps29_97, true, 17982},
      {3600, FrameRate::fps23_976, false, 86314},  // 86313.686…
      {3600, FrameRate::fps25, false, 90000},     {86399.96, FrameRate::fps25, false, 2159999},
  };
  for (const Case& c : cases) {
    Timecode timecode = Timecode::fromSeconds(c.seconds, c.rate, c.dropFrame);
    EXPECT_EQ(timecode.frameNumber(), c.frames) << c.seconds;
    EXPECT_EQ(timecode.rate(), c.rate);
  }
  Timecode tenMinutes = Timecode::fromSeconds(600, FrameRate::fps29_97, true);
  EXPECT_TRUE(tenMinutes.dropFrame());
  // Going back to seconds does not restore the 600 that went in: the count was rounded to 17982,
  // and 17982 × 1001 / 30000 is 599.9994.
  EXPECT_NEAR(tenMinutes.seconds(), 599.9994, 1e-9);
  EXPECT_DOUBLE_EQ(Timecode(-25, FrameRate::fps25).seconds(), -1.0);
}

TEST(Timecode, FromSecondsBeyondRangeStaysDefined) {
  // Times 60 this is far outside 64 bits, and converting such a double to an integer is undefined
  // in C++. The result therefore has to be limited to the largest or smallest count before the
  // conversion, and NaN needs a value of its own, 0.
  double huge = 1e300;
  EXPECT_EQ(Timecode::fromSeconds(huge, FrameRate::fps60).frameNumber(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Timecode::fromSeconds(-huge, FrameRate::fps60).frameNumber(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Timecode::fromSeconds(std::nan(""), FrameRate::fps60).frameNumber(), 0);
  // The label of the largest count still prints (drop frame renumbers without overflow).
  Timecode largest(std::numeric_limits<std::int64_t>::max(), FrameRate::fps59_94, true);
  // Eleven characters are HH:MM:SS;FF. A count that overflowed or was not wrapped at a day could
  // produce a sign or more hour digits.
  EXPECT_EQ(largest.string().size(), 11u);
}

TEST(Timecode, Labels) {
  struct Case {
    std::int64_t frames;
    FrameRate rate;
    bool dropFrame;
    const char* label;
  };
  // At 29.97 drop frame skips labels 00 and 01 at each minute except every tenth, so ten minutes
  // hold 18000 - 9 × 2 = 17982 frames; 59.94 skips four and holds 35964. Frame 1800 is thus
  // 00:01:00;02. Labels wrap after 24 hours: 2250000 frames at 25 are 25 hours and print as
  // 01:00:00:00. Negative counts print as zero.
  const std::vector<Case> cases = {
      {1799, FrameRate::fps29_97, true, "00:00:59;29"},
      {1800, FrameRate::fps29_97, true, "00:01:00;02"},
      {17982, FrameRate::fps29_97, true, "00:10:00;00"},
      {107892, FrameRate::fps29_97, true, "01:00:00;00"},
      {2589407, FrameRate::fps29_97, true, "23:59:59;29"},
      {2589408, FrameRate::fps29_97, true, "00:00:00;00"},
      {3599, FrameRate::fps59_94, true, "00:00:59;59"},
      {3600, FrameRate::fps59_94, true, "00:01:00;04"},
      {35964, FrameRate::fps59_94, true, "00:10:00;00"},
      {-1, FrameRate::fps25, false, "00:00:00:00"},
      {-500, FrameRate::fps29_97, true, "00:00:00;00"},
      {2250000, FrameRate::fps25, false, "01:00:00:00"},
      {1800, FrameRate::fps29_97, false, "00:01:00:00"},
      {86313, FrameRate::fps23_976, false, "00:59:56:09"},
      {111694, FrameRate::fps29_97, false, "01:02:03:04"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Timecode(c.frames, c.rate, c.dropFrame).string(), c.label) << c.frames;
  }
}

// The separator before the frames decides the kind: a semicolon or dot means drop frame, a colon
// non-drop. The earlier separators do not matter, as 01;02;03:04 shows. A drop-frame label is
// refused at a rate without drop frame instead of being read as non-drop.
TEST(Timecode, ParsingLabels) {
  struct Case {
    const char* text;
    FrameRate rate;
    std::optional<Timecode> expected;
  };
  // Labels that drop frame skips, such as 00:01:00;00, have no count and are refused. 00:01:00.04
  // at 29.97 is two frames past ;02, so 1802. Fields may be short or padded with zeros: 1:2:3:4 at
  // 25 is 3723 × 25 + 4 = 93079. Signs, spaces, empty fields and numbers too large to hold are
  // refused, and frames must stay below the nominal rate.
  const std::vector<Case> cases = {
      {"00:01:00;00", FrameRate::fps29_97, std::nullopt},
      {"00:01:00;01", FrameRate::fps29_97, std::nullopt},
      {"00:01:00;02", FrameRate::fps29_97, Timecode(1800, FrameRate::fps29_97, true)},
      {"00:01:00.04", FrameRate::fps29_97, Timecode(1802, FrameRate::fps29_97, true)},
      {"00:10:00;00", FrameRate::fps29_97, Timecode(17982, FrameRate::fps29_97, true)},
      {"00:00:00.00", FrameRate::fps29_97, Timecode(0, FrameRate::fps29_97, true)},
      {"01;02;03:04", FrameRate::fps29_97, Timecode(111694, FrameRate::fps29_97, false)},
      {"00:01:00:00", FrameRate::fps29_97, Timecode(1800, FrameRate::fps29_97, false)},
      {"00:01:00;03", FrameRate::fps59_94, std::nullopt},
      {"00:01:00.04", FrameRate::fps59_94, Timecode(3600, FrameRate::fps59_94, true)},
      {"01:02:03;04", FrameRate::fps25, std::nullopt},
      {"01:02:03.04", FrameRate::fps25, std::nullopt},
      {"01:02:03;04", FrameRate::fps30, std::nullopt},
      {"01:02:03;04", FrameRate::fps23_976, std::nullopt},
      {"01:02:03:25", FrameRate::fps25, std::nullopt},
      {"01:02:03:24", FrameRate::fps25, Timecode(93099, FrameRate::fps25)},
      {"24:00:00:00", FrameRate::fps25, std::nullopt},
      {"23:60:00:00", FrameRate::fps25, std::nullopt},
      {"23:00:60:00", FrameRate::fps25, std::nullopt},
      {"01:02:03", FrameRate::fps25, std::nullopt},
      {"01:02:03:04:05", FrameRate::fps25, std::nullopt},
      {"01::03:04", FrameRate::fps25, std::nullopt},
      {"+1:02:03:04", FrameRate::fps25, std::nullopt},
      {" 1:02:03:04", FrameRate::fps25, std::nullopt},
      {"1:02:03:04 ", FrameRate::fps25, std::nullopt},
      {"-1:02:03:04", FrameRate::fps25, std::nullopt},
      {"1:2:3:4", FrameRate::fps25, Timecode(93079, FrameRate::fps25)},
      {"0001:0002:0003:0004", FrameRate::fps25, Timecode(93079, FrameRate::fps25)},
      {"99999999999999999999:00:00:00", FrameRate::fps25, std::nullopt},
      {"\xd9\xa1:02:03:04", FrameRate::fps25, std::nullopt},  // Arabic-Indic digit one
      {"", FrameRate::fps25, std::nullopt},
      {":::", FrameRate::fps25, std::nullopt},
      {"00:00:00:59", FrameRate::fps59_94, Timecode(59, FrameRate::fps59_94)},
      {"00:00:00:60", FrameRate::fps60, std::nullopt},
      {"00:00:00:23", FrameRate::fps23_976, Timecode(23, FrameRate::fps23_976)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Timecode::fromString(c.text, c.rate), c.expected) << c.text;
  }
}

// Every count of a day in drop frame prints what libavutil prints and parses back to itself.
TEST(Timecode, EveryDropFrameCountOfADayMatchesLibavutil) {
  // The day is the number of drop-frame labels in 24 hours: 144 blocks of ten minutes with 17982
  // frames make 2589408, and twice that at 59.94.
  struct Rate {
    FrameRate rate;
    AVRational fps;
    std::int64_t day;
  };
  for (Rate r : {Rate{FrameRate::fps29_97, {30000, 1001}, 2589408},
                 Rate{FrameRate::fps59_94, {60000, 1001}, 5178816}}) {
    SCOPED_TRACE(FrameRates::label(r.rate));
    AVTimecode reference{};
    // Started at frame 0, so that the number passed for each label below is the count itself.
    ASSERT_EQ(av_timecode_init(&reference, r.fps, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr), 0);
    char expected[AV_TIMECODE_STR_SIZE];
    int failures = 0;
    // Stops after about five failures, since a wrong rule would otherwise report almost every one
    // of millions of counts. One count can add two, so the total may reach six.
    for (std::int64_t count = 0; count < r.day && failures < 5; ++count) {
      Timecode timecode(count, r.rate, true);
      std::string label = timecode.string();
      av_timecode_make_string(&reference, expected, static_cast<int>(count));
      if (label != expected) {
        ADD_FAILURE() << count << ": " << label << " != " << expected;
        ++failures;
      }
      // A label that is refused gives an empty optional, which also differs from the timecode and
      // is reported here.
      if (Timecode::fromString(label, r.rate) != timecode) {
        ADD_FAILURE() << count << ": " << label << " does not parse back";
        ++failures;
      }
    }
    EXPECT_EQ(Timecode(r.day, r.rate, true).string(), "00:00:00;00");
  }
}

TEST(Timecode, NonDropLabelsRoundTripAtEveryRate) {
  for (FrameRate rate : FrameRates::kAllCases) {
    // Without drop frame a label day holds 86400 × the nominal rate, also at fractional rates:
    // 2073600 for 23.976, counted as 24. It therefore lasts slightly longer than a real day there.
    const std::int64_t day = 86400LL * FrameRates::nominal(rate);
    // Both ends of the day and a point inside it: at 25, day / 3 + 7 is 720007, or 08:00:00:07.
    // The full day is left out because it prints as zero and so cannot parse back to itself.
    for (std::int64_t count : {std::int64_t{0}, std::int64_t{1}, day / 3 + 7, day - 1}) {
      Timecode timecode(count, rate, false);
      EXPECT_EQ(Timecode::fromString(timecode.string(), rate), timecode)
          << FrameRates::label(rate) << " " << count;
    }
    EXPECT_EQ(Timecode(day, rate).string(), "00:00:00:00");
  }
}

TEST(TimecodeSource, RawTexts) {
  const std::vector<std::pair<TimecodeSource, const char*>> rows = {
      {TimecodeSource::embedded, "embedded"},
      {TimecodeSource::sidecar, "sidecar"},
      {TimecodeSource::bwf, "bwf"},
      {TimecodeSource::mxf, "mxf"},
      {TimecodeSource::ltc, "ltc"}};
  for (auto [source, raw] : rows) {
    EXPECT_STREQ(TimecodeSources::toRaw(source), raw);
    EXPECT_EQ(TimecodeSources::fromRaw(raw), source);
  }
  // Like the rates, sources are matched with regard to case, so the text must be written exactly
  // as toRaw() gives it.
  EXPECT_EQ(TimecodeSources::fromRaw("BWF"), std::nullopt);
}

TEST(TimecodeReadResult, EqualCaseByCase) {
  ClipTimecode clip{Timecode(10, FrameRate::fps25), FrameRate::fps25, 2.0, TimecodeSource::bwf};
  // A copy that differs in its duration alone, which shows that the comparison of found results
  // looks into the clip and not just at the kind.
  ClipTimecode other = clip;
  other.duration = 3.0;
  EXPECT_EQ(TimecodeReadResult::found(clip), TimecodeReadResult::found(clip));
  EXPECT_NE(TimecodeReadResult::found(clip), TimecodeReadResult::found(other));
  EXPECT_NE(TimecodeReadResult::found(clip), TimecodeReadResult::none());
  EXPECT_EQ(TimecodeReadResult::none(), TimecodeReadResult::none());
  // Neither carries a clip, so the kind has to take part in the comparison to keep them apart.
  EXPECT_NE(TimecodeReadResult::none(), TimecodeReadResult::unreadableFormat());
  EXPECT_EQ(TimecodeReadResult::found(clip).clip(), clip);
  EXPECT_EQ(TimecodeReadResult::none().clip(), std::nullopt);
  EXPECT_EQ(TimecodeReadResult::found(clip).kind(), TimecodeReadResult::Kind::found);
}

}  // namespace
}  // namespace ardentwick
