/*
 * Feeds BWFTimecode WAVE files built byte by byte, written by ffmpeg or made sparse, and checks
 * the start, rate and duration it reports. The start is the bext sample count over the sample rate
 * of the format chunk, turned into frames at the iXML rate or else at 25. A result is one of three
 * kinds: unreadable when there is no usable WAVE format, none when there is no usable time
 * reference, and found with a clip. The text helpers tag and parseRate are tested directly, and
 * the last tests bound what the walk over the chunks may cost.
 */
#include "engine/timecode/bwf_timecode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/engine/timecode/byte_builders.h"
#include "tests/engine/timecode/printers.h"
#include "tests/support/bounded_run.h"
#include "tests/support/hostile_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using namespace timecode_testing;
using testing::TempTree;

// 3600 s times 48000 samples: at 25 frames a second this is frame 90000.
constexpr std::uint64_t kOneHourAt48k = 172800000;

// The rate and flag sit two elements deep, so a reader has to find them inside other markup.
std::string ixml(std::string_view inside) {
  return "<?xml version=\"1.0\"?>\n<BWFXML><SPEED>" + std::string(inside) + "</SPEED></BWFXML>";
}

// The expected clip. A duration of 0 stands for one that could not be worked out, as in the cases
// with no data chunk or no block alignment.
ClipTimecode clip(std::int64_t frames, FrameRate rate, bool dropFrame, double duration) {
  return ClipTimecode{Timecode(frames, rate, dropFrame), rate, duration, TimecodeSource::bwf};
}

