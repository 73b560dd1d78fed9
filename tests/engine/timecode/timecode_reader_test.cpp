/*
 * Checks TimecodeReader::read from end to end: a file goes into a temporary tree, is read by its
 * path, and the TimecodeReadResult is compared with an expected one. Small files are assembled in
 * memory by movie(), movieLast() and sidecarText(), so a test knows where a sample lies and what
 * it must give; others are made by ffmpeg and checked against ffprobe. The dispatch test puts the
 * same bytes under several extensions and beside sidecars to show which source wins. Further tests
 * bound the cost: hostile files run under runBounded, and byte counts are compared between small
 * files and sparse ones of 6 GiB.
 */
#include "engine/timecode/timecode_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/timecode/byte_builders.h"
#include "tests/engine/timecode/printers.h"
#include "tests/support/bounded_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using namespace timecode_testing;
using testing::runCommandOrThrow;
using testing::TempTree;

// 20 bytes with its 8-byte header. The helpers below take its size rather than a fixed number, so
// sample offsets follow if the brands change.
const std::string kFtyp = box("ftyp", "qt  " + bigEndian(0, 4) + "qt  ");

// ftyp, an mdat holding `samples`, then a movie box of a 10 s movie holding the given tracks,
// each built from the offset of the first sample.
std::string movie(const std::string& samples, const std::vector<TrackSpec>& tracks) {
  // The samples start behind the ftyp box and the 8-byte header of the mdat, here at 20 + 8 = 28.
  // This holds only while mdat directly follows ftyp.
  const std::uint64_t firstSample = kFtyp.size() + 8;
  std::string children = mvhd(0, 600, 6000);
  // Taken by value, because the offset is rewritten for the file while the caller's spec stays
  // relative to the first sample. A spec with chunkOffset 4 thus ends up at 32, behind one 4-byte
  // sample.
  for (TrackSpec spec : tracks) {
    spec.chunkOffset += firstSample;
    children += track(spec);
  }
  return kFtyp + box("mdat", samples) + box("moov", children);
}

// ftyp, the movie box of one track, then the media data: its sample ends the file.
std::string movieLast(const std::string& sample, TrackSpec spec) {
  // The sample lies behind the movie box, so its offset depends on the size of a box that itself
  // stores the offset. The box is therefore built once to be measured and again with the real
  // offset, which works because the offset's value does not change the length of the track.
  const size_t moovSize = box("moov", mvhd(0, 600, 6000) + track(spec)).size();
  spec.chunkOffset = kFtyp.size() + moovSize + 8;
  return kFtyp + box("moov", mvhd(0, 600, 6000) + track(spec)) + box("mdat", sample);
}

// The default of 10 seconds matches the movie header the helpers write, 6000 units at 600 per
// second. The rate goes in twice, once for the timecode and once for the clip, and the tests
// expect both to agree.
ClipTimecode embedded(std::int64_t frames, FrameRate rate, bool dropFrame, double duration = 10) {
  return ClipTimecode{Timecode(frames, rate, dropFrame), rate, duration, TimecodeSource::embedded};
}

// The tests pass "42000110" and expect 10:01:00;02: the last three pairs are seconds 00, minutes
// 01 and hours 10, so the label runs backwards. The table counts at 30 while the video format says
// 29.97, and the expected rate is 29.97.
std::string sidecarText(const std::string& value, std::optional<int> duration) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NonRealTimeMeta "
      "xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">\n";
  // The duration counts frames, so 1800 means 60.06 s at 29.97. Without a value the element is
  // left out altogether, which sends the reader to the clip for its length.
  if (duration) text += "<Duration value=\"" + std::to_string(*duration) + "\"/>\n";
  return text + "<LtcChangeTable tcFps=\"30\"><LtcChange value=\"" + value +
         "\"/></LtcChangeTable>\n<VideoFormat><VideoFrame formatFps=\"29.97p\"/></VideoFormat>\n"
         "</NonRealTimeMeta>\n";
}

