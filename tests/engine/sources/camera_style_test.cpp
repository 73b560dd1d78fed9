/*
 * Checks what is chosen to picture a camera: a style from CameraStyles::of and an optional art
 * name from CameraArt::art, both looked up from a card type and an optional display model. One
 * table runs both lookups on the same input, because they follow separate rules and may disagree
 * on how much they know about a model. A second table tests the number rule for Canon cinema
 * models at its edges. The last test covers the string forms of the styles and the full art name.
 */
#include "engine/sources/camera_style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ardentwick {

// GoogleTest finds this through the namespace of CameraStyle, so it has to stand outside the
// anonymous namespace below. Without it, a failed check would not show the style by its raw name.
void PrintTo(CameraStyle style, std::ostream* out) { *out << CameraStyles::toRaw(style); }

namespace {

// One input with both expected answers. An empty model stands for a card whose model is not known,
// an empty style for a card type without one, and an empty art for a camera that has a style at
// most.
struct Row {
  CardType type;
  std::optional<std::string> model;
  std::optional<CameraStyle> style;
  std::optional<std::string> art;
};

// The style can be more exact than the art: FX2 is compactCinema but shares the sony-alpha art
// with the mirrorless bodies. The card type supplies the style when the model does not settle it,
// so Canon C1000 is mirrorless on a canon card and cinema on a canonRaw one. Some types ignore the
// model: a zoomF8n card stays a field recorder even with Sony FX6, and an unknown card gets
// nothing even with Sony FX3.
TEST(CameraStyle, StyleAndArtFollowTheirOwnPrecedence) {
  using S = CameraStyle;
  const std::vector<Row> rows = {
      {CardType::sony, "Sony FX3", S::compactCinema, "sony-fx3"},
      {CardType::sony, "Sony FX30", S::compactCinema, "sony-fx3"},
      {CardType::sony, "Sony FX6", S::cinema, "sony-fx6"},
      {CardType::sony, "Sony Venice 2", S::cinema, "sony-venice"},
      {CardType::sony, "Sony A7S III", S::mirrorless, "sony-alpha"},
      {CardType::sony, "Sony ZV-E1", S::mirrorless, "sony-zv"},
      {CardType::sony, "Sony FX2", S::compactCinema, "sony-alpha"},
      {CardType::sony, "sony fx3", S::compactCinema, "sony-fx3"},
      {CardType::sony, std::nullopt, S::mirrorless, std::nullopt},
      {CardType::canon, "Canon EOS C70", S::compactCinema, "canon-c70"},
      {CardType::canon, "Canon EOS C300 Mark III", S::cinema, "canon-cinema"},
      {CardType::canon, "Canon EOS C500MKII", S::cinema, "canon-cinema"},
      {CardType::canon, "Canon EOS R5", S::mirrorless, "canon-r"},
      {CardType::canon, "Canon EOS R5 C", S::mirrorless, "canon-r"},
      {CardType::canon, "Canon EOS 5D Mark IV", S::mirrorless, std::nullopt},
      {CardType::canon, "Canon XC15", S::mirrorless, std::nullopt},
      {CardType::canon, "Canon C1000", S::mirrorless, std::nullopt},
      {CardType::canonRaw, "Canon C1000", S::cinema, std::nullopt},
      {CardType::canonRaw, "Canon C80", S::compactCinema, "canon-c70"},
      {CardType::canonRaw, std::nullopt, S::cinema, std::nullopt},
      {CardType::canon, std::nullopt, S::mirrorless, std::nullopt},
      {CardType::arriRaw, std::nullopt, S::cinema, "arri-alexa"},
      {CardType::lumix, "Lumix DC-BGH1", S::compactCinema, "lumix-box"},
      {CardType::lumix, "Lumix DC-GH6", S::mirrorless, "lumix-gh"},
      {CardType::lumix, std::nullopt, S::mirrorless, std::nullopt},
      {CardType::blackmagicRaw, "Blackmagic Pocket Cinema Camera 6K", S::pocketCinema,
       "bmd-pocket"},
      {CardType::blackmagicProRes, "Blackmagic URSA Mini Pro", S::cinema, "bmd-ursa"},
      {CardType::blackmagicRaw, "Blackmagic PYXIS 6K", S::compactCinema, std::nullopt},
      {CardType::red, "RED KOMODO 6K", S::compactCinema, "red-komodo"},
      {CardType::red, "RED V-RAPTOR", S::cinema, "red-raptor"},
      {CardType::djiCamera, "DJI Osmo Pocket 3", S::gimbal, "dji-pocket"},
      {CardType::djiCamera, "DJI Osmo Action 4", S::actionCam, "dji-action"},
      {CardType::djiCamera, "DJI Ronin 4D", S::cinema, std::nullopt},
      {CardType::djiCamera, "DJI FC3582", S::drone, "dji-drone"},
      {CardType::djiCamera, std::nullopt, S::drone, std::nullopt},
      {CardType::nikon, "Nikon Z 8", S::mirrorless, "nikon-z"},
      {CardType::nikon, "Nikon D850", S::mirrorless, std::nullopt},
      {CardType::fujifilm, "Fujifilm X-T5", S::mirrorless, "fuji-xt"},
      {CardType::fujifilm, "Fujifilm X-H2S", S::mirrorless, "fuji-xt"},
      {CardType::fujifilm, "Fujifilm GFX100 II", S::mirrorless, std::nullopt},
      {CardType::omSystem, "OM-1", S::mirrorless, std::nullopt},
      {CardType::gopro, "anything", S::actionCam, "gopro"},
      {CardType::iPhone, std::nullopt, S::phone, "iphone"},
      {CardType::zoomF8n, "Sony FX6", S::fieldRecorder, "zoom-f8n"},
      {CardType::djiMic, std::nullopt, S::wirelessMic, "dji-mic"},
      {CardType::unknown, "Sony FX3", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(CardTypes::toRaw(row.type)) + " " + row.model.value_or("(none)"));
    // The view borrows the text of row.model, which outlives both calls. A missing model stays an
    // empty optional and does not become an empty string.
    std::optional<std::string_view> model;
    if (row.model) model = *row.model;
    EXPECT_EQ(CameraStyles::of(row.type, model), row.style);
    std::optional<std::string_view> art = CameraArt::art(row.type, model);
    EXPECT_EQ(art ? std::optional<std::string>(*art) : std::nullopt, row.art);
    // Any art name that is returned must also be listed in kAll, so a name added to the lookup but
    // not to the list fails here.
    if (art) {
      EXPECT_NE(std::find(CameraArt::kAll.begin(), CameraArt::kAll.end(), *art),
                CameraArt::kAll.end());
    }
  }
}

// The number counts when C has no ASCII letter or digit before it and two or three digits after
// it. C7 and C1000 fail on the digit count, XC15 and 2C70 on the character in front. Letters may
// follow the digits, as in C500MKII, and the first match decides, so C70 C300 is judged by 70. A
// leading é does not spoil the match, but a superscript two or a one-half sign does.
TEST(CameraStyle, CanonCinemaNumberNeedsTwoOrThreeDigitsStandingAlone) {
  struct Case {
    // Literals that put raw bytes before C300 are split in two, because C and the digits are hex
    // digits and would otherwise become part of the escape.
    std::string model;
    std::optional<CameraStyle> style;
  };
  // On a canon card, a number below 100 gives compactCinema, one of 100 or more cinema, and no
  // number mirrorless.
  const std::vector<Case> cases = {
      {"C70", CameraStyle::compactCinema},
      {"EOS C300 MARK III", CameraStyle::cinema},
      {"C500MKII", CameraStyle::cinema},
      {"CAM-C99", CameraStyle::compactCinema},
      {"C7", CameraStyle::mirrorless},
      {"C1000", CameraStyle::mirrorless},
      {"XC15", CameraStyle::mirrorless},
      {"2C70", CameraStyle::mirrorless},
      {"C70 C300", CameraStyle::compactCinema},
      // A numeric delimiter belongs to the match and spoils the number.
      {"\xC2\xB2"
       "C300",
       CameraStyle::mirrorless},
      {"C300\xC2\xBD", CameraStyle::mirrorless},
      {"\xC3\xA9"
       "C300",
       CameraStyle::cinema},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.model);
    EXPECT_EQ(CameraStyles::of(CardType::canon, test.model), test.style);
  }
}

