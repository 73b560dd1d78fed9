// ProxyMaker::make on real clips made by the ffmpeg command, with the proxies read back
// through libavformat.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/proxies/proxy_maker.h"
#include "tests/engine/proxies/proxy_movie.h"
#include "tests/support/bounded_run.h"
#include "tests/support/hostile_files.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {

// A failed comparison names the outcome instead of dumping its bytes.
void PrintTo(const ProxyError& error, std::ostream* out) {
  *out << (error.kind() == ProxyError::Kind::unsupported ? "unsupported: " : "failed: ")
       << error.text();
}

namespace {

namespace fs = std::filesystem;
using testing::Movie;
using testing::readMovie;
using testing::TempTree;
using testing::Track;

// Runs one ffmpeg command with the options shared by the tests put in front: -nostdin keeps it
// from waiting on the terminal, and -y lets it write over a file that is already there. The list
// is taken by value, so inserting at its front leaves the caller's copy alone.
void ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  testing::runCommandOrThrow(arguments);
}

// A picture source of this size and rate for `seconds`.
std::vector<std::string> picture(const std::string& size, const std::string& rate, double seconds) {
  // The result is one complete lavfi input, so its place among the joined arguments decides the
  // index that -map uses for it. The number of pictures is rate times seconds: 0.4 s at 25 a
  // second gives 10.
  return {"-f", "lavfi", "-i",
          "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds)};
}

// A tone with `channels` channels at 48 kHz for `seconds`.
std::vector<std::string> tone(int channels, double seconds) {
  // aevalsrc takes one expression per channel, separated by "|", and derives the channel count
  // from them: two channels become "sin(440*2*PI*t)|sin(440*2*PI*t)".
  std::string expression = "sin(440*2*PI*t)";
  std::string all = expression;
  // Starts at 1 because the first channel's expression is already in the text.
  for (int i = 1; i < channels; ++i) all += "|" + expression;
  return {"-f", "lavfi", "-i", "aevalsrc=" + all + ":s=48000:d=" + std::to_string(seconds)};
}

// Flattens the argument groups in the order given. The order matters to ffmpeg: inputs are
// numbered as they come, and output options apply to the next output file named.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The value of one x264 setting ("keyint=25" gives 25 for "keyint").
std::string x264Setting(const std::string& options, const std::string& name) {
  // The space before the name and the "=" after it make the whole name match, so asking for
  // "keyint" does not stop at "keyint_min=". A setting at the very start of the text, with no
  // space before it, is not found, and the result is empty.
  size_t at = options.find(" " + name + "=");
  if (at == std::string::npos) return {};
  // Steps over the space, the name and the "=": 2 more than the name's length.
  at += name.size() + 2;
  // For the last setting there is no following space; find then gives npos, the length comes out
  // huge, and substr stops at the end of the text.
  return options.substr(at, options.find(' ', at) - at);
}

struct Made {
  // In the order the callback got them, so back() is the last value reported.
  std::vector<double> progress;
};

// Runs make, recording every progress value.
Made make(const ProxyMaker& maker, const fs::path& source, const fs::path& destination,
          std::stop_token stop = {}) {
  Made made;
  // If this throws, the values recorded so far are lost with the local result. Tests that look at
  // the progress of a run that fails or is cancelled therefore call ProxyMaker::make themselves.
  maker.make(
      source, destination, [&](double fraction) { made.progress.push_back(fraction); }, stop);
  return made;
}

// Gives the ProxyError that work threw, or nothing if it returned normally, so a run that wrongly
// succeeds compares unequal to the expected error. An exception of an unrelated type passes
// through and fails the test.
std::optional<ProxyError> proxyErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ProxyError& error) {
    return error;
  }
  return std::nullopt;
}

constexpr AVMediaType kVideo = AVMEDIA_TYPE_VIDEO;
constexpr AVMediaType kAudio = AVMEDIA_TYPE_AUDIO;