// The movie's own timecode track, read by the track reader, and where the file lists no
// tracks, by the box walk.
TEST(TimecodeReader, EmbeddedTracks) {
  // 90000 frames at 25 per second are 3600 s, so this 4-byte sample reads as 01:00:00:00 at the
  // rate the default track spec gives.
  const std::string hour = bigEndian(90000, 4);
  const auto none = TimecodeReadResult::none();
  auto found = [](ClipTimecode c) { return TimecodeReadResult::found(c); };
  struct Case {
    const char* name;
    std::string bytes;
    TimecodeReadResult expected;
  };
  // The tc64 number 0x100000000 needs more than 32 bits, so reading just four bytes could not give
  // it. The cut-short tc64 sample has 4 of its 8 bytes, while a tmcd sample at the same place is
  // complete. 48000 / 1001 is about 47.952, which no supported rate matches. Flag 1 asks for drop
  // frame and is kept at 29.97 but dropped at 30 and 25.
  const std::vector<Case> cases = {
      {"a tmcd track", movie(hour, {{}}), found(embedded(90000, FrameRate::fps25, false))},
      {"a tc64 track", movie(bigEndian(0x100000000, 8), {{.format = "tc64", .timeScale = 50}}),
       found(embedded(0x100000000, FrameRate::fps50, false))},
      {"a tc64 sample cut short by the end of the file", movieLast(hour, {.format = "tc64"}), none},
      {"a tmcd sample at the end of the file", movieLast(hour, {}),
       found(embedded(90000, FrameRate::fps25, false))},
      {"a tmcd entry on a video track", movie(hour, {{.handler = "vide"}}), none},
      {"the tmcd track after a video track",
       movie(hour + bigEndian(1800, 4),
             {{.handler = "vide", .chunkOffset = 4}, {.timeScale = 30, .chunkOffset = 4}}),
       found(embedded(1800, FrameRate::fps30, false))},
      {"no track at all", kFtyp + box("mdat", hour) + box("moov", mvhd(0, 600, 6000)), none},
      {"no movie box", kFtyp + box("mdat", hour), none},
      {"a tmcd track without descriptions", movie(hour, {{.descriptions = false}}), none},
      {"an unknown description", movie(hour, {{.format = "abcd"}}), none},
      {"frame number -1", movie(bytes({0xFF, 0xFF, 0xFF, 0xFF}), {{}}),
       found(embedded(-1, FrameRate::fps25, false))},
      {"1001 at 30000", movie(hour, {{.flags = 1, .timeScale = 30000, .frameDuration = 1001}}),
       found(embedded(90000, FrameRate::fps29_97, true))},
      {"1000 at 30000", movie(hour, {{.flags = 1, .timeScale = 30000, .frameDuration = 1000}}),
       found(embedded(90000, FrameRate::fps30, false))},
      {"1001 at 48000", movie(hour, {{.timeScale = 48000, .frameDuration = 1001}}), none},
      {"frame duration 0", movie(hour, {{.frameDuration = 0}}), none},
      {"drop frame at 25", movie(hour, {{.flags = 1}}),
       found(embedded(90000, FrameRate::fps25, false))},
      {"the sample beyond the end", movie(hour, {{.chunkOffset = 4096}}), none},
      {"a JPEG", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}) + "JFIF" + std::string(64, '\0'),
       TimecodeReadResult::unreadableFormat()},
  };
  // One tree serves the whole table and clip.mov is overwritten for each case, so the name stays
  // the same and differences in the result come from the bytes alone.
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TimecodeReader::read(tree.writeFile("clip.mov", c.bytes)), c.expected);
  }
  // A 'tmcd' sample of all ones prints as zero.
  TimecodeReadResult minusOne = TimecodeReader::read(
      tree.writeFile("clip.mp4", movie(bytes({0xFF, 0xFF, 0xFF, 0xFF}), {{}})));
  // Stops the test here when nothing was found, since the next line dereferences the optional.
  ASSERT_TRUE(minusOne.clip());
  // The count itself stays -1, as the table above expects; the clamping to zero happens when the
  // label is made.
  EXPECT_EQ(minusOne.clip()->start.string(), "00:00:00:00");
}

