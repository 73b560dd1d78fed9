/*
 * Checks the value types used for syncing: their sort order, equality and hashing, their defaults,
 * their text forms and the colour given to a group. Expected values are written out by hand in
 * tables, so a reordered enum or list shows up as a failure. Raw texts are checked both ways, to
 * text and back, along with near misses that must be refused. The colour tests build on each
 * other: one fixes the order of the cases, the next the fourteen camera colours taken from them,
 * and the last the entry a letter selects.
 */
#include "engine/sync/sync_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

namespace ardentwick {
namespace {

// Letters compare by byte value, not alphabetically: "B" is 66 and "a" is 97, so lower case
// follows the capitals. A prefix comes before the longer text, which puts "AB" between "A" and
// "B".
TEST(SyncGroup, OrdersCamerasByLetterBytesThenF8nThenDji) {
  std::vector<SyncGroup> groups = {SyncGroup::camera("B"), SyncGroup::dji(),
                                   SyncGroup::camera("A"), SyncGroup::f8n(),
                                   SyncGroup::camera("a"), SyncGroup::camera("AB")};
  std::sort(groups.begin(), groups.end());
  const std::vector<SyncGroup> expected = {SyncGroup::camera("A"), SyncGroup::camera("AB"),
                                           SyncGroup::camera("B"), SyncGroup::camera("a"),
                                           SyncGroup::f8n(),       SyncGroup::dji()};
  EXPECT_EQ(groups, expected);
  // Strict: nothing is less than itself, and dji is less than nothing.
  for (const SyncGroup& group : expected) {
    EXPECT_FALSE(group < group);
    EXPECT_FALSE(SyncGroup::dji() < group);
  }
  // The case is compared before the letter, so even a long letter made of high bytes stays ahead
  // of a recorder.
  EXPECT_TRUE(SyncGroup::camera("zz") < SyncGroup::f8n());
}

TEST(SyncGroup, EqualityAndHashFollowCaseAndLetter) {
  EXPECT_NE(SyncGroup::camera("a"), SyncGroup::camera("A"));
  EXPECT_EQ(SyncGroup::camera("A"), SyncGroup::camera("A"));
  EXPECT_NE(SyncGroup::f8n(), SyncGroup::dji());
  // Only equal groups are required to hash alike. Different groups may collide, so no inequality
  // of hashes is asserted.
  EXPECT_EQ(std::hash<SyncGroup>{}(SyncGroup::camera("C")),
            std::hash<SyncGroup>{}(SyncGroup::camera("C")));
  // Five entries with f8n given twice leave four. "a" and "A" must both survive, while the second
  // f8n has to be recognised as a duplicate.
  std::unordered_set<SyncGroup> set = {SyncGroup::camera("a"), SyncGroup::camera("A"),
                                       SyncGroup::f8n(), SyncGroup::f8n(), SyncGroup::dji()};
  EXPECT_EQ(set.size(), 4u);
}

TEST(SyncClip, ProgramChannelsLeaveOutOnlyAnLtcChannelInRange) {
  struct Case {
    int count;
    std::optional<int> ltc;
    std::vector<int> expected;
  };
  // The LTC channel is a zero-based index: of 4 channels, LTC 1 leaves 0, 2 and 3. An index
  // outside the range, such as 7 or -1, removes nothing. A count of zero or below gives an empty
  // list, even when an LTC index is set.
  const Case cases[] = {
      {4, 1, {0, 2, 3}},    {4, std::nullopt, {0, 1, 2, 3}},
      {4, 7, {0, 1, 2, 3}}, {4, -1, {0, 1, 2, 3}},
      {4, 3, {0, 1, 2}},    {4, 0, {1, 2, 3}},
      {1, 0, {}},           {0, std::nullopt, {}},
      {0, 0, {}},           {-2, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SyncClip clip;
    clip.audioChannelCount = c.count;
    clip.ltcChannel = c.ltc;
    EXPECT_EQ(clip.programChannels(), c.expected)
        << c.count << " channels, LTC " << (c.ltc ? std::to_string(*c.ltc) : "none");
  }
}

TEST(SyncClip, ANewClipHasTheInventoryDefaults) {
  SyncClip clip;
  EXPECT_EQ(clip.duration, 0);
  EXPECT_FALSE(clip.timecode);
  // Having no timecode and having an unreadable one are separate states; a new clip is in the
  // first.
  EXPECT_FALSE(clip.timecodeUnreadable);
  EXPECT_EQ(clip.audioChannelCount, 0);
  EXPECT_FALSE(clip.ltcChannel);
  // Unlike the LTC channel, which starts empty, the recording date starts at a real value, so an
  // unset date has to be recognised by comparing with distantPast().
  EXPECT_EQ(clip.recordedAt, dates::distantPast());
}

TEST(SyncPlacement, EndIsStartPlusClipDuration) {
  SyncPlacement placement;
  placement.start = 12.5;
  placement.clip.duration = 30.25;
  // 12.5 + 30.25 = 42.75, and these values are exact in binary, so rounding plays no part.
  EXPECT_DOUBLE_EQ(placement.end(), 42.75);
}

TEST(SyncTypes, RawTextsRoundTripAndRefuseEverythingElse) {
  const std::pair<SyncMethod, const char*> methods[] = {{SyncMethod::timecode, "timecode"},
                                                        {SyncMethod::waveform, "waveform"}};
  for (const auto& [method, raw] : methods) {
    EXPECT_STREQ(SyncMethods::toRaw(method), raw);
    EXPECT_EQ(SyncMethods::fromRaw(raw), method);
  }
  // Matching is exact: a different capital, a trailing space, an empty text and an unknown word
  // each give nullopt rather than a default method.
  for (const char* raw : {"Timecode", "waveform ", "", "audio"}) {
    EXPECT_EQ(SyncMethods::fromRaw(raw), std::nullopt) << '"' << raw << '"';
  }

  // The raw text is the form that is parsed back; the marker is a separate wording that fromRaw
  // refuses, as the last loop shows.
  struct Reason {
    EndReason reason;
    const char* raw;
    const char* marker;
  };
  const Reason reasons[] = {
      {EndReason::noTimecodeOrAudio, "noTimecodeOrAudio", "No timecode or matching audio"},
      {EndReason::timecodeMismatch, "timecodeMismatch", "Timecode doesn't match any other camera"},
      {EndReason::uncertainMatch, "uncertainMatch", "Waveform match too uncertain"},
      {EndReason::unreadableFormat, "unreadableFormat", "Can't read this format's timecode"},
  };
  // This has to be an ASSERT: the loop indexes kAllCases by the length of the table here, and
  // would read past its end if the list were shorter.
  ASSERT_EQ(EndReasons::kAllCases.size(), std::size(reasons));
  for (size_t i = 0; i < std::size(reasons); ++i) {
    EXPECT_EQ(EndReasons::kAllCases[i], reasons[i].reason);
    EXPECT_STREQ(EndReasons::toRaw(reasons[i].reason), reasons[i].raw);
    EXPECT_EQ(EndReasons::fromRaw(reasons[i].raw), reasons[i].reason);
    EXPECT_STREQ(EndReasons::marker(reasons[i].reason), reasons[i].marker);
  }
  for (const char* raw : {"NoTimecodeOrAudio", "No timecode or matching audio", "", "unknown"}) {
    EXPECT_EQ(EndReasons::fromRaw(raw), std::nullopt) << '"' << raw << '"';
  }
}

TEST(LabelColor, TextsInCaseOrderReadExactly) {
  const char* texts[] = {"Iris",     "Caribbean", "Mango",  "Forest", "Rose",    "Cerulean",
                         "Lavender", "Purple",    "Yellow", "Teal",   "Magenta", "Tan",
                         "Brown",    "Blue",      "Green",  "Violet"};
  ASSERT_EQ(LabelColors::kAllCases.size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    // Each colour's numeric value equals its place in kAllCases, from iris at 0 to violet at 15.
    // Inserting or moving an enumerator without moving the list entry breaks this.
    EXPECT_EQ(static_cast<size_t>(LabelColors::kAllCases[i]), i);
    EXPECT_STREQ(LabelColors::toRaw(LabelColors::kAllCases[i]), texts[i]);
    EXPECT_EQ(LabelColors::fromRaw(texts[i]), LabelColors::kAllCases[i]);
  }
  EXPECT_EQ(LabelColors::fromRaw("Iris"), LabelColor::iris);
  for (const char* raw : {"Iris ", "iris", "IRIS", " Iris", ""}) {
    EXPECT_EQ(LabelColors::fromRaw(raw), std::nullopt) << '"' << raw << '"';
  }
}

TEST(LabelColor, CameraColorsAreAllButYellowAndTan) {
  // Dropping yellow and tan from the sixteen colours leaves fourteen, still in case order, so teal
  // moves up from place 8 in the full list to directly after purple. The order matters as much as
  // the content, since group colours are picked by position.
  const std::vector<LabelColor> expected = {
      LabelColor::iris,  LabelColor::caribbean, LabelColor::mango,    LabelColor::forest,
      LabelColor::rose,  LabelColor::cerulean,  LabelColor::lavender, LabelColor::purple,
      LabelColor::teal,  LabelColor::magenta,   LabelColor::brown,    LabelColor::blue,
      LabelColor::green, LabelColor::violet};
  EXPECT_EQ(LabelColors::cameraColors(), expected);
}

TEST(LabelColor, ForGroupUsesTheFirstLetterRoundFourteenColours) {
  struct Case {
    SyncGroup group;
    LabelColor color;
  };
  // Recorders have fixed colours, which the camera list leaves out, so no camera shares them. For
  // a camera the entry is the first letter's capital minus 65, modulo 14: "O" gives 14 and wraps
  // to 0, iris, and "Z" gives 25, entry 11, blue. Bytes below "A" give a negative remainder in
  // C++, which needs 14 added before it can index the list. An empty letter counts as "A".
  const Case cases[] = {
      {SyncGroup::f8n(), LabelColor::yellow},
      {SyncGroup::dji(), LabelColor::tan},
      {SyncGroup::camera("A"), LabelColor::iris},
      {SyncGroup::camera("B"), LabelColor::caribbean},
      {SyncGroup::camera("C"), LabelColor::mango},
      {SyncGroup::camera("D"), LabelColor::forest},
      {SyncGroup::camera("E"), LabelColor::rose},
      {SyncGroup::camera("F"), LabelColor::cerulean},
      {SyncGroup::camera("G"), LabelColor::lavender},
      {SyncGroup::camera("H"), LabelColor::purple},
      {SyncGroup::camera("I"), LabelColor::teal},
      {SyncGroup::camera("J"), LabelColor::magenta},
      {SyncGroup::camera("K"), LabelColor::brown},
      {SyncGroup::camera("L"), LabelColor::blue},
      {SyncGroup::camera("M"), LabelColor::green},
      {SyncGroup::camera("N"), LabelColor::violet},
      {SyncGroup::camera("O"), LabelColor::iris},
      {SyncGroup::camera("P"), LabelColor::caribbean},
      {SyncGroup::camera("Z"), LabelColor::blue},
      {SyncGroup::camera("a"), LabelColor::iris},  // its capital's colour
      {SyncGroup::camera("z"), LabelColor::blue},
      {SyncGroup::camera("AB"), LabelColor::iris},  // only the first letter counts
      {SyncGroup::camera("BA"), LabelColor::caribbean},
      {SyncGroup::camera(""), LabelColor::iris},
      {SyncGroup::camera("1"), LabelColor::green},        // (49 − 65) mod 14 = −2, entry 12
      {SyncGroup::camera("!"), LabelColor::brown},        // (33 − 65) mod 14 = −4, entry 10
      {SyncGroup::camera("\x01"), LabelColor::lavender},  // −64 mod 14 = −8, entry 6
      {SyncGroup::camera("~"), LabelColor::cerulean},     // 126 − 65 = 61, entry 5
      {SyncGroup::camera("\xC3\x89"), LabelColor::iris},  // "É" is not ASCII: counts as A
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LabelColors::forGroup(c.group), c.color)
        << '"' << c.group.letter() << "\" got "
        << LabelColors::toRaw(LabelColors::forGroup(c.group));
  }
}

TEST(TrackRef, EqualityAndHashUseAllFourFields) {
  const TrackRef track{MediaKind::audio, 2, "F8n 2", false};
  // Each variant differs from the track in exactly one field, taken in field order, so a field
  // left out of the comparison makes one of them equal.
  const TrackRef variants[] = {
      {MediaKind::video, 2, "F8n 2", false},
      {MediaKind::audio, 3, "F8n 2", false},
      {MediaKind::audio, 2, "F8n 3", false},
      {MediaKind::audio, 2, "F8n 2", true},
  };
  std::unordered_set<TrackRef> set = {track, track};
  for (const TrackRef& variant : variants) {
    EXPECT_NE(variant, track);
    set.insert(variant);
  }
  // The track given twice counts once and the four variants once each, which makes 5.
  EXPECT_EQ(set.size(), 1 + std::size(variants));
  // A copy has to hash like its source, so the hash must rest on field values and not on where the
  // object lives.
  EXPECT_EQ(std::hash<TrackRef>{}(track), std::hash<TrackRef>{}(TrackRef(track)));
}

}  // namespace
}  // namespace ardentwick