TEST(BWFTimecode, ByteBuiltFiles) {
  // A block alignment of 4 is one sample frame of two 16-bit channels, so a second of data is
  // 48000 * 4 = 192000 bytes.
  const std::string fmt48k = chunk("fmt ", fmtBody(48000, 4));
  const std::string data = chunk("data", std::string(48000 * 4, '\0'));  // one second
  const std::string bextHour = chunk("bext", bextBody(kOneHourAt48k));
  // One byte over 1 MiB, the size at which a bext body is no longer taken.
  const std::string bigBody(1024 * 1024 + 1, '\0');
  // A data chunk claiming ten seconds where one second and an iXML chunk follow.
  const std::string ixmlChunk = chunk("iXML", ixml("<TIMECODE_RATE>30</TIMECODE_RATE>"));
  // The claimed size is cut to the bytes that follow the data header, and these include the 96
  // bytes of the iXML chunk: (192000 + 96) / 4 = 48024 frames, or 1.0005 s. The chunk is swallowed
  // as audio, so its rate of 30 is never seen and the expected rate stays 25.
  const double presentSeconds = static_cast<double>((48000 * 4 + ixmlChunk.size()) / 4) / 48000;
  struct Case {
    const char* name;
    std::string bytes;
    TimecodeReadResult expected;
  };
  // Without a usable format chunk the result is unreadable even if a bext is there, because a
  // sample count means nothing without a sample rate.
  const auto unreadable = TimecodeReadResult::unreadableFormat();
  // The file is a WAVE with a usable rate, but no start can be taken from it. A zero reference
  // counts as none unless iXML names a rate, since many recorders leave the field at zero.
  const auto none = TimecodeReadResult::none();
  auto found = [](ClipTimecode c) { return TimecodeReadResult::found(c); };
  // Frames are rounded to the nearest: an hour at 30000/1001 is 107892.1, so 107892, and a day
  // less one sample becomes 2160000. A bext needs 346 bytes, the 8-byte reference starting at 338.
  // With its pad missing, an odd chunk makes the walk step one byte into the next header and lose
  // the bext. A later bext that cannot be used discards the earlier one, while an oversized format
  // chunk leaves the earlier format standing. A usable second format replaces it: 172800000 /
  // 96000 is 1800 s, frame 45000.
  const std::vector<Case> cases = {
      {"form BW64", wave("BW64", fmt48k + bextHour + data), unreadable},
      {"form RIFX", wave("RIFX", fmt48k + bextHour + data), unreadable},
      {"type AVI", "RIFF" + littleEndian(4, 4) + "AVI " + fmt48k + bextHour, unreadable},
      {"five bytes", "RIFF\1", unreadable},
      {"empty", "", unreadable},
      {"no format chunk", wave("RIFF", bextHour + data), unreadable},
      {"format too short for a rate", wave("RIFF", chunk("fmt ", std::string(6, '\0')) + bextHour),
       unreadable},
      {"no bext", wave("RIFF", fmt48k + data), none},
      {"one hour at 48k", wave("RIFF", fmt48k + bextHour + data),
       found(clip(90000, FrameRate::fps25, false, 1.0))},
      {"bext after the data", wave("RIFF", fmt48k + data + bextHour),
       found(clip(90000, FrameRate::fps25, false, 1.0))},
      {"bext of 345 bytes", wave("RIFF", fmt48k + chunk("bext", bextBody(kOneHourAt48k, 345))),
       none},
      {"bext of 346 bytes", wave("RIFF", fmt48k + chunk("bext", bextBody(kOneHourAt48k, 346))),
       found(clip(90000, FrameRate::fps25, false, 0))},
      {"zero reference without iXML", wave("RIFF", fmt48k + chunk("bext", bextBody(0))), none},
      {"zero reference with iXML rate 25",
       wave("RIFF", fmt48k + chunk("bext", bextBody(0)) +
                        chunk("iXML", ixml("<TIMECODE_RATE>25</TIMECODE_RATE>"))),
       found(clip(0, FrameRate::fps25, false, 0))},
      {"iXML 30000/1001 df",
       wave("RIFF", fmt48k + bextHour +
                        chunk("iXML", ixml("<TIMECODE_RATE>30000/1001</TIMECODE_RATE>"
                                           "<TIMECODE_FLAG>df</TIMECODE_FLAG>"))),
       found(clip(107892, FrameRate::fps29_97, true, 0))},
      {"iXML 30000/1001 NDF",
       wave("RIFF", fmt48k + bextHour +
                        chunk("iXML", ixml("<TIMECODE_RATE>30000/1001</TIMECODE_RATE>"
                                           "<TIMECODE_FLAG>NDF</TIMECODE_FLAG>"))),
       found(clip(107892, FrameRate::fps29_97, false, 0))},
      {"iXML rate tag with an attribute",
       wave("RIFF",
            fmt48k + bextHour + chunk("iXML", ixml("<TIMECODE_RATE a=\"1\">24</TIMECODE_RATE>"))),
       found(clip(90000, FrameRate::fps25, false, 0))},
      {"iXML rate tag with an attribute, zero reference",
       wave("RIFF", fmt48k + chunk("bext", bextBody(0)) +
                        chunk("iXML", ixml("<TIMECODE_RATE a=\"1\">24</TIMECODE_RATE>"))),
       none},
      {"a day of samples", wave("RIFF", fmt48k + chunk("bext", bextBody(86400ULL * 48000))), none},
      {"a day of samples less one",
       wave("RIFF", fmt48k + chunk("bext", bextBody(86400ULL * 48000 - 1))),
       found(clip(2160000, FrameRate::fps25, false, 0))},
      {"rate 768000",
       wave("RIFF", chunk("fmt ", fmtBody(768000, 4)) + chunk("bext", bextBody(768000))),
       found(clip(25, FrameRate::fps25, false, 0))},
      {"rate 768001",
       wave("RIFF", chunk("fmt ", fmtBody(768001, 4)) + chunk("bext", bextBody(768001))),
       unreadable},
      {"rate 7999", wave("RIFF", chunk("fmt ", fmtBody(7999, 4)) + chunk("bext", bextBody(7999))),
       unreadable},
      {"RF64 data sized by ds64",
       wave("RF64", chunk("ds64", ds64Body(48000 * 4 * 2)) + fmt48k +
                        chunk("data", std::string(48000 * 4 * 2, '\0'), 0xFFFFFFFF) + bextHour),
       found(clip(90000, FrameRate::fps25, false, 2.0))},
      {"data claims more than the file holds",
       wave("RIFF", fmt48k + bextHour + "data" + littleEndian(48000 * 4 * 10, 4) +
                        std::string(48000 * 4, '\0') + ixmlChunk),
       found(clip(90000, FrameRate::fps25, false, presentSeconds))},
      {"odd chunk before bext", wave("RIFF", fmt48k + chunk("junk", "abc") + bextHour),
       found(clip(90000, FrameRate::fps25, false, 0))},
      {"odd chunk with its pad missing",
       wave("RIFF", fmt48k + "junk" + littleEndian(3, 4) + "abc" + bextHour), none},
      {"block alignment 0", wave("RIFF", chunk("fmt ", fmtBody(48000, 0)) + bextHour + data),
       found(clip(90000, FrameRate::fps25, false, 0))},
      {"format without block alignment",
       wave("RIFF", chunk("fmt ", littleEndian(1, 4) + littleEndian(48000, 4)) + bextHour + data),
       found(clip(90000, FrameRate::fps25, false, 0))},
      {"a second bext above 1 MiB", wave("RIFF", fmt48k + bextHour + chunk("bext", bigBody)), none},
      {"a second bext past the end",
       wave("RIFF", fmt48k + bextHour + "bext" + littleEndian(4096, 4) + bextBody(0)), none},
      {"a second format chunk above 1 KiB",
       wave("RIFF",
            fmt48k + bextHour + data + chunk("fmt ", fmtBody(96000, 2) + std::string(1024, '\0'))),
       found(clip(90000, FrameRate::fps25, false, 1.0))},
      {"a second, usable format chunk",
       wave("RIFF", fmt48k + bextHour + data + chunk("fmt ", fmtBody(96000, 2))),
       found(clip(45000, FrameRate::fps25, false, 1.0))},
      {"a truncated chunk header ends the walk", wave("RIFF", fmt48k + "bex"), none},
  };
  TempTree tree;
  for (const Case& c : cases) {
    // The files share one name, so the trace is what tells which case failed.
    SCOPED_TRACE(c.name);
    std::filesystem::path file = tree.writeFile("take.wav", c.bytes);
    EXPECT_EQ(BWFTimecode::read(file), c.expected);
  }
}

