/*
 * Checks the reading of a start timecode from QuickTime-style box files, which the tests assemble
 * byte by byte and write to a temporary tree. Most of the work is in placing the sample: the track
 * stores an absolute file offset, so each builder has to know what precedes the mdat payload.
 * Results fall into three kinds: a found clip, none for a box file without a usable timecode, and
 * unreadable for a file that cannot be taken as a box file. Later tests pass in file-call objects
 * that count bytes or inject read errors, and mostHeld bounds the memory used.
 */
#include "engine/timecode/isobmff_timecode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/timecode/timecode_reader.h"
#include "tests/engine/timecode/byte_builders.h"
#include "tests/engine/timecode/held_memory.h"
#include "tests/engine/timecode/printers.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using namespace timecode_testing;

using testing::TempTree;

// The payload is 12 bytes, 20 with the box header; the offsets computed below build on this size.
const std::string kFtyp = box("ftyp", "qt  " + bigEndian(0, 4) + "qt  ");

// ftyp, an mdat holding the samples, then the movie box built by `moov` from the offset of
// the first sample.
template <typename MakeMoov>
std::string movie(const std::string& samples, MakeMoov moov) {
  // The 8 is the mdat header, so the first sample lies at 20 + 8 = 28. With the movie box last,
  // its own length cannot move the sample.
  const std::uint64_t firstSample = kFtyp.size() + 8;
  return kFtyp + box("mdat", samples) + moov(firstSample);
}

ClipTimecode clip(std::int64_t frames, FrameRate rate, bool dropFrame, double duration) {
  return ClipTimecode{Timecode(frames, rate, dropFrame), rate, duration, TimecodeSource::embedded};
}