TEST(TimecodeReader, DispatchByExtensionAndSidecar) {
  TempTree tree;
  // Valid movie bytes that are reused under different extensions. Since the content is the same, a
  // differing result can come only from the file name or from the sidecar beside it.
  const std::string tc64Movie = movie(bigEndian(77, 8), {{.format = "tc64"}});
  // The bext body carries the start as a sample count: 172800000 / 48000 = 3600 s. The data chunk
  // holds 4800 frames of 4 bytes, which last 0.1 s at 48 kHz.
  const std::string wave48k =
      wave("RIFF", chunk("fmt ", fmtBody(48000, 4)) + chunk("bext", bextBody(172800000)) +
                       chunk("data", std::string(4800 * 4, '\0')));
  const std::string sidecar = sidecarText("42000110", 1800);
  // A partition pack that announces no header metadata, followed by zeros: recognisable as MXF but
  // with no timecode to find, so none is expected.
  const std::string mxfNothing = partitionPack(0) + std::string(64, '\0');
  // Material package → track → timecode component, at 25.
  const std::string mxfHeader =
      klv(setKey(0x36), item(0x3C0A, uid(1)) + item(0x4403, uidBatch({2}))) +
      klv(setKey(0x3B), item(0x3C0A, uid(2)) + item(0x4803, uid(4)) +
                            item(0x4B01, bigEndian(25, 4) + bigEndian(1, 4))) +
      klv(setKey(0x14), item(0x3C0A, uid(4)) + item(0x1502, bigEndian(25, 2)) +
                            item(0x1501, bigEndian(250, 8)) + item(0x0202, bigEndian(50, 8)));
  // The sets link by identifier: package 1 names track 2, and track 2 names component 4. The
  // component starts at frame 250 and lasts 50 frames, so at 25 it gives 00:00:10:00 and 2 s. The
  // partition pack has to state the exact size of the header that follows it.
  const std::string mxfTen = partitionPack(mxfHeader.size()) + mxfHeader;

  // 1800 frames at 30000/1001 last 60.06 s. The clips beside this sidecar have other starts and
  // lengths, so a result taken from the clip would not compare equal.
  const ClipTimecode fromSidecar{*Timecode::fromString("10:01:00;02", FrameRate::fps29_97),
                                 FrameRate::fps29_97, 1800 / (30000.0 / 1001),
                                 TimecodeSource::sidecar};
  const ClipTimecode fromWave{Timecode(90000, FrameRate::fps25), FrameRate::fps25, 0.1,
                              TimecodeSource::bwf};
  const ClipTimecode fromMxf{Timecode(250, FrameRate::fps25), FrameRate::fps25, 2.0,
                             TimecodeSource::mxf};
  struct Case {
    const char* name;
    // Later entries are siblings of the clip. The sidecars are named after the clip's stem with
    // M01 appended, and both .XML and .xml occur.
    std::vector<std::pair<std::string, std::string>> files;  // the clip first
    TimecodeReadResult expected;
  };
  // The sidecar wins for MP4 and MXF, and an unparsable one falls back to the clip's own timecode.
  // For BWF it is ignored, and R3D stays unreadable even with one. CRM goes its own way: it takes
  // a tmcd entry on a video track, which a .mov in the test above does not, yet finds nothing in
  // the tc64 movie that reads well as .MOV.
  const std::vector<Case> cases = {
      {"R3D beside a sidecar",
       {{"CLIP.R3D", tc64Movie}, {"CLIPM01.XML", sidecar}},
       TimecodeReadResult::unreadableFormat()},
      {"BRAW", {{"A001.braw", tc64Movie}}, TimecodeReadResult::unreadableFormat()},
      {"BWF beside a sidecar",
       {{"Take.BWF", wave48k}, {"TakeM01.XML", sidecar}},
       TimecodeReadResult::found(fromWave)},
      {"WAV", {{"Take.Wav", wave48k}}, TimecodeReadResult::found(fromWave)},
      {"MP4 beside a sidecar",
       {{"C0001.MP4", tc64Movie}, {"C0001M01.XML", sidecar}},
       TimecodeReadResult::found(fromSidecar)},
      {"MXF beside a sidecar",
       {{"C0001.MXF", mxfTen}, {"C0001M01.xml", sidecar}},
       TimecodeReadResult::found(fromSidecar)},
      {"MXF beside an unparsable sidecar",
       {{"C0001.MXF", mxfTen}, {"C0001M01.XML", "<NonRealTimeMeta>"}},
       TimecodeReadResult::found(fromMxf)},
      {"MXF in mixed case", {{"clip.MxF", mxfTen}}, TimecodeReadResult::found(fromMxf)},
      {"MXF without timecode", {{"clip.mxf", mxfNothing}}, TimecodeReadResult::none()},
      {"not MXF at all", {{"clip.mxf", "hello"}}, TimecodeReadResult::none()},
      {"CRM holding only a tc64 track", {{"A001C002.CRM", tc64Movie}}, TimecodeReadResult::none()},
      {"the same movie as MOV",
       {{"A001C002.MOV", tc64Movie}},
       TimecodeReadResult::found(embedded(77, FrameRate::fps25, false))},
      {"no extension",
       {{"clip", tc64Movie}},
       TimecodeReadResult::found(embedded(77, FrameRate::fps25, false))},
      {"CRM with a tmcd track",
       {{"A001C003.crm", movie(bigEndian(5, 4), {{.handler = "vide"}})}},
       TimecodeReadResult::found(embedded(5, FrameRate::fps25, false))},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, because names such as C0001M01.XML return in several of
    // them. In a shared folder a sidecar left by one case would change the result of the next.
    const std::string folder = "case" + std::to_string(i) + "/";
    for (const auto& [name, bytes] : c.files) tree.writeFile(folder + name, bytes);
    EXPECT_EQ(TimecodeReader::read(tree.at(folder + c.files[0].first)), c.expected);
  }
}

