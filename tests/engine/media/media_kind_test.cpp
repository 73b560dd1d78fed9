/*
 * Pins the raw text of each media kind in both directions, and checks that a text differing only
 * in letter case, a plural ending or a trailing blank parses to nullopt.
 */
#include "engine/media/media_kind.h"

#include <gtest/gtest.h>

namespace ardentwick {
namespace {

TEST(MediaKind, RawTextsRoundTripInCaseOrder) {
  const char* expected[] = {"video", "audio", "photo"};
  // The loop is bounded by kAllCases, so the expected array needs one text per case, in the same
  // order.
  for (size_t i = 0; i < MediaKinds::kAllCases.size(); ++i) {
    MediaKind kind = MediaKinds::kAllCases[i];
    EXPECT_STREQ(MediaKinds::toRaw(kind), expected[i]);
    EXPECT_EQ(MediaKinds::fromRaw(expected[i]), kind);
  }
}

TEST(MediaKind, FromRawRefusesEveryOtherText) {
  for (const char* raw : {"Video", "AUDIO", "photos", "", "video "}) {
    EXPECT_EQ(MediaKinds::fromRaw(raw), std::nullopt) << '"' << raw << '"';
  }
}

}  // namespace
}  // namespace ardentwick
