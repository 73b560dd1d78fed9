/*
 * Checks the table of card types: its order, the raw names used to store and parse a type, and the
 * properties looked up per type. Most tests walk kAllCases, so a new case is drawn into them and
 * has to be given its proxy bit, media kind and a display name of its own.
 */
#include "engine/sources/card_type.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ardentwick {
namespace {

TEST(CardType, AllCasesKeepDeclarationOrderFromSonyToUnknown) {
  ASSERT_EQ(CardTypes::kAllCases.size(), 20u);
  EXPECT_EQ(CardTypes::kAllCases.front(), CardType::sony);
  EXPECT_EQ(CardTypes::kAllCases.back(), CardType::unknown);
  for (size_t i = 0; i < CardTypes::kAllCases.size(); ++i) {
    // The ordinal has to equal the index. The proxy test below shifts its mask by the ordinal, so
    // a case inserted in the middle would move the bits of those after it.
    EXPECT_EQ(static_cast<size_t>(CardTypes::kAllCases[i]), i) << i;
  }
}

TEST(CardType, RawValueIsTheCaseNameAndRoundTrips) {
  std::set<std::string> raws;
  for (CardType type : CardTypes::kAllCases) {
    std::string raw = CardTypes::toRaw(type);
    // Two cases sharing a raw value would collapse into one entry and leave the set below 20.
    raws.insert(raw);
    EXPECT_EQ(CardTypes::fromRaw(raw), type) << raw;
  }
  EXPECT_EQ(raws.size(), 20u);
  EXPECT_STREQ(CardTypes::toRaw(CardType::blackmagicProRes), "blackmagicProRes");
  EXPECT_STREQ(CardTypes::toRaw(CardType::iPhone), "iPhone");
  EXPECT_STREQ(CardTypes::toRaw(CardType::zoomF8n), "zoomF8n");
}

TEST(CardType, FromRawMatchesExactlyAndCaseSensitively) {
  // Nothing is trimmed or case-folded before the match, and the empty string is no case either.
  for (const char* raw : {"Sony", "canonraw", "IPHONE", "arri", "", " sony", "sony "}) {
    EXPECT_EQ(CardTypes::fromRaw(raw), std::nullopt) << '"' << raw << '"';
  }
  EXPECT_EQ(CardTypes::fromRaw("unknown"), CardType::unknown);
}

TEST(CardType, ProxiesForEightFamiliesUnknownAmongThem) {
  // Bits 0, 1, 4, 5, 14, 15, 16 and 19 of the ordinal.
  constexpr unsigned kProxyMask = (1u << 0) | (1u << 1) | (1u << 4) | (1u << 5) | (1u << 14) |
                                  (1u << 15) | (1u << 16) | (1u << 19);
  for (CardType type : CardTypes::kAllCases) {
    // Shifting by the ordinal brings the type's own bit to the lowest place: sony, ordinal 0,
    // reads bit 0, and unknown, ordinal 19, reads bit 19; both are set.
    bool expected = (kProxyMask >> static_cast<unsigned>(type)) & 1u;
    EXPECT_EQ(CardTypes::supportsProxies(type), expected) << CardTypes::toRaw(type);
  }
}

TEST(CardType, OnlyRecordersAreAudioAndCarryATag) {
  for (CardType type : CardTypes::kAllCases) {
    bool recorder = type == CardType::zoomF8n || type == CardType::djiMic;
    SCOPED_TRACE(CardTypes::toRaw(type));
    EXPECT_EQ(CardTypes::audioTag(type).has_value(), recorder);
    if (recorder) {
      EXPECT_EQ(CardTypes::mediaKind(type), MediaKind::audio);
    } else if (type == CardType::unknown) {
      EXPECT_EQ(CardTypes::mediaKind(type), std::nullopt);
    } else {
      EXPECT_EQ(CardTypes::mediaKind(type), MediaKind::video);
    }
  }
  EXPECT_EQ(CardTypes::audioTag(CardType::zoomF8n), "F8n");
  EXPECT_EQ(CardTypes::audioTag(CardType::djiMic), "DJI");
}

TEST(CardType, DisplayNamesAreDistinctAndNotTheTags) {
  std::set<std::string> names;
  for (CardType type : CardTypes::kAllCases) names.insert(CardTypes::displayName(type));
  EXPECT_EQ(names.size(), 20u);
  // The same text serves as the camera's display name and as the microphone's audio tag, so
  // neither string alone identifies the type.
  EXPECT_STREQ(CardTypes::displayName(CardType::djiCamera), "DJI");
  EXPECT_EQ(CardTypes::audioTag(CardType::djiCamera), std::nullopt);
  EXPECT_STREQ(CardTypes::displayName(CardType::zoomF8n), "Zoom F8n Pro");
  EXPECT_STREQ(CardTypes::displayName(CardType::unknown), "Unknown card");
}

}  // namespace
}  // namespace ardentwick