TEST(ISOBMFFTimecode, ByteBuiltFiles) {
  // 90000 frames are 3600 s x 25, one hour at 25 fps.
  const std::string hourAt25 = bigEndian(90000, 4);
  // A case's chunkOffset counts from the first sample, and the position in the file is added here.
  // The lambda is mutable because it changes its own copy of the spec; a second call would add the
  // position again, but movie calls it once. The header's 6000 units at 600 per second make the 10
  // s expected below.
  auto oneTrack = [](TrackSpec spec) {
    return [spec](std::uint64_t at) mutable {
      spec.chunkOffset += at;
      return box("moov", mvhd(0, 600, 6000) + track(spec));
    };
  };
  const auto unreadable = TimecodeReadResult::unreadableFormat();
  const auto none = TimecodeReadResult::none();
  auto found = [](ClipTimecode c) { return TimecodeReadResult::found(c); };
  struct Case {
    const char* name;
    std::string bytes;
    TimecodeReadResult expected;
  };
  // The cases go from the outer boxes inward: first box, box sizes, track contents, then the
  // choice between tracks and the movie header. A 32-bit size of 0 runs to the end of the file,
  // and 1 announces a 64-bit size after the type, so 15 is too small for that 16-byte header. In
  // the drop-frame case 107892 is one hour: 108000 labels less the 108 dropped. A rate of 48000 /
  // 1001, about 47.95, gives none.
  const std::vector<Case> cases = {
      {"seven bytes",
       "\0\0\0\x07"
       "fty",
       unreadable},
      {"a JPEG", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}) + "JFIF" + std::string(32, '\0'),
       unreadable},
      {"an unknown first box", box("abcd", "") + box("moov", ""), unreadable},
      {"a known box of size 4", bigEndian(4, 4) + "ftyp" + std::string(16, '\0'), none},
      {"a truncated second header", kFtyp + "\0\0\0", none},
      {"a non-movie box of size 0", kFtyp + bigEndian(0, 4) + "free" + std::string(64, '\0'), none},
      {"a movie box of size 0",
       kFtyp + box("mdat", hourAt25) + bigEndian(0, 4) + "moov" + mvhd(0, 600, 6000) +
           track({.chunkOffset = kFtyp.size() + 8}),
       found(clip(90000, FrameRate::fps25, false, 10.0))},
      {"a 64-bit movie box size of 15", kFtyp + bigEndian(1, 4) + "moov" + bigEndian(15, 8), none},
      {"a 64-bit movie box",
       movie(hourAt25,
             [](std::uint64_t at) {
               return largeBox("moov", mvhd(0, 600, 6000) + track({.chunkOffset = at}));
             }),
       found(clip(90000, FrameRate::fps25, false, 10.0))},
      {"a movie box larger than the file", kFtyp + bigEndian(4096, 4) + "moov" + mvhd(0, 1, 1),
       none},
      {"no movie box", kFtyp + box("mdat", hourAt25), none},
      {"one timecode track", movie(hourAt25, oneTrack({})),
       found(clip(90000, FrameRate::fps25, false, 10.0))},
      {"the handler is not consulted", movie(hourAt25, oneTrack({.handler = "vide"})),
       found(clip(90000, FrameRate::fps25, false, 10.0))},
      {"a tc64 description is not read", movie(hourAt25, oneTrack({.format = "tc64"})), none},
      {"29.97 drop frame",
       movie(bigEndian(107892, 4),
             oneTrack({.flags = 1, .timeScale = 30000, .frameDuration = 1001})),
       found(clip(107892, FrameRate::fps29_97, true, 10.0))},
      {"drop frame flag at 25", movie(hourAt25, oneTrack({.flags = 1})),
       found(clip(90000, FrameRate::fps25, false, 10.0))},
      {"47.95 fps", movie(hourAt25, oneTrack({.timeScale = 48000, .frameDuration = 1001})), none},
      {"frame number -1", movie(bytes({0xFF, 0xFF, 0xFF, 0xFF}), oneTrack({})),
       found(clip(-1, FrameRate::fps25, false, 10.0))},
      {"co64 after an empty stco",
       movie(hourAt25, oneTrack({.largeOffsets = true, .emptyStco = true})),
       found(clip(90000, FrameRate::fps25, false, 10.0))},
      {"the sample beyond the end of the file", movie(hourAt25, oneTrack({.chunkOffset = 1 << 20})),
       none},
      {"the first track's frame duration 0, the second's usable",
       movie(hourAt25 + bigEndian(1800, 4),
             [](std::uint64_t at) {
               // A frame duration of 0 yields no rate, so the search must go on to the second
               // track. Its sample follows the first one's 4 bytes, and 1800 frames at 30 fps are
               // one minute.
               return box("moov", mvhd(0, 600, 6000) +
                                      track({.frameDuration = 0, .chunkOffset = at}) +
                                      track({.timeScale = 30, .chunkOffset = at + 4}));
             }),
       found(clip(1800, FrameRate::fps30, false, 10.0))},
      {"two usable tracks: the first wins",
       movie(hourAt25 + bigEndian(1800, 4),
             [](std::uint64_t at) {
               return box("moov", mvhd(0, 600, 6000) + track({.chunkOffset = at}) +
                                      track({.timeScale = 30, .chunkOffset = at + 4}));
             }),
       found(clip(90000, FrameRate::fps25, false, 10.0))},
      {"mvhd version 1",
       movie(hourAt25,
             [](std::uint64_t at) {
               // 480000 units at 48000 per second are again 10 s, now read from the version 1
               // layout.
               return box("moov", mvhd(1, 48000, 480000) + track({.chunkOffset = at}));
             }),
       found(clip(90000, FrameRate::fps25, false, 10.0))},
      {"mvhd with time scale 0",
       movie(hourAt25,
             [](std::uint64_t at) {
               // Without a usable time scale the duration is 0, yet the timecode is still found.
               return box("moov", mvhd(0, 0, 480000) + track({.chunkOffset = at}));
             }),
       found(clip(90000, FrameRate::fps25, false, 0))},
      {"no mvhd",
       movie(hourAt25, [](std::uint64_t at) { return box("moov", track({.chunkOffset = at})); }),
       found(clip(90000, FrameRate::fps25, false, 0))},
      {"a malformed child hides the tracks after it",
       movie(hourAt25,
             [](std::uint64_t at) {
               // A size of 3 is less than the 8-byte header, so there is no telling where the next
               // box starts and the walk has to end before the track.
               return box("moov", mvhd(0, 600, 6000) + bigEndian(3, 4) + "bad!" +
                                      track({.chunkOffset = at}));
             }),
       none},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = tree.writeFile("clip.mov", c.bytes);
    EXPECT_EQ(ISOBMFFTimecode::result(file), c.expected);
  }
}

TEST(ISOBMFFTimecode, SampleCutShort) {
  TempTree tree;
  // The movie box first, then the sample, of which only two bytes are in the file.
  std::string head = kFtyp;
  // Built once only to learn its length: the sample lies behind the movie box, whose track must
  // hold the sample's offset. The offset field has a fixed width, so the second build is equally
  // long.
  std::string moov = box("moov", mvhd(0, 600, 6000) + track({}));
  const std::uint64_t sampleAt = head.size() + moov.size() + 8;
  moov = box("moov", mvhd(0, 600, 6000) + track({.chunkOffset = sampleAt}));
  std::filesystem::path file = tree.writeFile("clip.mov", head + moov + box("mdat", "\x01\x5F"));
  EXPECT_EQ(ISOBMFFTimecode::result(file), TimecodeReadResult::none());
}

