/*
 * Builds small MXF files byte by byte and checks the clip timecode that MXFTimecode reads from
 * them. The builders nest: items make up a local set, sets are joined into header metadata, and
 * mxf puts that header between a partition pack and filler essence. Sets refer to one another by
 * small numbers turned into uids, so a test describes a chain of package, track, sequence and
 * component by reusing numbers. The later tests cover the read limit, file errors, the length and
 * uid batch decoders, repeated references and cancellation.
 */
#include "engine/timecode/mxf_timecode.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "tests/engine/timecode/byte_builders.h"
#include "tests/engine/timecode/printers.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using namespace timecode_testing;
using testing::TempTree;

constexpr int kMaterialPackage = 0x36;
constexpr int kSourcePackage = 0x37;
constexpr int kTrack = 0x3B;
constexpr int kSequence = 0x0F;
constexpr int kTimecodeComponent = 0x14;
constexpr int kSourceClip = 0x11;

// The instance uid is made from number, which is how other sets name this one. Two sets built with
// the same number share a uid, and some cases rely on that to test replacement.
std::string localSet(int kind, int number, const std::string& items) {
  return klv(setKey(kind), item(0x3C0A, uid(number)) + items);
}

std::string package(int kind, int number, std::initializer_list<int> tracks) {
  return localSet(kind, number, item(0x4403, uidBatch(tracks)));
}

struct EditRate {
  std::int32_t numerator;
  std::int32_t denominator;
};

std::string timelineTrack(int number, int sequence, std::optional<EditRate> rate) {
  std::string items = item(0x4803, uid(sequence));
  // Without a rate the item is left out, not written as zero, so the reader has to work from the
  // component's base. A negative part goes out in two's complement: -25 becomes FF FF FF E7.
  if (rate) {
    items += item(0x4B01, bigEndian(static_cast<std::uint32_t>(rate->numerator), 4) +
                              bigEndian(static_cast<std::uint32_t>(rate->denominator), 4));
  }
  return localSet(kTrack, number, items);
}

std::string sequence(int number, std::initializer_list<int> components,
                     std::optional<std::int64_t> duration = std::nullopt) {
  std::string items = item(0x1001, uidBatch(components));
  if (duration) items += item(0x0202, bigEndian(static_cast<std::uint64_t>(*duration), 8));
  return localSet(kSequence, number, items);
}

// The defaults describe one hour at 25 fps, 90000 / 25 = 3600 s, lasting 250 / 25 = 10 s.
// Designated initialisers must follow declaration order, so reordering these fields would stop the
// cases from compiling.
struct Component {
  std::uint16_t base = 25;
  std::int64_t start = 90000;
  std::optional<int> dropFrame = std::nullopt;
  std::optional<std::int64_t> duration = 250;
};

std::string timecodeComponent(int number, const Component& c) {
  std::string items = item(0x1502, bigEndian(c.base, 2)) +
                      item(0x1501, bigEndian(static_cast<std::uint64_t>(c.start), 8));
  if (c.dropFrame) items += item(0x1503, bytes({*c.dropFrame}));
  if (c.duration) items += item(0x0202, bigEndian(static_cast<std::uint64_t>(*c.duration), 8));
  return localSet(kTimecodeComponent, number, items);
}

// A primer pack, which the walk skips.
const std::string kPrimer = klv(bytes({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01,
                                       0x02, 0x01, 0x01, 0x05, 0x01, 0x00}),
                                bigEndian(0, 4) + bigEndian(18, 4));

// Material package 1 → track 2 → sequence 3 → timecode component 4.
std::string usualHeader(std::optional<EditRate> rate, const Component& component,
                        std::optional<std::int64_t> sequenceDuration = std::nullopt) {
  return kPrimer + package(kMaterialPackage, 1, {2}) + timelineTrack(2, 3, rate) +
         sequence(3, {4}, sequenceDuration) + timecodeComponent(4, component);
}

// The partition pack is given the header's size, so the metadata ends where the essence filler
// begins. The run-in stands in front of the pack, and the reader has to search past it to find the
// key.
std::string mxf(const std::string& header, size_t runIn = 0, int partitionKind = 0x02) {
  return std::string(runIn, '\x11') + partitionPack(header.size(), partitionKind) + header +
         std::string(4096, '\x22');  // essence
}