// A sidecar with a duration is all that is read; without one, the clip's length is probed.
TEST(TimecodeReader, SidecarDuration) {
  TempTree tree;
  // The clip really lasts 2 s while the sidecar claims 1800 frames, or 60.06 s, so the duration in
  // the result tells which of the two was used.
  testing::ClipOptions twoSeconds;
  twoSeconds.durationSeconds = 2.0;
  testing::makeClip(tree.at("C0001.MP4"), twoSeconds);
  const std::string withDuration = sidecarText("42000110", 1800);
  tree.writeFile("C0001M01.XML", withDuration);
  CountingFileCalls calls;
  TimecodeReadResult result = TimecodeReader::read(tree.at("C0001.MP4"), calls);
  ASSERT_TRUE(result.clip());
  EXPECT_EQ(result.clip()->source, TimecodeSource::sidecar);
  EXPECT_NEAR(result.clip()->duration, 60.06, 1e-9);
  EXPECT_EQ(result.clip()->start.string(), "10:01:00;02");
  // Exactly the sidecar's length: a single byte taken from the clip through these calls would make
  // the count differ.
  EXPECT_EQ(calls.bytesRead(), withDuration.size());

  // Replaces the first sidecar under the same name, so the clip is unchanged and only the missing
  // duration separates this read from the previous one.
  tree.writeFile("C0001M01.XML", sidecarText("42000110", std::nullopt));
  result = TimecodeReader::read(tree.at("C0001.MP4"));
  ASSERT_TRUE(result.clip());
  EXPECT_EQ(result.clip()->source, TimecodeSource::sidecar);
  // The length now comes from probing a real encoded file, so it is compared with a tolerance; at
  // 29.97 a frame lasts about 0.033 s.
  EXPECT_NEAR(result.clip()->duration, 2.0, 0.05);

  // A clip no demuxer reads has no length: 0.
  tree.writeFile("C0002.MP4", "not a movie");
  tree.writeFile("C0002M01.XML", sidecarText("42000110", std::nullopt));
  result = TimecodeReader::read(tree.at("C0002.MP4"));
  ASSERT_TRUE(result.clip());
  EXPECT_EQ(result.clip()->duration, 0);
}

