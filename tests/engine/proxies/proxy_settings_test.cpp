/*
 * Pins the fixed tables behind the proxy settings: the order of the scales and codecs, their raw
 * texts, display names and scale factors. Each table is walked in both directions, value to raw
 * text and back, and a last test feeds near misses to fromRaw, which has to answer nullopt for
 * them.
 */
#include "engine/proxies/proxy_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

TEST(ProxyScale, RawTextsFactorsAndNamesInSettingsOrder) {
  struct Case {
    ProxyScale scale;
    const char* raw;
    double factor;
    const char* displayName;
  };
  const Case cases[] = {
      {ProxyScale::quarter, "quarter", 0.25, "Quarter (540p)"},
      {ProxyScale::half, "half", 0.5, "Half (1080p)"},
      {ProxyScale::full, "full", 1.0, "Full (Original)"},
  };
  // An assertion that ends the test, because the loop uses the same index for both lists and a
  // shorter kAllCases would be read past its end.
  ASSERT_EQ(ProxyScales::kAllCases.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(ProxyScales::kAllCases[i], c.scale);
    EXPECT_STREQ(ProxyScales::toRaw(c.scale), c.raw);
    EXPECT_EQ(ProxyScales::fromRaw(c.raw), c.scale);
    // Exact comparison works here: 0.25, 0.5 and 1.0 have exact binary values.
    EXPECT_EQ(ProxyScales::factor(c.scale), c.factor);
    EXPECT_STREQ(ProxyScales::displayName(c.scale), c.displayName);
  }
}

TEST(ProxyCodec, RawTextsAndNamesInSettingsOrder) {
  struct Case {
    ProxyCodec codec;
    const char* raw;
    const char* displayName;
  };
  const Case cases[] = {
      {ProxyCodec::proRes, "proRes", "ProRes Proxy"},
      {ProxyCodec::h264, "h264", "H.264"},
  };
  ASSERT_EQ(ProxyCodecs::kAllCases.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(ProxyCodecs::kAllCases[i], c.codec);
    EXPECT_STREQ(ProxyCodecs::toRaw(c.codec), c.raw);
    EXPECT_EQ(ProxyCodecs::fromRaw(c.raw), c.codec);
    EXPECT_STREQ(ProxyCodecs::displayName(c.codec), c.displayName);
  }
}

TEST(ProxySettings, OnlyTheExactRawTextsDecode) {
  // Wrong case, a trailing space, an empty text, a display name and a bare number: fromRaw neither
  // trims nor folds case.
  const std::vector<std::string> notScales = {"Half", "HALF", "half ", "", "Quarter (540p)", "1"};
  for (const std::string& text : notScales) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ProxyScales::fromRaw(text), std::nullopt);
  }
  // "H.264" is the display name of h264 and "prores" differs from proRes by one capital.
  const std::vector<std::string> notCodecs = {"H.264", "H264", "prores", "ProRes Proxy", ""};
  for (const std::string& text : notCodecs) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ProxyCodecs::fromRaw(text), std::nullopt);
  }
}

}  // namespace
}  // namespace ardentwick