TEST(CameraStyle, RawValuesAndArtNames) {
  // An ASSERT, so that front and back below are not called on an empty list. The style table above
  // expects each of the ten styles at least once.
  ASSERT_EQ(CameraStyles::kAllCases.size(), 10u);
  EXPECT_EQ(CameraStyles::kAllCases.front(), CameraStyle::cinema);
  EXPECT_EQ(CameraStyles::kAllCases.back(), CameraStyle::wirelessMic);
  for (CameraStyle style : CameraStyles::kAllCases) {
    // The round trip fails if two styles share a raw string or if fromRaw does not know one of
    // them.
    EXPECT_EQ(CameraStyles::fromRaw(CameraStyles::toRaw(style)), style);
  }
  // Compares the characters; EXPECT_EQ on C strings would compare pointers.
  EXPECT_STREQ(CameraStyles::toRaw(CameraStyle::compactCinema), "compactCinema");
  // Raw strings must match exactly, unlike model names, where case is ignored. Text that matches
  // no style gives an empty optional, not a default.
  EXPECT_EQ(CameraStyles::fromRaw("CompactCinema"), std::nullopt);
  EXPECT_EQ(CameraStyles::fromRaw(""), std::nullopt);

  // The full name is the art name with model. in front, and it is empty whenever there is no art.
  EXPECT_EQ(CameraArt::name(CardType::sony, "Sony FX3"), "model.sony-fx3");
  EXPECT_EQ(CameraArt::name(CardType::omSystem, "OM-1"), std::nullopt);
}

}  // namespace
}  // namespace ardentwick