// A clip whose sidecar states no length is probed for it; where the clip's header drives the
// demuxer for seconds and gigabytes, the probe's helper is stopped at its limits and the clip
// keeps its sidecar's timecode with no length (as a clip no demuxer reads), within the
// reader's bound.
TEST(TimecodeReader, SidecarBesideAClipThatOutrunsTheProbe_GivesNoLengthWithinTheBound) {
  namespace HostileFiles = testing::HostileFiles;
  // The file is made by a function rather than kept as bytes, so that each hostile clip is written
  // straight to disk when its turn comes.
  struct Case {
    const char* name;
    const char* clip;
    std::function<void(const std::filesystem::path&)> write;
  };
  const std::vector<Case> cases = {
      {"1,000 empty tracks and 10,000 empty fragments", "C0001.MP4",
       [](const std::filesystem::path& file) { HostileFiles::emptyFragmentsMovie(file); }},
      {"the same with 100,000 fragments and no ftyp", "C0002.MP4",
       [](const std::filesystem::path& file) {
         HostileFiles::emptyFragmentsMovie(file, 1000, 100'000, false);
       }},
      {"1,000 tracks and a segment index of 65,535 references", "C0003.MP4",
       [](const std::filesystem::path& file) { HostileFiles::segmentIndexMovie(file); }},
      {"MXF of 100,000 metadata sets", "C0004.MXF",
       [](const std::filesystem::path& file) { HostileFiles::manyMetadataSetsMxf(file); }},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path clip = tree.at(c.clip);
    c.write(clip);
    // The sidecar takes the clip's stem, so C0004.MXF gets C0004M01.XML. It has no duration, which
    // is what forces the probe; with one, the hostile clip would not be opened for its length.
    tree.writeFile(clip.stem().string() + "M01.XML", sidecarText("42000110", std::nullopt));
    // The body reports by number instead of by EXPECT: 0 for success, 1 for a missing or foreign
    // timecode, 2 for a wrong start and 3 for a length that should have been 0. The check below
    // accepts just 0.
    const testing::BoundedRun run = testing::runBounded(
        [&] {
          TimecodeReadResult result = TimecodeReader::read(clip);
          if (!result.clip() || result.clip()->source != TimecodeSource::sidecar) return 1;
          if (result.clip()->start.string() != "10:01:00;02") return 2;
          return result.clip()->duration == 0 ? 0 : 3;
        },
        std::chrono::seconds(120));
    // Recorded before the check, so the measurements reach the test report for passing runs too.
    RecordProperty(c.name, run.describe());
    EXPECT_TRUE(run.within(0)) << run.describe();
  }
}

// Movies that claim far more than they hold: a clip of a few kilobytes whose ten tracks claim
// ten million samples each, read for its length because its sidecar states none, and movie
// boxes of hundreds of megabytes. Each is read within the reader's bound.
TEST(TimecodeReader, HostileMovies_AreReadWithinTheReadersBound) {
  namespace HostileFiles = testing::HostileFiles;
  TempTree tree;
  HostileFiles::claimingMovie(tree.at("C0001.MP4"), 10, 10'000'000);
  tree.writeFile("C0001M01.XML", sidecarText("42000110", std::nullopt));
  // The shift turns MiB into bytes: 255 << 20 is 267386880, which still fits in an int. The CRM
  // below gets the same box size as the first MOV, since that extension is searched in a different
  // way.
  HostileFiles::largeMovieBox(tree.at("C0002.MOV"), 255 << 20);
  HostileFiles::largeMovieBox(tree.at("C0003.MOV"), 96 << 20);
  HostileFiles::largeMovieBox(tree.at("C0004.CRM"), 255 << 20);
  // The sidecar's start, with no length: what a clip no demuxer reads gives.
  tree.writeFile("plain/C0001.MP4", "no movie");
  tree.writeFile("plain/C0001M01.XML", sidecarText("42000110", std::nullopt));
  // The expected value is produced by the reader itself from a harmless pair with the same sidecar
  // text. The assertions below pin its duration to 0, so the comparison cannot pass on an empty
  // result. The subfolder keeps these files apart from the hostile pair of the same name.
  const TimecodeReadResult sidecarOnly = TimecodeReader::read(tree.at("plain/C0001.MP4"));
  ASSERT_TRUE(sidecarOnly.clip());
  ASSERT_EQ(sidecarOnly.clip()->duration, 0);
  struct Case {
    const char* clip;
    TimecodeReadResult expected;
  };
  const Case cases[] = {
      {"C0001.MP4", sidecarOnly},
      {"C0002.MOV", TimecodeReadResult::none()},
      {"C0003.MOV", TimecodeReadResult::none()},
      {"C0004.CRM", TimecodeReadResult::none()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    // The comparison with the expected result happens inside the bounded run, which hands back
    // just 0 or 1; a mismatch and an exceeded bound both fail the check below.
    const testing::BoundedRun run = testing::runBounded(
        [&] { return TimecodeReader::read(tree.at(c.clip)) == c.expected ? 0 : 1; });
    RecordProperty(c.clip, run.describe());
    EXPECT_TRUE(run.within(0)) << run.describe();
  }
}

// A FIFO named like the sidecar must not hang the sync: the clip is read by its own format.
TEST(TimecodeReader, FifoSidecarReturnsAtOnce) {
  TempTree tree;
  tree.writeFile("C0001.MP4", movie(bigEndian(90000, 4), {{}}));
  // Nothing ever opens this FIFO for writing, and on POSIX a plain blocking open for reading would
  // wait for a writer without end.
  tree.makeFifo("C0001M01.XML");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(TimecodeReader::read(tree.at("C0001.MP4")),
            TimecodeReadResult::found(embedded(90000, FrameRate::fps25, false)));
  // Five seconds leave room for a slow machine while still catching a wait that ends by itself,
  // such as a timeout. The steady clock keeps changes of the system time out of the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Separates the two empty outcomes: a movie that is understood but carries no timecode gives none,
// while Matroska and JPEG files give unreadableFormat.
TEST(TimecodeReader, FfmpegFilesWithoutTimecode) {
  TempTree tree;
  testing::makeClip(tree.at("plain.mov"));
  testing::makeClip(tree.at("plain.mkv"));
  testing::makeJpeg(tree.at("still.jpg"));
  EXPECT_EQ(TimecodeReader::read(tree.at("plain.mov")), TimecodeReadResult::none());
  EXPECT_EQ(TimecodeReader::read(tree.at("plain.mkv")), TimecodeReadResult::unreadableFormat());
  EXPECT_EQ(TimecodeReader::read(tree.at("still.jpg")), TimecodeReadResult::unreadableFormat());
}

// Both are kept as the text ffprobe prints. The rate is a fraction such as 30000/1001 and goes
// through rateOf() before it is compared.
struct Probed {
  std::string timecode;
  std::string rate;
};

// The timecode ffprobe reports for a file and the frame rate of its video.
Probed ffprobe(const std::filesystem::path& file, bool formatTag) {
  // Runs ffprobe once per value. The output options strip section wrappers and key names, so that
  // what is left is the bare value.
  auto value = [&](const std::string& entries, const std::string& streams) {
    std::vector<std::string> command = {"ffprobe", "-v", "error"};
    if (!streams.empty()) command.insert(command.end(), {"-select_streams", streams});
    command.insert(command.end(), {"-show_entries", entries, "-of",
                                   "default=noprint_wrappers=1:nokey=1", file.string()});
    std::string out = runCommandOrThrow(command);
    // Keeps the first line, since a query may print more than one. When there is no newline,
    // find() gives npos and substr() returns the whole text, so empty output stays empty.
    return out.substr(0, out.find('\n'));
  };
  // The timecode is looked up in the container's own tags for MXF and in the first data stream for
  // MOV, which is where the timecode track appears. An empty stream selector leaves the option out
  // of the command.
  return Probed{
      value(formatTag ? "format_tags=timecode" : "stream_tags=timecode", formatTag ? "" : "d:0"),
      value("stream=r_frame_rate", "v:0")};
}

// Expects a slash in the text. "30000/1001" gives 29.97003, whose nearest supported rate is
// fps29_97; a quotient near none of them gives no value.
std::optional<FrameRate> rateOf(const std::string& fraction) {
  size_t slash = fraction.find('/');
  return FrameRates::nearest(std::stod(fraction.substr(0, slash)) /
                             std::stod(fraction.substr(slash + 1)));
}

TEST(TimecodeReader, FilesWrittenByFfmpegMatchFfprobe) {
  TempTree tree;
  struct Case {
    const char* name;
    const char* rate;
    const char* timecode;
    const char* codec;
  };
  // A semicolon in the timecode asks ffmpeg for drop frame, so it appears here only with
  // 30000/1001 and 60000/1001. At 24000/1001 the label is non-drop although the rate is
  // fractional.
  const std::vector<Case> cases = {
      {"at25.mov", "25", "01:00:00:00", "mpeg4"},
      {"at23976.mov", "24000/1001", "00:59:59:12", "mpeg4"},
      {"at2997.mov", "30000/1001", "01:00:00;00", "mpeg4"},
      {"at5994.mov", "60000/1001", "01:02:03;04", "mpeg4"},
      {"at25.mxf", "25", "10:00:00:00", "mpeg2video"},
      {"at2997.mxf", "30000/1001", "00:10:00;00", "mpeg2video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = tree.at(c.name);
    runCommandOrThrow({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       std::string("testsrc2=size=64x36:rate=") + c.rate + ":duration=1", "-c:v",
                       c.codec, "-timecode", c.timecode, "-t", "1", file.string()});
    const bool mxf = file.extension() == ".mxf";
    Probed probed = ffprobe(file, mxf);
    // Confirms that ffmpeg stored the requested timecode before the reader is judged by it, so a
    // muxer that changed the label shows up here and not as a reader failure.
    ASSERT_EQ(probed.timecode, c.timecode);

    TimecodeReadResult result = TimecodeReader::read(file);
    ASSERT_EQ(result.kind(), TimecodeReadResult::Kind::found);
    const ClipTimecode& clip = *result.clip();
    EXPECT_EQ(clip.start.string(), probed.timecode);
    EXPECT_EQ(clip.start.dropFrame(), probed.timecode.find(';') != std::string::npos);
    // rateOf() returns an optional, so a fraction that matches no supported rate also fails here
    // instead of being skipped.
    EXPECT_EQ(clip.rate, rateOf(probed.rate));
    EXPECT_EQ(clip.start.rate(), clip.rate);
    EXPECT_EQ(clip.source, mxf ? TimecodeSource::mxf : TimecodeSource::embedded);
    EXPECT_NEAR(clip.duration, 1.0, 0.1);
  }
}

// Binds the shared counting helper to the real reader. The call is qualified because this function
// has the same name as the helper it forwards to.
CountedRead readCounted(const std::filesystem::path& file) {
  return timecode_testing::readCounted(
      [](const std::filesystem::path& clip, FileCalls& calls) {
        return TimecodeReader::read(clip, calls);
      },
      file);
}

// A 6 GiB movie costs the reader no more bytes than its 1 MiB twin: a sparse 'free' box
// between the media data and the movie box is stepped over.
TEST(TimecodeReader, BytesReadDoNotGrowWithTheMovie) {
  TempTree tree;
  std::filesystem::path made = tree.at("made.mov");
  runCommandOrThrow({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=64x36:rate=25:duration=1", "-c:v", "mpeg4", "-timecode",
                     "01:00:00:00", made.string()});
  const std::string bytes = tree.readFile("made.mov");
  // The movie box is the last top-level box the muxer wrote.
  size_t at = 0;
  size_t moovAt = std::string::npos;
  // Walks the top-level boxes: four bytes of big-endian size, then four of type. Adding the size
  // leads to the next box, and the loop ends when fewer than 8 bytes are left for a header.
  while (at + 8 <= bytes.size()) {
    size_t size = 0;
    for (size_t k = 0; k < 4; ++k) size = size << 8 | static_cast<unsigned char>(bytes[at + k]);
    if (bytes.compare(at + 4, 4, "moov") == 0) moovAt = at;
    // Sizes 0 and 1 have special meanings in this format and do not give a step to the next box; 0
    // would also keep the loop in place for ever.
    if (size < 8) break;
    at += size;
  }
  ASSERT_NE(moovAt, std::string::npos);
  // The filler goes in behind the media data, not before it, so the sample offsets stored in the
  // movie box stay valid without rewriting.
  const std::string media = bytes.substr(0, moovAt);
  const std::string moov = bytes.substr(moovAt);

  // A 32-bit size of 1 announces a 64-bit size after the type, so the header takes 4 + 4 + 8 = 16
  // bytes and the hole is 16 shorter than the box. 6 GiB does not fit in 32 bits; the small twin
  // uses the same form so that both files differ just in the length stepped over.
  auto twin = [&](const char* name, std::uint64_t freeSize) {
    std::filesystem::path path = tree.at(name);
    writeSparse(path, media + bigEndian(1, 4) + "free" + bigEndian(freeSize, 8), freeSize - 16,
                moov);
    return path;
  };
  CountedRead small = readCounted(twin("small.mov", 1024 * 1024));
  CountedRead large = readCounted(twin("large.mov", 6ULL * 1024 * 1024 * 1024));
  // Guards the comparisons below, which two equally empty results would also satisfy.
  ASSERT_EQ(large.result.kind(), TimecodeReadResult::Kind::found);
  EXPECT_EQ(large.result.clip()->start.string(), "01:00:00:00");
  EXPECT_EQ(large.result, small.result);
  EXPECT_EQ(large.thread, small.thread);
  EXPECT_EQ(large.seam, small.seam);
  // An absolute ceiling beside the relative one: the movie box plus 1 KiB for everything else, so
  // that two twins reading equally too much would still fail.
  EXPECT_LT(large.seam, moov.size() + 1024);
}

// An MXF behind the largest run-in reads the same bytes whatever the length of its essence.
TEST(TimecodeReader, BytesReadDoNotGrowWithTheMxfEssence) {
  TempTree tree;
  // The same chain of package, track and component as in the dispatch test, but with no length
  // item and a start of 90000 frames, one hour at 25.
  const std::string header =
      klv(setKey(0x36), item(0x3C0A, uid(1)) + item(0x4403, uidBatch({2}))) +
      klv(setKey(0x3B), item(0x3C0A, uid(2)) + item(0x4803, uid(4)) +
                            item(0x4B01, bigEndian(25, 4) + bigEndian(1, 4))) +
      klv(setKey(0x14), item(0x3C0A, uid(4)) + item(0x1502, bigEndian(25, 2)) +
                            item(0x1501, bigEndian(90000, 8)));
  // The 65536 filler bytes put the partition pack as far into the file as the reader has to look
  // for it.
  const std::string head = std::string(65536, '\x01') + partitionPack(header.size()) + header;
  const std::string footer = std::string(1024, '\x02');
  writeSparse(tree.at("small.mxf"), head, 1024 * 1024, footer);
  writeSparse(tree.at("large.mxf"), head, 6ULL * 1024 * 1024 * 1024, footer);
  CountedRead small = readCounted(tree.at("small.mxf"));
  CountedRead large = readCounted(tree.at("large.mxf"));
  ASSERT_EQ(large.result.kind(), TimecodeReadResult::Kind::found);
  EXPECT_EQ(large.result.clip()->start.string(), "01:00:00:00");
  EXPECT_EQ(large.result, small.result);
  EXPECT_EQ(large.thread, small.thread);
  EXPECT_EQ(large.seam, small.seam);
  // The sum has no term for the essence, and the comparison is exact: one further read fails it
  // even when both files would make that read alike.
  EXPECT_EQ(large.seam, 65536 + 1024 + head.size());
}

}  // namespace
}  // namespace ardentwick