ClipTimecode clip(std::int64_t frames, FrameRate rate, bool dropFrame, double duration) {
  return ClipTimecode{Timecode(frames, rate, dropFrame), rate, duration, TimecodeSource::mxf};
}

// A run-in may be 65,536 bytes long; with one byte more the pack is not found. A start must be at
// least 0 and less than a day: at 25 fps a day is 86,400 * 25 = 2,160,000 frames, so 2,159,999 is
// the last one accepted.
TEST(MXFTimecode, ByteBuiltFiles) {
  const EditRate at25{25, 1};
  const std::string usual = usualHeader(at25, {});
  const std::optional<ClipTimecode> hourAt25 = clip(90000, FrameRate::fps25, false, 10.0);
  std::string versionTwo = mxf(usual);
  // There is no run-in, so the pack's key starts at offset 0 and index 7 is its version byte. A
  // key of version 2 has to match as well.
  versionTwo[7] = 0x02;
  // Base and edit rate settle the frame rate together: base 24 with 24000/1001 gives 23.976, while
  // base 24 alone gives 24. Where they disagree, as with base 30 on a 25/1 track, the base and the
  // drop-frame flag decide, here for 29.97. At exactly 30/1 the flag is ignored, because
  // drop-frame counting belongs to the 1001-based rates.
  struct Case {
    const char* name;
    std::string bytes;
    // Durations count edit units, so base 30 on a 25/1 track still lasts 250 / 25 = 10 s. Without
    // an edit rate the frame rate divides instead, as in 250 / 24.0. A component's 50 wins over
    // the sequence's 250, but a component's 0 gives way to it. With no duration at all the clip is
    // still found, with 0 s.
    std::optional<ClipTimecode> expected;
  };
  // Material packages are tried before source packages wherever they stand in the header, and of
  // two source packages only the first is followed. In a sequence, other clips are passed over,
  // but the first timecode component is final: if its base is 48, the usable one after it is not
  // tried. The start 107892 is one hour of drop frame, 108,000 less 2 frames in each of 54
  // minutes.
  const std::vector<Case> cases = {
      {"partition pack at 0", mxf(usual), hourAt25},
      {"after a run-in of 65,536 bytes", mxf(usual, 65536), hourAt25},
      {"after a run-in of 65,537 bytes", mxf(usual, 65537), std::nullopt},
      {"key version 2", versionTwo, hourAt25},
      {"a body partition pack", mxf(usual, 0, 0x03), std::nullopt},
      {"a pack value of 39 bytes", klv(partitionKey(), std::string(39, '\0')) + usual,
       std::nullopt},
      {"a pack value cut off", partitionKey() + berLength(88) + std::string(60, '\0'),
       std::nullopt},
      {"29.97 drop frame",
       mxf(usualHeader(EditRate{30000, 1001},
                       {.base = 30, .start = 107892, .dropFrame = 1, .duration = 300})),
       clip(107892, FrameRate::fps29_97, true, 300 * 1001 / 30000.0)},
      {"23.976 from the edit rate",
       mxf(usualHeader(EditRate{24000, 1001}, {.base = 24, .start = 24})),
       clip(24, FrameRate::fps23_976, false, 250 * 1001 / 24000.0)},
      {"24 without an edit rate", mxf(usualHeader(std::nullopt, {.base = 24, .start = 24})),
       clip(24, FrameRate::fps24, false, 250 / 24.0)},
      {"an edit rate that does not explain the base",
       mxf(usualHeader(at25, {.base = 30, .start = 30, .dropFrame = 1})),
       clip(30, FrameRate::fps29_97, true, 10.0)},
      {"drop frame at 30/1 is dropped",
       mxf(usualHeader(EditRate{30, 1}, {.base = 30, .start = 30, .dropFrame = 1})),
       clip(30, FrameRate::fps30, false, 250 / 30.0)},
      {"base 60 with drop frame, no edit rate",
       mxf(usualHeader(std::nullopt, {.base = 60, .start = 60, .dropFrame = 1, .duration = 0})),
       clip(60, FrameRate::fps59_94, true, 0)},
      {"base 50", mxf(usualHeader(EditRate{50, 1}, {.base = 50, .start = 50})),
       clip(50, FrameRate::fps50, false, 5.0)},
      {"base 48", mxf(usualHeader(at25, {.base = 48})), std::nullopt},
      {"a negative edit rate", mxf(usualHeader(EditRate{-25, 1}, {})),
       clip(90000, FrameRate::fps25, false, 10.0)},
      {"start a day at 25", mxf(usualHeader(at25, {.start = 2160000})), std::nullopt},
      {"start a frame before midnight", mxf(usualHeader(at25, {.start = 2159999})),
       clip(2159999, FrameRate::fps25, false, 10.0)},
      {"a negative start", mxf(usualHeader(at25, {.start = -1})), std::nullopt},
      {"the track names the timecode component",
       mxf(kPrimer + package(kMaterialPackage, 1, {2}) + timelineTrack(2, 4, at25) +
           timecodeComponent(4, {.duration = 50})),
       clip(90000, FrameRate::fps25, false, 2.0)},
      {"component duration 0, sequence duration 250", mxf(usualHeader(at25, {.duration = 0}, 250)),
       clip(90000, FrameRate::fps25, false, 10.0)},
      {"component duration over the sequence's", mxf(usualHeader(at25, {.duration = 50}, 250)),
       clip(90000, FrameRate::fps25, false, 2.0)},
      {"no duration at all", mxf(usualHeader(at25, {.duration = std::nullopt})),
       clip(90000, FrameRate::fps25, false, 0)},
      {"a picture clip before the timecode component",
       mxf(kPrimer + package(kMaterialPackage, 1, {2}) + timelineTrack(2, 3, at25) +
           sequence(3, {5, 4}) + localSet(kSourceClip, 5, item(0x0202, bigEndian(1, 8))) +
           timecodeComponent(4, {})),
       hourAt25},
      {"only the first timecode component counts",
       mxf(kPrimer + package(kMaterialPackage, 1, {2}) + timelineTrack(2, 3, at25) +
           sequence(3, {4, 5}) + timecodeComponent(4, {.base = 48}) + timecodeComponent(5, {})),
       std::nullopt},
      {"a later track answers when the first has none",
       mxf(kPrimer + package(kMaterialPackage, 1, {6, 2}) + localSet(kTrack, 6, "") +
           timelineTrack(2, 3, at25) + sequence(3, {4}) + timecodeComponent(4, {})),
       hourAt25},
      {"two source packages, timecode in the second",
       mxf(kPrimer + package(kSourcePackage, 1, {7}) + package(kSourcePackage, 8, {2}) +
           timelineTrack(2, 3, at25) + sequence(3, {4}) + timecodeComponent(4, {})),
       std::nullopt},
      {"two source packages, timecode in the first",
       mxf(kPrimer + package(kSourcePackage, 1, {2}) + package(kSourcePackage, 8, {7}) +
           timelineTrack(2, 3, at25) + sequence(3, {4}) + timecodeComponent(4, {})),
       hourAt25},
      {"material packages before the source package",
       mxf(kPrimer + package(kSourcePackage, 8, {2}) + package(kMaterialPackage, 1, {12}) +
           timelineTrack(12, 13, EditRate{50, 1}) + sequence(13, {14}) +
           timecodeComponent(14, {.base = 50, .start = 100}) + timelineTrack(2, 3, at25) +
           sequence(3, {4}) + timecodeComponent(4, {})),
       clip(100, FrameRate::fps50, false, 5.0)},
      {"no packages",
       mxf(kPrimer + timelineTrack(2, 3, at25) + sequence(3, {4}) + timecodeComponent(4, {})),
       std::nullopt},
      {"an indefinite length stops the walk", mxf(kPrimer + setKey(0x18) + bytes({0x80}) + usual),
       std::nullopt},
      // Kept, it would replace the usable component of the same UID.
      {"a set whose items run past its end is dropped alone",
       mxf(usual + klv(setKey(kTimecodeComponent),
                       item(0x3C0A, uid(4)) + bigEndian(0x1502, 2) + bigEndian(200, 2) + "x")),
       hourAt25},
      {"a set without an instance UID is dropped",
       mxf(kPrimer + package(kMaterialPackage, 1, {2}) + timelineTrack(2, 3, at25) +
           sequence(3, {4}) +
           klv(setKey(kTimecodeComponent),
               item(0x1502, bigEndian(25, 2)) + item(0x1501, bigEndian(0, 8)))),
       std::nullopt},
      {"a later set with the same UID replaces the earlier",
       mxf(usual + timecodeComponent(4, {.start = 25})), clip(25, FrameRate::fps25, false, 10.0)},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = tree.writeFile("clip.mxf", c.bytes);
    EXPECT_EQ(MXFTimecode::read(file), c.expected);
  }
}

