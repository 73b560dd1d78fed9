/*
 * Pins down how a card's files are split into halves by media kind and how the states of those
 * halves fold into one status for the whole card. Tables of cases build HalfState values through
 * half(), pass them to remainingBytes, combine or reachedFraction, and compare the result. A
 * half's copying figures cover the writes to its drives, so the expected values divide speeds and
 * remaining bytes by the half's drive count, while the card's figures count source bytes. Static
 * assertions and the describe table cover the two status types themselves.
 */
#include "engine/sources/card_halves.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace ardentwick {

// GoogleTest finds PrintTo by argument-dependent lookup, so these two overloads sit in ardentwick
// rather than in the unnamed namespace below, where that lookup would miss them. With them a
// failed EXPECT_EQ prints describe's text.
void PrintTo(const TransferStatus& status, std::ostream* out) { *out << describe(status); }
void PrintTo(const CardState& state, std::ostream* out) { *out << describe(state); }

namespace {

SourceFile file(const std::string& path, std::int64_t size) { return SourceFile{path, size, {}}; }

// The defaults suit rows whose result depends on neither the drive count nor the last fraction.
// lastFraction matters to reachedFraction, which uses it for failed halves.
HalfState half(std::optional<CardState> state, std::int64_t bytes, int destinations = 2,
               double lastFraction = 0) {
  return HalfState{std::move(state), bytes, destinations, lastFraction};
}

TEST(CardHalves, Split_ByKindAndPhotos) {
  const SourceFile clip = file("DCIM/100MSDCF/C0001.MP4", 700);
  const SourceFile raw = file("DCIM/100MSDCF/DSC00001.ARW", 30);
  const SourceFile sidecar = file("DCIM/100MSDCF/DSC00001.XMP", 2);
  const SourceFile jpeg = file("DCIM/100MSDCF/DSC00002.JPG", 10);
  const SourceFile wav = file("ZOOM0001.WAV", 500);
  struct Case {
    const char* name;
    std::vector<SourceFile> files;
    MediaKind kind;
    std::vector<CardHalf> halves;
  };
  // Comparing the vectors also checks order: the photo half keeps raw, sidecar, jpeg as they came,
  // although the clip stood between them. Clips alone give a video half even when the kind passed
  // in is photo, but audio keeps the jpeg beside the recording in one half. No files give no
  // halves, not one empty half.
  const Case cases[] = {
      {"mixed video card: video first, then photos",
       {raw, clip, sidecar, jpeg},
       MediaKind::video,
       {CardHalf{MediaKind::video, {clip}}, CardHalf{MediaKind::photo, {raw, sidecar, jpeg}}}},
      {"stills camera", {raw, jpeg}, MediaKind::video, {CardHalf{MediaKind::photo, {raw, jpeg}}}},
      {"clips only", {clip}, MediaKind::photo, {CardHalf{MediaKind::video, {clip}}}},
      {"audio card keeps its photos",
       {wav, jpeg},
       MediaKind::audio,
       {CardHalf{MediaKind::audio, {wav, jpeg}}}},
      {"empty video", {}, MediaKind::video, {}},
      {"empty photo", {}, MediaKind::photo, {}},
      {"empty audio", {}, MediaKind::audio, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CardHalves::split(c.files, c.kind), c.halves) << c.name;
  }
  // The outer parentheses keep the commas inside the braces from being read as macro argument
  // separators. The sum is 30 + 2 + 10 = 42.
  EXPECT_EQ((CardHalf{MediaKind::photo, {raw, sidecar, jpeg}}.bytes()), 42);
  EXPECT_EQ((CardHalf{MediaKind::photo, {}}.bytes()), 0);
}

TEST(HalfState, RemainingBytes) {
  struct Case {
    const char* name;
    HalfState half;
    std::int64_t remaining;
  };
  // A copying half has (total - done) / drives left, in source bytes: (300 - 120) / 3 = 60, and
  // 301 / 2 is rounded down to 150. A done count above the total gives 0, not a negative number. A
  // queued half still has its full 100 bytes to go; verifying, verified, failed and unpublished
  // halves have none.
  const Case cases[] = {
      {"copying on three drives", half(CardState::copying(0.4, 9, 120, 300), 100, 3), 60},
      {"copying, done above total", half(CardState::copying(1, 9, 400, 300), 100, 3), 0},
      {"copying on no drive divides by 1", half(CardState::copying(0.4, 9, 120, 300), 100, 0), 180},
      {"copying rounds down", half(CardState::copying(0, 9, 0, 301), 100, 2), 150},
      {"queued", half(CardState::queued(), 100), 100},
      {"no state", half(std::nullopt, 100), 0},
      {"verifying", half(CardState::verifying(0.5), 100), 0},
      {"failed", half(CardState::failed("Stopped"), 100), 0},
      {"verified", half(CardState::verified(), 100), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.half.remainingBytes(), c.remaining) << c.name;
  }
}

// Copying wins over verifying, queued and failed, and queued wins over failed, so a failure is
// held back while another half still has work to do. A half without a state makes the card queued
// beside a verified half, but gives way to a failure.
TEST(TransferStatus, Combine_RulesInOrderOfPrecedence) {
  const CardState verified = CardState::verified();
  const CardState queued = CardState::queued();
  struct Case {
    const char* name;
    std::vector<HalfState> halves;
    TransferStatus status;
  };
  // The fraction is weighted by source bytes: half of 100 copied and 300 queued give 50 / 400 =
  // 0.125. Beside a copying half, a failed or verifying one counts as fully done, so a failed 100
  // and half of 300 give 250 / 400. Speeds are divided by each half's drives before they are
  // added: 40 / 2 + 30 / 3 = 30. Rounding touches the byte count alone: 2.5 of 5 becomes 3 while
  // the fraction stays 0.5. A total of 0 bytes gives the fraction 0.
  const Case cases[] = {
      {"no halves", {}, TransferStatus::Ready{}},
      {"no states", {half(std::nullopt, 10), half(std::nullopt, 20)}, TransferStatus::Ready{}},
      {"all verified", {half(verified, 10), half(verified, 20)}, TransferStatus::Verified{}},
      {"verified and one not yet published",
       {half(verified, 10), half(std::nullopt, 20)},
       TransferStatus::Queued{}},
      {"failed and verified",
       {half(CardState::failed("Drive disconnected"), 100), half(verified, 300)},
       TransferStatus::Failed{"Drive disconnected"}},
      {"two failures give the first one's message",
       {half(CardState::failed("Card disconnected"), 100),
        half(CardState::failed("Drive disconnected"), 300)},
       TransferStatus::Failed{"Card disconnected"}},
      {"unpublished half does not hold back a failure",
       {half(std::nullopt, 100), half(CardState::failed("Stopped"), 300)},
       TransferStatus::Failed{"Stopped"}},
      {"failed while the other is queued",
       {half(CardState::failed("Stopped"), 100), half(queued, 300)},
       TransferStatus::Queued{}},
      {"failed counts as done beside a copying half",
       {half(CardState::failed("Stopped"), 100), half(CardState::copying(0.5, 40, 0, 0), 300, 2)},
       TransferStatus::Copying{250.0 / 400, 20, 250, 400}},
      {"copying and queued: byte-weighted",
       {half(CardState::copying(0.5, 40, 100, 200), 100, 2), half(queued, 300)},
       TransferStatus::Copying{0.125, 20, 50, 400}},
      {"speeds of two copying halves per their drive counts",
       {half(CardState::copying(0, 40, 0, 0), 100, 2),
        half(CardState::copying(0, 30, 0, 0), 100, 3)},
       TransferStatus::Copying{0, 30, 0, 200}},
      {"copying on no drive divides the speed by 1",
       {half(CardState::copying(0.25, 40, 0, 0), 100, 0)},
       TransferStatus::Copying{0.25, 40, 25, 100}},
      {"bytes done rounds half away from zero",
       {half(CardState::copying(0.5, 0, 0, 0), 5, 1)},
       TransferStatus::Copying{0.5, 0, 3, 5}},
      {"copying over zero bytes",
       {half(CardState::copying(0.5, 0, 0, 0), 0)},
       TransferStatus::Copying{0, 0, 0, 0}},
      {"copying wins over verifying",
       {half(CardState::verifying(0.5), 100), half(CardState::copying(0, 10, 0, 0), 100, 1)},
       TransferStatus::Copying{0.5, 10, 100, 200}},
      {"verifying and verified",
       {half(CardState::verifying(0.5), 100), half(verified, 300)},
       TransferStatus::Verifying{0.875}},
      {"verifying beside an unpublished half",
       {half(CardState::verifying(1), 100), half(std::nullopt, 100)},
       TransferStatus::Verifying{0.5}},
      {"verifying over zero bytes",
       {half(CardState::verifying(0.5), 0)},
       TransferStatus::Verifying{0}},
      {"queued", {half(queued, 10)}, TransferStatus::Queued{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TransferStatus::combine(c.halves), c.status) << c.name;
  }
}

TEST(TransferStatus, ReachedFraction_CountsVerifiedAndHowFarFailedHalvesGot) {
  struct Case {
    const char* name;
    std::vector<HalfState> halves;
    double fraction;
  };
  // A verified half adds all its bytes and a failed one its last fraction of them: (0.4 * 100 +
  // 300) / 400 = 0.85. In the second row all five halves of 100 bytes stay in the divisor but only
  // the verified one adds, so the result is 100 / 500 = 0.2 whatever lastFraction the others
  // carry.
  const Case cases[] = {
      {"failed at 0.4 and verified",
       {half(CardState::failed("Stopped"), 100, 2, 0.4), half(CardState::verified(), 300)},
       0.85},
      {"in-flight and unpublished halves add nothing",
       {half(CardState::copying(0.9, 1, 1, 1), 100, 2, 0.9), half(CardState::verifying(0.9), 100),
        half(CardState::queued(), 100, 2, 0.5), half(std::nullopt, 100, 2, 0.5),
        half(CardState::verified(), 100)},
       0.2},
      {"zero bytes", {half(CardState::verified(), 0), half(CardState::failed("x"), 0, 2, 1)}, 0},
      {"no halves", {}, 0},
  };
  for (const Case& c : cases) {
    // Fractions such as 0.4 and 0.85 have no exact binary form, so the comparison allows a few
    // units in the last place.
    EXPECT_DOUBLE_EQ(TransferStatus::reachedFraction(c.halves), c.fraction) << c.name;
  }
}

TEST(TransferStatus, IsActiveWhileCopyingVerifyingOrQueued) {
  EXPECT_TRUE((TransferStatus{TransferStatus::Copying{}}.isActive()));
  EXPECT_TRUE((TransferStatus{TransferStatus::Verifying{}}.isActive()));
  EXPECT_TRUE((TransferStatus{TransferStatus::Queued{}}.isActive()));
  EXPECT_FALSE((TransferStatus{TransferStatus::Failed{"x"}}.isActive()));
  EXPECT_FALSE((TransferStatus{TransferStatus::Ready{}}.isActive()));
  EXPECT_FALSE((TransferStatus{TransferStatus::Verified{}}.isActive()));
}

// A half's copying bytes count every drive's writes, a card's count source bytes once: neither
// may be handed in for the other.
static_assert(!std::is_constructible_v<TransferStatus, CardState::Copying>);
// Both checks run at compile time: a constructor that took the other type's Copying would stop
// this test from building.
static_assert(!std::is_constructible_v<CardState, TransferStatus::Copying>);

TEST(TransferStatus, DescribeForLogs) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The copying fields print in the order fraction, speed, bytes done, bytes total. A default
  // TransferStatus reads ready while a default CardState reads queued, so the two types start from
  // different states.
  const Case cases[] = {
      {describe(TransferStatus(TransferStatus::Copying{0.125, 20, 50, 400})),
       "copying(0.125, 20, 50, 400)"},
      {describe(CardState(CardState::Copying{0.5, 40, 50, 100})), "copying(0.5, 40, 50, 100)"},
      {describe(TransferStatus(TransferStatus::Verifying{0.875})), "verifying(0.875)"},
      {describe(CardState(CardState::Verifying{0.25})), "verifying(0.25)"},
      {describe(TransferStatus(TransferStatus::Failed{"Drive disconnected"})),
       "failed(Drive disconnected)"},
      {describe(CardState(CardState::Failed{"Stopped"})), "failed(Stopped)"},
      {describe(TransferStatus()), "ready"},
      {describe(TransferStatus(TransferStatus::Queued{})), "queued"},
      {describe(CardState()), "queued"},
      {describe(TransferStatus(TransferStatus::Verified{})), "verified"},
      {describe(CardState(CardState::Verified{})), "verified"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace ardentwick
