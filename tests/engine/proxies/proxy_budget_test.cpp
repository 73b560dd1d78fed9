// A conversion's CPU follows the pictures its helper reports, not the file's size: the caller's
// side of that rule, and the messages it reads the pictures from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/proxies/proxy_job.h"

namespace ardentwick {
namespace {

TEST(ProxyBudget, CpuFollowsThePicturesConverted_NotTheFilesSize) {
  struct Case {
    const char* name;
    ProxyConversion::Shape shape;
    std::uint64_t fileBytes;
  };
  const Case cases[] = {
      // Takes that compress well: a few KB a picture or less.
      {"20 min locked-off 1080p25", {1200, 25, 1920, 1080}, 39ULL << 20},
      {"10 min 2160p25 HEVC", {600, 25, 3840, 2160}, 40ULL << 20},
      {"60 min 720p30 screen", {3600, 30, 1280, 720}, 66ULL << 20},
      // The fragment run: a 16x16 track stating 2.9 M samples at 25 a second, in 2.9 MB.
      {"fragment run", {116000, 25, 16, 16}, 2'900'000},
      // A clip that states no length.
      {"no length", {0, 0, 1920, 1080}, 10ULL << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (ProxyScale scale : {ProxyScale::quarter, ProxyScale::full}) {
      for (ProxyCodec codec : {ProxyCodec::proRes, ProxyCodec::h264}) {
        const ProxyJob::ConvertBudget budget =
            ProxyJob::convertBudget(c.shape, c.fileBytes, scale, codec);
        // Before any picture: the same whatever the file's size, a few seconds for small
        // pictures (the fragment run's: 16x16).
        EXPECT_EQ(budget.cpuSeconds(0), budget.start.cpuSeconds);
        EXPECT_EQ(budget.start.cpuSeconds,
                  ProxyJob::convertBudget(c.shape, 1, scale, codec).start.cpuSeconds);
        if (c.shape.width == 16) {
          EXPECT_LE(budget.start.cpuSeconds, 3.1);
        }
        // Each picture of the clip's stated length earns the same CPU, at least 35 ns a pixel of
        // the clip's picture (what decoding, scaling and encoding took, measured) several times
        // over, however few bytes the file holds.
        const double pixels = static_cast<double>(c.shape.width) * c.shape.height;
        const auto stated = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(c.shape.seconds * c.shape.frameRate));
        const double perPicture = budget.cpuSeconds(1) - budget.cpuSeconds(0);
        EXPECT_GE(perPicture, 5 * 35e-9 * pixels);
        EXPECT_NEAR(budget.cpuSeconds(stated) - budget.cpuSeconds(stated - 1), perPicture, 1e-9);
        EXPECT_EQ(ProxyJob::convertBudget(c.shape, 1, scale, codec).cpuSeconds(stated),
                  budget.cpuSeconds(stated));
        // Pictures past twice the stated length and a minute more are not counted: a helper
        // that claims more than that earns nothing by it.
        const auto most = static_cast<std::int64_t>(budget.mostPictures);
        EXPECT_GE(budget.mostPictures, 2.0 * static_cast<double>(stated));
        EXPECT_EQ(budget.cpuSeconds(most + 1000), budget.cpuSeconds(most));
        EXPECT_EQ(budget.cpuSeconds(INT64_MAX), budget.cpuSeconds(most));
        EXPECT_EQ(budget.cpuSeconds(-5), budget.cpuSeconds(0));
      }
    }
  }
}

TEST(ProxyBudget, ProgressMessages_CarryTheFractionAndPictures_AndAnythingElseIsIgnored) {
  for (const ProxyConversion::Progress& sent :
       {ProxyConversion::Progress{0.25, 1}, ProxyConversion::Progress{std::nullopt, 42},
        ProxyConversion::Progress{1.0, 90'000}}) {
    ProxyConversion::Progress read{0.5, 7};
    ASSERT_TRUE(ProxyJob::readProgress(ProxyJob::progressMessage(sent), read));
    EXPECT_EQ(read.fraction.has_value(), sent.fraction.has_value());
    if (sent.fraction) {
      EXPECT_DOUBLE_EQ(*read.fraction, *sent.fraction);
    }
    EXPECT_EQ(read.pictures, sent.pictures);
  }
  // What a helper gone wrong could send: none of it is taken, and what was read stays.
  for (const char* message :
       {"", "P", "P0.5", "P0.5 ", "P 3", "P0.5 -3", "P0.5 3x", "P0.5  3", "Pnan 3", "Pinf 3",
        "P0.5x 3", "X0.5 3", "P0.5 99999999999999999999", "P- ", "P-- 3"}) {
    SCOPED_TRACE(message);
    ProxyConversion::Progress read{0.5, 7};
    EXPECT_FALSE(ProxyJob::readProgress(message, read));
    EXPECT_EQ(read.fraction, 0.5);
    EXPECT_EQ(read.pictures, 7);
  }
}

}  // namespace
}  // namespace ardentwick