// The clips every test below reads, made once with two ffmpeg commands (each start of the
// command costs more than the clips themselves).
class ProxyMake : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the suite's first test. The clips are shared from then on,
  // so a test must write to m_tree and leave the files in s_clips as they are.
  static void SetUpTestSuite() {
    s_clips = new TempTree;
    auto at = [](const char* name) { return s_clips->at(name).string(); };
    // The number after each input is its ffmpeg index, which the -map options name; an input added
    // in the middle would shift those after it. The lengths set the picture counts that the tests
    // expect: 0.4 s at 25 is 10, 3 s is 75, 4 s is 100, and 1.2 s at 30000/1001 rounds up to 36.
    ffmpeg(join({
        picture("1920x1080", "25", 0.4),                                // 0
        tone(2, 0.4),                                                   // 1
        picture("64x36", "25", 0.4),                                    // 2
        tone(1, 0.4),                                                   // 3
        tone(6, 0.4),                                                   // 4
        tone(8, 0.4),                                                   // 5
        picture("64x36", "30000/1001", 1.2),                            // 6
        picture("128x72", "25", 0.4),                                   // 7
        picture("1280x720", "25", 3.0),                                 // 8
        {"-f", "lavfi", "-i", "color=c=red:size=32x32:duration=0.04"},  // 9
        picture("64x36", "25", 4.0),                                    // 10
        tone(1, 4.0),                                                   // 11
        // A camera clip: H.264 with B-frames, 24-bit stereo PCM, a start timecode.
        {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
         "-c:a", "pcm_s24le", "-timecode", "01:02:03:04", at("A001.MOV")},
        {"-map", "2:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", at("s16.mov")},
        {"-map", "2:v", "-map", "3:a", "-c:v", "mpeg4", "-c:a", "pcm_s24le", at("s24.mov")},
        {"-map", "2:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "pcm_f32le", at("f32.mov")},
        {"-map", "2:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "pcm_s32le", at("s32.mov")},
        {"-map", "2:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "aac", at("aac.mp4")},
        {"-map", "2:v", "-map", "5:a", "-c:v", "mpeg4", "-c:a", "pcm_s16le", at("eight.mov")},
        {"-map", "2:v", "-map", "4:a", "-c:v", "mpeg2video", "-c:a", "pcm_s24le", at("six.mxf")},
        {"-map", "2:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3",
         "-f", "mpegts", at("00001.MTS")},
        {"-map", "6:v", "-c:v", "mpeg4", "-timecode", "10:59:59;28", at("B001.MOV")},
        {"-map", "7:v", "-c:v", "mpeg4", at("plain.mov")},
        {"-map", "1:a", "-c:a", "pcm_s16le", at("SOUND.MOV")},
        // Sound with a cover picture, which is no video.
        {"-map", "1:a", "-map", "9:v", "-c:a", "aac", "-c:v", "mjpeg", "-frames:v", "1",
         "-disposition:v:0", "attached_pic", at("COVER.MP4")},
        {"-map", "2:v", "-c:v", "rawvideo", "-pix_fmt", "uyvy422", at("raw.mov")},
        {"-map", "8:v", "-c:v", "libx264", "-preset", "ultrafast", at("long.mov")},
        // A camera's MXF: one picture track and four mono sound tracks.
        {"-map", "2:v", "-map", "3:a", "-map", "3:a", "-map", "3:a", "-map", "3:a", "-c:v",
         "mpeg2video", "-c:a", "pcm_s24le", at("four.mxf")},
        {"-map", "10:v", "-map", "11:a", "-c:v", "mpeg2video", "-c:a", "pcm_s24le",
         at("whole.mxf")},
    }));
    // Has to come second, since it reads two files that the first command made: plain.mov is input
    // 0 and A001.MOV is input 1. The streams are copied, not encoded again, so r90.mov and
    // r270.mov differ from plain.mov in their rotation, and fast.mov holds the camera clip with
    // its index moved ahead of the samples.
    ffmpeg({"-i",
            at("plain.mov"),
            "-i",
            at("A001.MOV"),  //
            "-map",
            "0",
            "-c",
            "copy",
            "-metadata:s:v:0",
            "rotate=90",
            at("r90.mov"),  //
            "-map",
            "0",
            "-c",
            "copy",
            "-metadata:s:v:0",
            "rotate=270",
            at("r270.mov"),  //
            "-map",
            "1",
            "-c",
            "copy",
            "-movflags",
            "+faststart",
            at("fast.mov")});
  }
  static void TearDownTestSuite() {
    delete s_clips;
    // Leaves no dangling pointer behind once the shared clips are deleted.
    s_clips = nullptr;
  }
  static fs::path clip(const std::string& name) { return s_clips->at(name); }
  static fs::path camera() { return clip("A001.MOV"); }

  // GoogleTest builds a new fixture object for each test, so each one starts with its own tree and
  // cannot meet another's proxies.
  TempTree m_tree;
  // Valid from SetUpTestSuite to TearDownTestSuite; clip() dereferences it without a check.
  static TempTree* s_clips;
};

TempTree* ProxyMake::s_clips = nullptr;

// Finds the QuickTime timecode track by its "tmcd" tag, or gives null if there is none, which is
// why callers assert on the pointer first. The pointer leads into the movie's own track list, so
// the movie has to outlive it.
const Track* timecodeTrack(const Movie& movie) {
  for (const Track& track : movie.tracks) {
    if (track.tag == MKTAG('t', 'm', 'c', 'd')) return &track;
  }
  return nullptr;
}

// Follows the camera clip through a half-size ProRes conversion: 1920x1080 becomes 960x540, and
// the 10 pictures, the 24-bit stereo sound and the start timecode all have to arrive in the proxy.
TEST_F(ProxyMake, ProResProxy_KeepsAudioDepthTimecodeAndHalfSize) {
  fs::path destination = m_tree.at("Proxies/Day01/A-Cam/Card01/A001.mov");
  Made made = make(ProxyMaker(ProxyScale::half, ProxyCodec::proRes), camera(), destination);

  Movie movie = readMovie(destination);
  // libavformat's name for its whole QuickTime and MP4 family, so this shows the family and not
  // which member of it was written.
  EXPECT_EQ(movie.format, "mov,mp4,m4a,3gp,3g2,mj2");
  ASSERT_EQ(movie.count(kVideo), 1);
  const Track& video = *movie.first(kVideo);
  EXPECT_EQ(video.codec, AV_CODEC_ID_PRORES);
  // "apco" is the tag of the ProRes Proxy flavour; the profile checked next has to agree with it.
  EXPECT_EQ(video.tag, MKTAG('a', 'p', 'c', 'o'));
  EXPECT_EQ(video.profile, FF_PROFILE_PRORES_PROXY);
  EXPECT_EQ(video.pixelFormat, AV_PIX_FMT_YUV422P10LE);
  EXPECT_EQ(video.width, 960);
  EXPECT_EQ(video.height, 540);
  EXPECT_EQ(movie.videoFrames, 10);
  ASSERT_EQ(movie.count(kAudio), 1);
  EXPECT_EQ(movie.first(kAudio)->codec, AV_CODEC_ID_PCM_S24LE);
  EXPECT_EQ(movie.first(kAudio)->channels, 2);
  ASSERT_NE(timecodeTrack(movie), nullptr);
  EXPECT_EQ(timecodeTrack(movie)->timecode, "01:02:03:04");

  // The folder listing must hold the proxy alone, which also shows that the part file is gone.
  EXPECT_EQ(testing::treeOf(m_tree.at("Proxies/Day01/A-Cam/Card01")),
            std::vector<std::string>{"A001.mov"});
  // Newest fractions only, each at most 0.99, then exactly 1.0 once the proxy is in place.
  ASSERT_GE(made.progress.size(), 2u);
  EXPECT_EQ(made.progress.back(), 1.0);
  // Stops one short of the end, because the last value is the 1.0 checked above. The range of each
  // value is checked here, not that the values rise.
  for (size_t i = 0; i + 1 < made.progress.size(); ++i) {
    EXPECT_GE(made.progress[i], 0.0);
    EXPECT_LE(made.progress[i], 0.99);
  }
}

TEST_F(ProxyMake, H264_HighProfileWithoutBFramesAndAKeyFrameEverySecond) {
  struct Case {
    ProxyScale scale;
    int width;
    int height;
    // At full size 1280 x 720 x 25 x 0.2 is 4,608,000 bits a second, so 4608. At a quarter, 320 x
    // 180 x 25 x 0.2 is just 288,000, which the minimum lifts to 1000.
    const char* bitRateKbps;  // width x height x 25 x 0.2, at least 1000
  };
  const Case cases[] = {
      {ProxyScale::full, 1280, 720, "4608"},
      {ProxyScale::quarter, 320, 180, "1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // The width in the folder name gives each case its own destination; with a shared one the
    // second run would fail with alreadyExists.
    fs::path destination = m_tree.at("h264-" + std::to_string(c.width) + "/long.mov");
    make(ProxyMaker(c.scale, ProxyCodec::h264), clip("long.mov"), destination);

    Movie movie = readMovie(destination);
    const Track& video = *movie.first(kVideo);
    EXPECT_EQ(video.codec, AV_CODEC_ID_H264);
    EXPECT_EQ(video.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(video.width, c.width);
    EXPECT_EQ(video.height, c.height);
    EXPECT_EQ(movie.videoFrames, 75);
    // Equal presentation and decoding times mean that no picture is reordered, which confirms in
    // the stream itself what the bframes setting says below.
    EXPECT_TRUE(movie.videoPtsEqualsDts);
    EXPECT_EQ(x264Setting(movie.x264Options, "bframes"), "0");
    EXPECT_EQ(x264Setting(movie.x264Options, "keyint"), "25");
    EXPECT_EQ(x264Setting(movie.x264Options, "bitrate"), c.bitRateKbps);
    // 75 pictures with a key frame at least every 25 need three or more, at 0, 25 and 50 for
    // instance. The encoder may place extra ones, so the loop limits the gaps instead of expecting
    // exact positions.
    ASSERT_GE(movie.keyFrames.size(), 3u);
    EXPECT_EQ(movie.keyFrames.front(), 0);
    for (size_t i = 1; i < movie.keyFrames.size(); ++i) {
      EXPECT_LE(movie.keyFrames[i] - movie.keyFrames[i - 1], 25);
    }
    // The stretch after the last key frame has no later one to be measured against, so it is
    // checked up to the end of the clip: with the last at 50, 75 - 50 is 25.
    EXPECT_LE(movie.videoFrames - movie.keyFrames.back(), 25);
  }
}

// The semicolon marks drop-frame timecode and has to survive as such. The rate of 30000/1001 is
// about 29.97, so one second between key frames rounds to 30 pictures.
TEST_F(ProxyMake, DropFrameTimecodeAndFrameRateCarryOver) {
  fs::path destination = m_tree.at("out/B001.mov");
  make(ProxyMaker(ProxyScale::full, ProxyCodec::h264), clip("B001.MOV"), destination);

  Movie movie = readMovie(destination);
  ASSERT_NE(timecodeTrack(movie), nullptr);
  EXPECT_EQ(timecodeTrack(movie)->timecode, "10:59:59;28");
  EXPECT_EQ(x264Setting(movie.x264Options, "keyint"), "30");
  EXPECT_EQ(movie.videoFrames, 36);
}

TEST_F(ProxyMake, AudioAndContainers_PcmDepthAndChannelsFollowTheClip) {
  struct Case {
    const char* clip;
    int channels;
    AVCodecID expected;
  };
  // 16-bit sound and the lossy codecs, AAC and AC-3, become 16-bit PCM. 24-bit, 32-bit and float
  // sound become 24-bit PCM. The channel count stays as it was, from one to eight.
  const Case cases[] = {
      {"s16.mov", 2, AV_CODEC_ID_PCM_S16LE}, {"s24.mov", 1, AV_CODEC_ID_PCM_S24LE},
      {"f32.mov", 2, AV_CODEC_ID_PCM_S24LE}, {"s32.mov", 2, AV_CODEC_ID_PCM_S24LE},
      {"aac.mp4", 2, AV_CODEC_ID_PCM_S16LE}, {"eight.mov", 8, AV_CODEC_ID_PCM_S16LE},
      {"six.mxf", 6, AV_CODEC_ID_PCM_S24LE}, {"00001.MTS", 2, AV_CODEC_ID_PCM_S16LE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    // The clip's full name is kept and ".mov" added, as in "00001.MTS.mov", so the cases do not
    // collide and each proxy is a QuickTime file whatever container the clip came in.
    fs::path destination = m_tree.at(std::string("out/") + c.clip + ".mov");
    make(ProxyMaker(ProxyScale::full, ProxyCodec::proRes), clip(c.clip), destination);

    Movie movie = readMovie(destination);
    EXPECT_EQ(movie.first(kVideo)->codec, AV_CODEC_ID_PRORES);
    EXPECT_EQ(movie.first(kVideo)->width, 64);
    EXPECT_EQ(movie.videoFrames, 10);
    ASSERT_EQ(movie.count(kAudio), 1);
    EXPECT_EQ(movie.first(kAudio)->codec, c.expected);
    EXPECT_EQ(movie.first(kAudio)->channels, c.channels);
  }
}

// Each mono track of a clip with several is labelled Mono in the proxy, as a lone one is.
TEST_F(ProxyMake, SeveralMonoTracks_EachGetsAMonoLayout) {
  fs::path destination = m_tree.at("out/four.mov");
  make(ProxyMaker(ProxyScale::full, ProxyCodec::proRes), clip("four.mxf"), destination);

  Movie movie = readMovie(destination);
  // The four tracks must stay apart: one track with four channels would fail here.
  ASSERT_EQ(movie.count(kAudio), 4);
  for (const Track& track : movie.tracks) {
    if (track.type != kAudio) continue;
    EXPECT_EQ(track.channels, 1);
    EXPECT_EQ(track.layout, "mono");
  }
}

// A whole MXF clip reads to the length its header states: no false alarm of a cut clip.
TEST_F(ProxyMake, WholeMxfClip_IsConvertedToItsEnd) {
  // The counterpart of the cut MXF clips in the hostile test below, which are made from this same
  // file: whole, its 4 s at 25 pictures a second must give all 100.
  fs::path destination = m_tree.at("out/whole.mov");
  make(ProxyMaker(ProxyScale::full, ProxyCodec::h264), clip("whole.mxf"), destination);
  EXPECT_EQ(readMovie(destination).videoFrames, 100);
}

TEST_F(ProxyMake, RotatedClip_KeepsItsDisplayMatrixWithThePictureAtPositiveCoordinates) {
  struct Case {
    const char* clip;
    // The display matrix turns the picture around the origin, which moves it to negative
    // coordinates; this shift brings it back.
    std::int32_t x;  // the translation, in pixels
    std::int32_t y;
  };
  // Turned one way the 64 x 36 proxy lies at y in [-64, 0], turned the other at x in [-36, 0].
  const Case cases[] = {{"r90.mov", 0, 64}, {"r270.mov", 36, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    fs::path destination = m_tree.at(std::string("out/") + c.clip);
    // Half of the 128x72 clip is 64x36. The stored size stays unturned, and the matrix alone
    // carries the rotation.
    make(ProxyMaker(ProxyScale::half, ProxyCodec::proRes), clip(c.clip), destination);

    Movie sourceMovie = readMovie(clip(c.clip));
    Movie proxyMovie = readMovie(destination);
    const Track& source = *sourceMovie.first(kVideo);
    const Track& proxy = *proxyMovie.first(kVideo);
    EXPECT_EQ(proxy.width, 64);
    EXPECT_EQ(proxy.height, 36);
    ASSERT_TRUE(source.rotation.has_value());
    ASSERT_TRUE(proxy.rotation.has_value());
    EXPECT_DOUBLE_EQ(*proxy.rotation, *source.rotation);
    // Guards the indexing below. The matrix is 3 by 3, stored row by row, and elements 6 and 7
    // hold the x and y translation.
    ASSERT_EQ(proxy.matrix.size(), 9u);
    // The translation is in 16.16 fixed point, so one pixel is 65536 and a shift of 64 pixels is
    // stored as 4194304.
    EXPECT_EQ(proxy.matrix[6], c.x * 65536);
    EXPECT_EQ(proxy.matrix[7], c.y * 65536);
  }
}

TEST_F(ProxyMake, ExistingDestination_FailsBeforeWritingAnything) {
  fs::path destination = m_tree.writeFile("Proxies/Card01/A001.mov", "someone else's proxy");
  // The link's target does not exist, so a check that follows links would take the name for free.
  fs::path link = m_tree.makeSymlink("Proxies/Card01/B001.mov", "/nonexistent/target");
  // Taken once both names are in place, so that the comparison at the end shows up a part file or
  // folder left by either attempt.
  std::vector<std::string> before = testing::treeOf(m_tree.path());

  // A dangling link is a taken name too.
  for (const fs::path& taken : {destination, link}) {
    SCOPED_TRACE(taken);
    std::optional<ProxyError> error = proxyErrorOf(
        [&] { make(ProxyMaker(ProxyScale::half, ProxyCodec::proRes), camera(), taken); });
    EXPECT_EQ(error, ProxyError::alreadyExists());
  }
  EXPECT_EQ(testing::treeOf(m_tree.path()), before);
  EXPECT_EQ(m_tree.readFile("Proxies/Card01/A001.mov"), "someone else's proxy");
}

TEST_F(ProxyMake, StalePartFile_IsReplacedAndGone) {
  fs::path destination = m_tree.at("Card01/s16.mov");
  // The name is spelled out here so that the next check ties it to partFile. Without that, a
  // changed naming rule would leave this file untouched and the test would no longer cover a stale
  // part.
  m_tree.writeFile("Card01/.s16.mov.qovapart", "left by an interrupted run");
  EXPECT_EQ(ProxyMaker::partFile(destination), m_tree.at("Card01/.s16.mov.qovapart"));

  make(ProxyMaker(ProxyScale::full, ProxyCodec::proRes), clip("s16.mov"), destination);

  EXPECT_EQ(testing::namesIn(m_tree.at("Card01")), std::vector<std::string>{"s16.mov"});
  EXPECT_EQ(readMovie(destination).videoFrames, 10);
}

TEST_F(ProxyMake, NameTakenAtTheMove_FailsAndLeavesTheOtherFile) {
  fs::path destination = m_tree.at("Card01/s16.mov");
  ProxyMaker maker(ProxyScale::full, ProxyCodec::proRes);
  // Starts false, so the check at the end also fails if the hook is never called.
  bool partWasThere = false;
  // The hook plays another program that takes the destination after the conversion has done its
  // work but before the part file is moved. The move must then refuse instead of replacing, and
  // the part file must go.
  maker.beforeRename = [&] {
    partWasThere = fs::exists(ProxyMaker::partFile(destination));
    m_tree.writeFile("Card01/s16.mov", "arrived meanwhile");
  };

  EXPECT_EQ(proxyErrorOf([&] { make(maker, clip("s16.mov"), destination); }),
            ProxyError::alreadyExists());
  EXPECT_TRUE(partWasThere);
  EXPECT_EQ(testing::namesIn(m_tree.at("Card01")), std::vector<std::string>{"s16.mov"});
  EXPECT_EQ(m_tree.readFile("Card01/s16.mov"), "arrived meanwhile");
}

TEST_F(ProxyMake, StopMidClip_ThrowsCancelledAndLeavesNothing) {
  fs::path destination = m_tree.at("Card01/long.mov");
  // The stop is requested from inside the first progress call, so it arrives while the conversion
  // is running and not before it starts.
  std::stop_source stop;
  std::vector<double> seen;
  bool partWhileWorking = false;
  auto work = [&] {
    ProxyMaker(ProxyScale::full, ProxyCodec::proRes)
        .make(
            clip("long.mov"), destination,
            [&](double fraction) {
              // Recorded on each call, before the stop is considered, so that the last value shows
              // how far the work got. The part file is looked for just once, at the moment of the
              // stop.
              seen.push_back(fraction);
              if (!stop.stop_requested()) {
                partWhileWorking = fs::exists(ProxyMaker::partFile(destination));
                stop.request_stop();
              }
            },
            stop.get_token());
  };

  EXPECT_THROW(work(), Cancelled);
  EXPECT_TRUE(partWhileWorking);
  ASSERT_FALSE(seen.empty());
  // Below the 0.99 that a running conversion may report at most, so the work ended early and did
  // not run through the clip before noticing the stop.
  EXPECT_LT(seen.back(), 0.99);
  EXPECT_TRUE(testing::namesIn(m_tree.at("Card01")).empty());
}

TEST_F(ProxyMake, ClipWithoutVideo_IsUnsupportedAndMakesNoFolder) {
  for (const char* name : {"SOUND.MOV", "COVER.MP4"}) {
    SCOPED_TRACE(name);
    fs::path destination = m_tree.at("Proxies/Card01/proxy.mov");

    std::optional<ProxyError> error = proxyErrorOf(
        [&] { make(ProxyMaker(ProxyScale::half, ProxyCodec::proRes), clip(name), destination); });

    // The cover picture is stored as a video stream marked as an attached picture, so merely
    // counting video streams would let COVER.MP4 through.
    EXPECT_EQ(error, ProxyError::unsupported(std::string(name) + " has no video"));
    // The top folder is checked, not just Card01: the clip has to be refused before any folder for
    // the proxy is made.
    EXPECT_FALSE(fs::exists(m_tree.at("Proxies")));
  }
}

// What a conversion in a child process ended with, and the most memory the child used.
struct Isolated {
  std::string outcome;  // "made", "unsupported: <text>", "failed: <text>" or "other: <text>"
  // From the child's resource usage, which Linux gives in KiB.
  long peakKiB = 0;
};

// Converts in a forked child, so that a crash or a large use of memory is charged to this one clip
// and not to the test program. The outcome comes back as text through a pipe and the peak memory
// through wait4.
Isolated makeInChild(const fs::path& clip, const fs::path& destination) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    // Stands unless one of the handlers below replaces it.
    std::string outcome = "made";
    try {
      ProxyMaker(ProxyScale::full, ProxyCodec::proRes).make(clip, destination, [](double) {});
    } catch (const ProxyError& error) {
      outcome = (error.kind() == ProxyError::Kind::unsupported ? "unsupported: " : "failed: ") +
                error.text();
    } catch (const std::exception& error) {
      outcome = std::string("other: ") + error.what();
    }
    // The child leaves through _exit, which skips destructors and exit handlers: it must not go on
    // with the remaining tests or delete the clips it shares with the parent. Its status is 0 only
    // if the whole text was written.
    ssize_t written = ::write(pipeFds[1], outcome.data(), outcome.size());
    ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
  }
  ::close(pipeFds[1]);
  Isolated result;
  char buffer[512];
  ssize_t got;
  // Reads until the end of the pipe, which can come only because the parent closed its own writing
  // end first. Reading before waiting also means that the child cannot get stuck on a full pipe.
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    // The buffer has no terminating zero, so the count that was read sets the length.
    result.outcome.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  result.peakKiB = usage.ru_maxrss;
  // The added words make the outcome differ from the expected text, so a child that is killed by a
  // signal fails its case even if it had already reported.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result.outcome += " (child crashed)";
  return result;
}

// Byte offsets of every occurrence of `word` in `bytes`.
std::vector<size_t> offsetsOf(const std::string& bytes, const std::string& word) {
  std::vector<size_t> offsets;
  // Searches on from one byte after each find, so overlapping occurrences count too.
  for (size_t at = bytes.find(word); at != std::string::npos; at = bytes.find(word, at + 1)) {
    offsets.push_back(at);
  }
  return offsets;
}

// The end of the sample whose end lies nearest to `offset`.
size_t sampleEndNear(const fs::path& movie, size_t offset) {
  // Lets libavformat list the packets and keeps the end that lies closest to the offset. If the
  // movie cannot be opened the offset itself comes back, and if no packet states its position the
  // result is 0.
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, movie.c_str(), nullptr, nullptr) < 0) return offset;
  AVPacket* packet = av_packet_alloc();
  size_t best = 0;
  while (av_read_frame(context, packet) >= 0) {
    // A packet without a known position has pos -1, which makes this sum meaningless; the test on
    // pos below keeps it from being used.
    size_t end = static_cast<size_t>(packet->pos) + static_cast<size_t>(packet->size);
    // The difference wraps when the end lies before the offset, and the cast turns it back into a
    // negative number: an end at 90 for an offset of 100 gives -10, a distance of 10. A best of 0
    // means that none is chosen yet.
    if (packet->pos >= 0 && (best == 0 || std::llabs(static_cast<long long>(end - offset)) <
                                              std::llabs(static_cast<long long>(best - offset)))) {
      best = end;
    }
    // Each packet has to be released before the next read, or its data would leak.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return best;
}

// Writes the low 16 bits with the high byte first, as QuickTime stores its numbers; 65535 becomes
// two 0xff bytes. The caller must make sure that both positions lie inside the text, as nothing is
// checked here.
void putBigEndian16(std::string& bytes, size_t at, unsigned value) {
  bytes[at] = static_cast<char>((value >> 8) & 0xff);
  bytes[at + 1] = static_cast<char>(value & 0xff);
}

TEST_F(ProxyMake, HostileClips_EndInTheirErrorWithBoundedMemoryAndNoPartFile) {
  fs::path clips = m_tree.makeFolder("clips");
  // This local name hides the fixture's camera(), hence the qualified calls here and below.
  std::string camera = m_tree.readFile(ProxyMake::camera());
  // Cut in half: the index at the end of the file is gone.
  m_tree.writeFile("clips/CUT.MOV", camera.substr(0, camera.size() / 2));
  // Index first, cut after a whole sample: every sample read is whole, but the index names
  // samples past the end.
  std::string fast = m_tree.readFile(clip("fast.mov"));
  m_tree.writeFile("clips/FASTCUT.MOV",
                   fast.substr(0, sampleEndNear(clip("fast.mov"), fast.size() * 2 / 3)));
  // Raw pictures whose header claims 65535 x 65535: only the header says how large they are.
  std::string huge = m_tree.readFile(clip("raw.mov"));
  // "2vuy" is the tag of the clip's raw picture format. Counted from the tag in the sample
  // description, the width lies 28 bytes on and the height 30.
  for (size_t at : offsetsOf(huge, "2vuy")) {
    putBigEndian16(huge, at + 28, 65535);
    putBigEndian16(huge, at + 30, 65535);
  }
  // The track header repeats the size, at 80 and 84 bytes from its tag, as 16.16 fixed point;
  // writing the upper two bytes sets the whole pixels. Both places are changed so that they agree.
  for (size_t at : offsetsOf(huge, "tkhd")) {
    putBigEndian16(huge, at + 80, 65535);
    putBigEndian16(huge, at + 84, 65535);
  }
  m_tree.writeFile("clips/HUGE.MOV", huge);
  fs::copy_file(clip("SOUND.MOV"), clips / "SOUND.MOV");
  m_tree.writeFile("clips/TEXT.MOV", "Just a note the camera operator typed.\n");
  // A playlist that names another file: never opened.
  m_tree.writeFile("clips/LIST.MOV", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                         ProxyMake::camera().string() + "\n#EXT-X-ENDLIST\n");
  // Opening a named pipe that nobody writes to normally blocks, so the maker has to turn it down
  // without waiting for data.
  m_tree.makeFifo("clips/PIPE.MOV");
  // An MXF clip of 4 s cut with its footer and index: what is left reads without an error
  // and ends early.
  std::string mxf = m_tree.readFile(clip("whole.mxf"));
  for (int percent : {30, 55, 80}) {
    m_tree.writeFile("clips/CUT" + std::to_string(percent) + ".MXF",
                     mxf.substr(0, mxf.size() * static_cast<size_t>(percent) / 100));
  }

  struct Case {
    const char* clip;
    std::string outcome;
  };
  // The texts are compared whole. "unsupported" stands for a clip turned down before its
  // conversion began, "failed" for one that broke off while it was being read.
  const Case cases[] = {
      {"CUT.MOV", "unsupported: Can't read CUT.MOV"},
      {"FASTCUT.MOV", "failed: Couldn't read the clip"},
      {"HUGE.MOV", "unsupported: Can't convert the video in HUGE.MOV"},
      {"SOUND.MOV", "unsupported: SOUND.MOV has no video"},
      {"TEXT.MOV", "unsupported: Can't read TEXT.MOV"},
      {"LIST.MOV", "unsupported: Can't read LIST.MOV"},
      {"PIPE.MOV", "unsupported: Can't read PIPE.MOV"},
      // Its decoder refuses what is left: the clip is damaged, in the application's words.
      {"CUT30.MXF", "failed: Couldn't read the clip: the file is damaged"},
      {"CUT55.MXF", "failed: Couldn't read the clip"},
      {"CUT80.MXF", "failed: Couldn't read the clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    fs::path destination = m_tree.at(std::string("out/") + c.clip);
    Isolated result = makeInChild(clips / c.clip, destination);
    EXPECT_EQ(result.outcome, c.outcome);
    // 1 GiB. One picture of 65535 x 65535 at two bytes a pixel would take about 8 GiB, so a maker
    // that believed the header of HUGE.MOV would go far past this.
    EXPECT_LT(result.peakKiB, 1024 * 1024) << "KiB";
    // A clip turned down early may leave no folder at all, while one that failed later leaves it
    // empty; both are accepted. The folder is shared, so it has to be empty again after each case.
    if (fs::exists(m_tree.at("out"))) {
      EXPECT_TRUE(testing::namesIn(m_tree.at("out")).empty());
    }
  }
}

// The bytes of `movie` with the samples of the tracks of the given types set to zero, as a
// damaged card leaves a clip whose index survived.
std::string withSamplesZeroed(const fs::path& movie, std::vector<AVMediaType> types) {
  // The file is read whole, then libavformat says where each packet lies, and those bytes are
  // overwritten in the copy. Length and index stay as they were, so the result still opens as a
  // movie.
  std::ifstream in(movie, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, movie.c_str(), nullptr, nullptr) < 0) {
    // Records a failure without leaving the function, since GoogleTest's ASSERT macros cannot be
    // used where a value is returned. The bytes come back unchanged.
    ADD_FAILURE() << "cannot open " << movie;
    return bytes;
  }
  AVPacket* packet = av_packet_alloc();
  size_t zeroed = 0;
  while (av_read_frame(context, packet) >= 0) {
    const AVMediaType type = context->streams[packet->stream_index]->codecpar->codec_type;
    const auto from = static_cast<size_t>(packet->pos);
    const auto size = static_cast<size_t>(packet->size);
    // The bounds are checked before filling, so a packet without a position or one that reaches
    // past the end of the file is left alone.
    if (std::find(types.begin(), types.end(), type) != types.end() && packet->pos >= 0 &&
        from + size <= bytes.size()) {
      std::fill_n(bytes.begin() + static_cast<long>(from), size, '\0');
      ++zeroed;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  // With nothing overwritten the clip would still be intact and the caller's test would prove
  // nothing.
  EXPECT_GT(zeroed, 0u) << "no samples to zero";
  return bytes;
}

// A clip whose index is whole but whose media data reads as zeros decodes nothing: it gets no
// proxy and fails as a clip that cannot be read does, while the same clip undamaged is made. A
// proxy whose pictures are there but whose sound is lost is no proxy either.
TEST_F(ProxyMake, ClipWhoseSamplesAreZeroed_FailsAndLeavesNothing) {
  const fs::path intact = m_tree.at("clips/C0001.MP4");
  fs::create_directories(intact.parent_path());
  ffmpeg(join({picture("64x36", "25", 10.0),
               tone(2, 10.0),
               {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                "aac", intact.string()}}));
  const ProxyMaker maker(ProxyScale::full, ProxyCodec::h264);
  // The intact clip is converted first, to show that the later failures come from the zeroed
  // samples and not from the clip itself. 10 s at 25 a second are 250 pictures.
  make(maker, intact, m_tree.at("out/C0001.mov"));
  EXPECT_EQ(readMovie(m_tree.at("out/C0001.mov")).videoFrames, 250);

  struct Case {
    const char* clip;
    std::vector<AVMediaType> zeroed;
  };
  const Case cases[] = {
      {"C0002.MP4", {kVideo, kAudio}},  // the whole media data, as a damaged card leaves it
      {"C0003.MP4", {kAudio}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const fs::path damaged =
        m_tree.writeFile(std::string("clips/") + c.clip, withSamplesZeroed(intact, c.zeroed));
    std::vector<double> progress;
    std::optional<ProxyError> error = proxyErrorOf([&] {
      // Called directly, not through the make helper, so that the progress outlives the exception.
      maker.make(damaged, m_tree.at(std::string("out/") + c.clip),
                 [&](double fraction) { progress.push_back(fraction); });
    });
    EXPECT_EQ(error, ProxyError::couldntReadClip());
    // 1.0 means that the proxy is in place, so a failed conversion must not report it.
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), 1.0) == progress.end());
    // The undamaged clip's proxy is still there from above and must be the one name in the folder;
    // a part file would show up here as well.
    EXPECT_EQ(testing::namesIn(m_tree.at("out")), std::vector<std::string>{"C0001.mov"});
  }
}

// A fragmented movie whose one run lists samples of zeros: every packet reads and no picture
// decodes, so the clip fails as one that cannot be read does and leaves nothing.
TEST(ProxyMakeHostile, FragmentedRunOfZeros_FailsAndLeavesNothing) {
  // Needs none of the shared clips, so it stands outside the fixture and has a tree of its own.
  TempTree tree;
  const fs::path clip = tree.at("Card01/C0001.MP4");
  fs::create_directories(clip.parent_path());
  testing::HostileFiles::longRunFragmentedMovie(clip, 2'000);
  const fs::path destination = tree.at("Proxies/Card01/C0001.mov");
  std::optional<ProxyError> error = proxyErrorOf([&] {
    ProxyMaker(ProxyScale::quarter, ProxyCodec::h264).make(clip, destination, [](double) {});
  });
  // The movie opens and its packets read, so the failure comes after the conversion began:
  // couldntReadClip, not cantRead.
  EXPECT_EQ(error, ProxyError::couldntReadClip());
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(ProxyMaker::partFile(destination)));
}

// A clip of a few kilobytes whose ten tracks claim ten million samples each: "Can't read", decided
// within the reader's bound, and nothing is left where the proxy would go.
TEST(ProxyMakeHostile, MovieClaimingMillionsOfSamples_CantBeReadWithinTheReadersBound) {
  TempTree tree;
  const fs::path clip = tree.at("Card01/MVI_0001.MOV");
  fs::create_directories(clip.parent_path());
  testing::HostileFiles::claimingMovie(clip, 10, 10'000'000);
  const fs::path destination = tree.at("Proxies/Card01/MVI_0001.mov");
  // The work reports through its return value, which within(0) checks along with the limits: 0 for
  // the expected error, 1 for anything else.
  const testing::BoundedRun run = testing::runBounded([&] {
    std::optional<ProxyError> error = proxyErrorOf([&] {
      ProxyMaker(ProxyScale::quarter, ProxyCodec::h264).make(clip, destination, [](double) {});
    });
    // An empty optional equals no error, so a conversion that wrongly succeeds gives 1 as well.
    return error == ProxyError::cantRead(clip) ? 0 : 1;
  });
  // Puts the measured cost in the test report even when the test passes.
  RecordProperty("claiming movie", run.describe());
  EXPECT_TRUE(run.within(0)) << run.describe();
  EXPECT_FALSE(fs::exists(destination));
}

}  // namespace
}  // namespace ardentwick