// A movie box of exactly the largest size (32 MiB) is walked, reading only what the walk needs of
// it; one byte more is given up unread.
TEST(ISOBMFFTimecode, MovieBoxLimit) {
  TempTree tree;
  const std::uint64_t limit = ISOBMFFTimecode::kLargestMovieBox;
  ASSERT_EQ(limit, 32ULL * 1024 * 1024);
  for (std::uint64_t payload : {limit, limit + 1}) {
    SCOPED_TRACE(payload);
    const std::uint64_t sampleAt = kFtyp.size() + 8;
    std::string children = mvhd(0, 600, 6000) + track({.chunkOffset = sampleAt});
    // The rest of the payload is one free box whose body is a hole in a sparse file.
    std::string freeHeader = bigEndian(payload - children.size(), 4) + "free";
    std::string head = kFtyp + box("mdat", bigEndian(90000, 4)) + bigEndian(8 + payload, 4) +
                       "moov" + children + freeHeader;
    std::filesystem::path file = tree.writeFile("clip.mov", head);
    // Extends the file to its full length: ftyp, 12 bytes of mdat, the 8-byte moov header and the
    // payload. Left short, the movie box would overrun the file and give none for another reason
    // than its size.
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(kFtyp.size() + 12 + 8 + payload)), 0);
    CountingFileCalls calls;
    TimecodeReadResult result = ISOBMFFTimecode::result(file, calls);
    if (payload == limit) {
      EXPECT_EQ(result, TimecodeReadResult::found(ClipTimecode{Timecode(90000, FrameRate::fps25),
                                                               FrameRate::fps25, 10.0,
                                                               TimecodeSource::embedded}));
      // Far less than the 32 MiB box, so the body of the free box must have been skipped.
      EXPECT_LT(calls.bytesRead(), 64u * 1024);
    } else {
      EXPECT_EQ(result, TimecodeReadResult::none());
      // Leaves room for the headers of the three top-level boxes, 8 bytes each, but not for the
      // movie box's contents.
      EXPECT_LT(calls.bytesRead(), 64u);
    }
  }
}

TEST(ISOBMFFTimecode, UnopenableFilesAreUnreadable) {
  TempTree tree;
  tree.makeFifo("fifo.mov");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // reader must not wait on it.
  for (const char* name : {"missing.mov", "fifo.mov"}) {
    EXPECT_EQ(ISOBMFFTimecode::result(tree.at(name)), TimecodeReadResult::unreadableFormat())
        << name;
  }
  // A read error at the first header reads as a file that is no box file.
  std::filesystem::path file = tree.writeFile(
      "clip.mov", movie(bigEndian(1, 4),
                        [](std::uint64_t at) { return box("moov", track({.chunkOffset = at})); }));
  FaultInjectingFileCalls calls;
  // The 0 lets no read through before the failure; the 4 further down lets four succeed and fails
  // the fifth. That number follows the order of the reader's calls and has to change with it.
  calls.add({FaultInjectingFileCalls::Operation::read, "clip.mov", EIO, 0, 1});
  EXPECT_EQ(ISOBMFFTimecode::result(file, calls), TimecodeReadResult::unreadableFormat());
  calls.clear();
  // Headers of ftyp, mdat and moov, the movie box, then the sample fails: no timecode.
  calls.add({FaultInjectingFileCalls::Operation::read, "clip.mov", EIO, 4, 1});
  EXPECT_EQ(ISOBMFFTimecode::result(file, calls), TimecodeReadResult::none());
}

// A movie box of 32 MiB of empty 8-byte boxes (4 million of them) is walked by the box walk and
// by the timecode reader alike without holding it or its boxes: what the readers hold is a
// window of it, and they read no byte twice.
TEST(ISOBMFFTimecode, MovieBoxOfTinyBoxes_IsReadOnceAndNotKept) {
  TempTree tree;
  const std::uint64_t payload = 32ULL * 1024 * 1024;
  std::string file = kFtyp + bigEndian(8 + payload, 4) + "moov";
  file.reserve(file.size() + payload);
  // The length 8 is passed because the literal starts with a zero byte, where a string made from
  // the pointer alone would end.
  for (std::uint64_t i = 0; i < payload / 8; ++i)
    file += std::string(
        "\0\0\0\x08"
        "free",
        8);
  const std::filesystem::path path = tree.writeFile("A001.MOV", file);
  file = {};
  // One byte kept for each of the 4,194,304 boxes would already take 4 MiB, so 1 MiB rules out a
  // list of them as well as a copy of the movie box.
  const std::int64_t room = 1024 * 1024;

  struct Reader {
    const char* name;
    std::function<TimecodeReadResult(FileCalls&)> read;
  };
  const Reader readers[] = {
      {"box walk", [&](FileCalls& calls) { return ISOBMFFTimecode::result(path, calls); }},
      {"timecode reader", [&](FileCalls& calls) { return TimecodeReader::read(path, calls); }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    CountingFileCalls calls;
    // Starts as a result other than the expected one, so that none can only come from the reader.
    TimecodeReadResult result = TimecodeReadResult::unreadableFormat();
    const std::int64_t held = mostHeld([&] { result = reader.read(calls); });
    EXPECT_EQ(result, TimecodeReadResult::none());
    // The 4096 bytes over the payload allow for the headers ahead of it; a second pass over the
    // boxes would go far beyond.
    EXPECT_LT(calls.bytesRead(), payload + 4096);
    EXPECT_LT(held, room) << held;
    // A count of 0 would satisfy the limit above without having measured anything.
    EXPECT_GT(held, 0);
  }
}

}  // namespace
}  // namespace ardentwick