// Header metadata past 4 MiB from the start of the file is never read.
TEST(MXFTimecode, ReadsAtMostFourMebibytes) {
  // The value alone is 4 MiB, so sets placed after this fill begin beyond the limit.
  const std::string fill = klv(bytes({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01,
                                      0x02, 0x10, 0x01, 0x00, 0x00, 0x00}),
                               std::string(4 * 1024 * 1024, '\0'));
  const std::string usual = usualHeader(EditRate{25, 1}, {});
  TempTree tree;
  struct Case {
    const char* name;
    std::string header;
    bool found;
  };
  for (const Case& c : {Case{"sets before the limit", usual + fill, true},
                        Case{"sets after the limit", fill + usual, false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = tree.writeFile("clip.mxf", mxf(c.header));
    CountingFileCalls calls;
    EXPECT_EQ(MXFTimecode::read(file, calls).has_value(), c.found);
    // Both cases expect the same total, 4,260,864 bytes, so finding the timecode early does not
    // shorten the reading.
    EXPECT_EQ(calls.bytesRead(), 65536 + 1024 + 4 * 1024 * 1024);
  }
}

TEST(MXFTimecode, FileFailures) {
  TempTree tree;
  std::filesystem::path file = tree.writeFile("clip.mxf", mxf(usualHeader(EditRate{25, 1}, {})));
  tree.makeFifo("fifo.mxf");
  tree.writeFile("empty.mxf", "");
  EXPECT_FALSE(MXFTimecode::read(tree.at("fifo.mxf")));
  EXPECT_FALSE(MXFTimecode::read(tree.at("empty.mxf")));
  EXPECT_FALSE(MXFTimecode::read(tree.at("missing.mxf")));
  // Each round gets its own calls object, so one round's fault does not carry into the next. An
  // EIO must come out as no timecode, not as an exception.
  for (int skip : {0, 1}) {
    FaultInjectingFileCalls calls;
    calls.add({FaultInjectingFileCalls::Operation::read, "clip.mxf", EIO, skip, 1});
    EXPECT_FALSE(MXFTimecode::read(file, calls)) << skip;
  }
  EXPECT_TRUE(MXFTimecode::read(file));
}

TEST(MXFTimecode, BerLengths) {
  struct Case {
    std::string bytes;
    std::optional<std::int64_t> length;
    std::int64_t size;
  };
  // The size counts the leading byte too: 83 01 00 00 has length 0x10000 and size 4. Refused are
  // values above INT64_MAX, the indefinite 80, more than eight length bytes even for a small
  // value, and input that ends early.
  const std::vector<Case> cases = {
      {bytes({0x7F}), 0x7F, 1},
      {bytes({0x81, 0xFF}), 0xFF, 2},
      {bytes({0x83, 0x01, 0x00, 0x00}), 0x10000, 4},
      {bytes({0x88, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), INT64_MAX, 9},
      {bytes({0x88, 0x80, 0, 0, 0, 0, 0, 0, 0}), std::nullopt, 0},
      {bytes({0x80}), std::nullopt, 0},
      {bytes({0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1}), std::nullopt, 0},
      {bytes({0x82, 0x01}), std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto span = std::as_bytes(std::span(c.bytes));
    std::optional<MXFTimecode::BerLength> length = MXFTimecode::berLength(span, 0);
    // A mismatch ends the test here, so *c.length is read below only when it has a value.
    ASSERT_EQ(length.has_value(), c.length.has_value()) << c.bytes.size();
    if (length) {
      EXPECT_EQ(length->length, *c.length);
      EXPECT_EQ(length->size, c.size);
    }
  }
}

TEST(MXFTimecode, UidBatches) {
  // A batch is a four-byte count, a four-byte item size, then the uids, so two uids take 8 + 2 *
  // 16 = 40 bytes and a cut at 39 breaks the last. An item size of 15 is refused even with 16
  // bytes following, while a count of 0 is valid.
  auto batch = [](const std::string& text) {
    return MXFTimecode::uidBatch(std::as_bytes(std::span(text)));
  };
  EXPECT_EQ(batch(uidBatch({1, 2}))->size(), 2u);
  EXPECT_EQ(batch(uidBatch({}))->size(), 0u);
  EXPECT_FALSE(batch(uidBatch({1, 2}).substr(0, 39)));  // one item short
  EXPECT_FALSE(batch(bigEndian(1, 4) + bigEndian(15, 4) + std::string(16, '\0')));
  EXPECT_FALSE(batch("1234567"));
  EXPECT_FALSE(MXFTimecode::uidBatch(std::nullopt));
}

// A uid batch of `count` uids numbered from `first`, or the one uid `first` `count` times.
std::string uidRun(int first, int count, bool repeated) {
  // An item's length in a local set has two bytes, so a batch there must stay within 65,535 bytes.
  // 4,000 uids take 8 + 4,000 * 16 = 64,008 bytes; 4,096 would not fit.
  std::string batch = bigEndian(static_cast<std::uint64_t>(count), 4) + bigEndian(16, 4);
  for (int i = 0; i < count; ++i) batch += uid(repeated ? first : first + i);
  return batch;
}

// Sets named over and over: 100,000 material packages sharing one InstanceUID, the last of
// them listing one track 4,000 times, whose sequence lists 4,000 components that are not
// timecode; then an ordinary package with a timecode. Followed every time it is named, this
// costs 1.6 trillion look-ups.
std::string repeatedReferences() {
  std::string header = kPrimer;
  // These sets list no tracks. Since a later set replaces an earlier one with the same uid,
  // looking up uid 1 gives the set added next, with its 4,000 references to track 2.
  for (int i = 0; i < 100'000; ++i) header += localSet(kMaterialPackage, 1, "");
  header += localSet(kMaterialPackage, 1, item(0x4403, uidRun(2, 4000, true)));
  header += timelineTrack(2, 3, EditRate{25, 1});
  header += localSet(kSequence, 3, item(0x1001, uidRun(100, 4000, false)));
  for (int i = 0; i < 4000; ++i) header += localSet(kSourceClip, 100 + i, "");
  // Numbers 10 to 13 must stay clear of 1 to 3 and of the clips at 100 to 4099, or this chain
  // would replace sets of the one above.
  header += package(kMaterialPackage, 10, {11}) + timelineTrack(11, 12, EditRate{25, 1}) +
            sequence(12, {13}) + timecodeComponent(13, {});
  return header;
}

// Each package, track and sequence is followed once, so the walk ends (under the sanitizers,
// in well under the test's time) and still finds the timecode after the hostile sets.
TEST(MXFTimecode, SetsNamedOverAndOver_AreFollowedOnce) {
  const std::string file = mxf(repeatedReferences());
  EXPECT_EQ(MXFTimecode::parse(std::as_bytes(std::span(file))),
            clip(90000, FrameRate::fps25, false, 10.0));
}

TEST(MXFTimecode, StopRequested_EndsTheWalkAsCancelled) {
  const std::string file = mxf(repeatedReferences());
  std::stop_source stop;
  // The stop is requested before parsing starts, so the outcome does not depend on timing.
  stop.request_stop();
  EXPECT_THROW(MXFTimecode::parse(std::as_bytes(std::span(file)), stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace ardentwick