// Opening a FIFO for reading normally waits for a writer, and none comes here, so the time limit
// shows that the reader does not wait on it.
TEST(BWFTimecode, NoFileNoFifoNoFolder) {
  TempTree tree;
  tree.makeFifo("fifo.wav");
  tree.makeFolder("folder.wav");
  for (const char* name : {"missing.wav", "fifo.wav", "folder.wav"}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(BWFTimecode::read(tree.at(name)), TimecodeReadResult::unreadableFormat()) << name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

// A failed read during the walk ends it quietly with what was gathered.
TEST(BWFTimecode, ReadErrorsThroughTheSeam) {
  TempTree tree;
  std::filesystem::path file = tree.writeFile(
      "take.wav",
      wave("RIFF", chunk("fmt ", fmtBody(48000, 4)) + chunk("bext", bextBody(kOneHourAt48k))));
  FaultInjectingFileCalls calls;
  // The very first read fails, so not even the form is known and the file counts as unreadable.
  calls.add({FaultInjectingFileCalls::Operation::read, "take.wav", EIO, 0, 1});
  EXPECT_EQ(BWFTimecode::read(file, calls), TimecodeReadResult::unreadableFormat());
  // Drops the earlier fault, so that each check meets only its own.
  calls.clear();
  // Header, the chunk headers (one buffered read), fmt body: the bext body fails.
  calls.add({FaultInjectingFileCalls::Operation::read, "take.wav", EIO, 3, 1});
  // The format was already read when the bext body failed, which makes this a WAVE without a
  // timecode and not an unreadable file.
  EXPECT_EQ(BWFTimecode::read(file, calls), TimecodeReadResult::none());
  calls.clear();
  calls.add({FaultInjectingFileCalls::Operation::open, "take.wav", EACCES});
  EXPECT_EQ(BWFTimecode::read(file, calls), TimecodeReadResult::unreadableFormat());
}

TEST(BWFTimecode, Tag) {
  struct Case {
    std::string xml;
    std::optional<std::string> value;
  };
  // The opening tag is matched to the letter, so a space before the bracket or lower case finds
  // nothing. The first pair wins, blanks around the value are trimmed, and a missing or misplaced
  // closing tag gives nothing. An empty element is still present: it gives an empty string, not
  // nullopt.
  const std::vector<Case> cases = {
      {"<A><TIMECODE_RATE> 25\n</TIMECODE_RATE></A>", "25"},
      {"<TIMECODE_RATE>25</TIMECODE_RATE><TIMECODE_RATE>30</TIMECODE_RATE>", "25"},
      {"<X><Y><TIMECODE_RATE>\t24000/1001 </TIMECODE_RATE></Y></X>", "24000/1001"},
      {"<TIMECODE_RATE >25</TIMECODE_RATE>", std::nullopt},
      {"<timecode_rate>25</timecode_rate>", std::nullopt},
      {"<TIMECODE_RATE>25", std::nullopt},
      {"</TIMECODE_RATE>25<TIMECODE_RATE>", std::nullopt},
      {"<TIMECODE_RATE></TIMECODE_RATE>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BWFTimecode::tag("TIMECODE_RATE", c.xml), c.value) << c.xml;
}

TEST(BWFTimecode, ParseRate) {
  struct Case {
    const char* text;
    std::optional<FrameRate> rate;
  };
  // The text is a number or a fraction, and it must land on a supported rate: 30000/1001 is
  // 29.97003, and a plain 29.97 is close enough to mean the same. Parts around a slash that are
  // empty or no number drop out, so "/60/" is 60 and "abc/25" is 25, but three numbers are
  // refused. A divisor of zero or below, trailing letters and a decimal comma give nothing.
  const std::vector<Case> cases = {
      {"25", FrameRate::fps25},
      {"30000/1001", FrameRate::fps29_97},
      {"24000 / 1001", FrameRate::fps23_976},
      {"29.97", FrameRate::fps29_97},
      {"2.5e1", FrameRate::fps25},
      {"/60/", FrameRate::fps60},
      {"\t50\t", FrameRate::fps50},
      {"30000/0", std::nullopt},
      {"30000/-1001", std::nullopt},
      {"abc/25", FrameRate::fps25},
      {"1/2/3", std::nullopt},
      {"48", std::nullopt},
      {"25fps", std::nullopt},
      {"25,0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BWFTimecode::parseRate(c.text), c.rate) << c.text;
}

// Files the ffmpeg command writes: the start is time_reference over the sample rate.
TEST(BWFTimecode, FilesWrittenByFfmpeg) {
  TempTree tree;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::uint64_t timeReference;
    int sampleRate;
  };
  // The first reference is 3600 + 61 + 0.5 s, which is 91537.5 frames at 25, so it falls between
  // two frames. The second is 13 hours at 44100 Hz in a file forced to RF64, which is frame
  // 1170000.
  const std::vector<Case> cases = {
      {"take.wav", {}, 172800000 + 48000 * 61 + 24000, 48000},
      {"take-rf64.wav", {"-rf64", "always"}, 44100ULL * 3600 * 13, 44100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = tree.at(c.name);
    std::vector<std::string> command = {
        "ffmpeg",
        "-nostdin",
        "-v",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=" + std::to_string(c.sampleRate) + ":duration=2",
        "-ac",
        "2",
        "-c:a",
        "pcm_s24le",
        "-write_bext",
        "1",
        "-metadata",
        "time_reference=" + std::to_string(c.timeReference)};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back(file.string());
    testing::runCommandOrThrow(command);
    std::string probed = testing::runCommandOrThrow(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags=time_reference", "-of",
         "default=noprint_wrappers=1:nokey=1", file.string()});
    // Asks ffprobe first whether the reference really reached the file, so that a failure further
    // down points at the reader and not at the way the file was made.
    ASSERT_EQ(std::stoull(probed), c.timeReference);
    if (!c.options.empty()) {
      // The option has to have taken effect, or this case would only repeat the plain RIFF one.
      ASSERT_EQ(tree.readFile(c.name).substr(0, 4), "RF64");
    }

    TimecodeReadResult result = BWFTimecode::read(file);
    // An assertion and not an expectation, because the clip is dereferenced on the next line.
    ASSERT_EQ(result.kind(), TimecodeReadResult::Kind::found);
    const ClipTimecode& found = *result.clip();
    // Expected through the same fromSeconds conversion, so the half frame of the first case is
    // rounded by the same rule on both sides.
    EXPECT_EQ(found.start,
              Timecode::fromSeconds(static_cast<double>(c.timeReference) / c.sampleRate,
                                    FrameRate::fps25));
    EXPECT_EQ(found.rate, FrameRate::fps25);
    EXPECT_EQ(found.source, TimecodeSource::bwf);
    EXPECT_NEAR(found.duration, 2.0, 1e-9);
  }
}

// The walk costs the same for five gigabytes of audio as for one megabyte: the data is stepped
// over, and the bext and iXML after it are still found.
TEST(BWFTimecode, BytesReadDoNotGrowWithTheRecording) {
  TempTree tree;
  auto write = [&](const char* name, std::uint64_t dataSize) {
    // Both 32-bit size fields hold 0xFFFFFFFF, and the real data size stands in ds64, as five
    // gigabytes do not fit in 32 bits. The two files have the same layout and differ only in that
    // size and the hole.
    std::string head = "RF64" + littleEndian(0xFFFFFFFF, 4) + "WAVE" +
                       chunk("ds64", ds64Body(dataSize)) + chunk("fmt ", fmtBody(48000, 6, 3)) +
                       "data" + littleEndian(0xFFFFFFFF, 4);
    std::string tail = chunk("bext", bextBody(kOneHourAt48k)) +
                       chunk("iXML", ixml("<TIMECODE_RATE>24000/1001</TIMECODE_RATE>"));
    std::filesystem::path path = tree.at(name);
    writeSparse(path, head, dataSize, tail);
    return path;
  };
  // Multiples of 6, the block alignment, are also even, so the tail can follow the data directly
  // without a pad byte.
  const std::uint64_t small = 6 * 174762;        // about 1 MiB of whole sample frames
  const std::uint64_t large = 6ULL * 894784853;  // about 5 GiB
  std::filesystem::path smallFile = write("small.wav", small);
  std::filesystem::path largeFile = write("large.wav", large);

  // Passes the counting seam on to the reader, in the shape that readCounted calls.
  auto read = [](const std::filesystem::path& file, FileCalls& calls) {
    return BWFTimecode::read(file, calls);
  };
  CountedRead smallRead = readCounted(read, smallFile);
  CountedRead largeRead = readCounted(read, largeFile);
  ASSERT_EQ(largeRead.result.kind(), TimecodeReadResult::Kind::found);
  EXPECT_EQ(largeRead.result.clip()->rate, FrameRate::fps23_976);
  // 894784853 sample frames at 48000 Hz are about 18641.35 s, a length that can only come from the
  // ds64 size.
  EXPECT_NEAR(largeRead.result.clip()->duration, 894784853.0 / 48000, 1e-6);
  EXPECT_EQ(largeRead.result.clip()->start, smallRead.result.clip()->start);
  EXPECT_EQ(largeRead.seam, smallRead.seam);
  // The kernel's count for this thread also catches reads that go around the seam.
  EXPECT_EQ(largeRead.thread, smallRead.thread);
  // Equal counts alone could both be large, so this also holds the whole walk below 4 KiB.
  EXPECT_LT(largeRead.thread, 4096u);
}

// A file of 8 MiB of empty chunks between its format chunk and its bext chunk: the walk is
// bounded, so the time reference beyond a thousand chunks is not reached, and it ends within the
// reader's bound.
TEST(BWFTimecode, EmptyChunks_WalkIsBounded) {
  TempTree tree;
  const std::filesystem::path file = tree.at("T001.WAV");
  // An empty chunk is just its 8-byte header, so 8 MiB hold about a million of them, far beyond
  // the bound.
  testing::HostileFiles::wavOfEmptyChunks(file, 8 << 20);
  // The work gives 0 only for none: the format chunk was reached and the bext was not. That is the
  // value within(0) looks for, together with the limits of the run.
  const testing::BoundedRun run = testing::runBounded(
      [&] { return BWFTimecode::read(file) == TimecodeReadResult::none() ? 0 : 1; });
  // Keeps the measured figures in the test report even when the test passes.
  RecordProperty("empty chunks", run.describe());
  EXPECT_TRUE(run.within(0)) << run.describe();
}

}  // namespace
}  // namespace ardentwick
