/*
 * Checks what AssetProbe::open finds in several containers, and when it gives nothing. makeMedia
 * has the ffmpeg command write real clips of 2 s into a temporary tree, which the tests open by
 * path to look at duration and channel count. The last test hands open its own file calls, to make
 * reads fail and to count them.
 */
#include "engine/timecode/asset_probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

using testing::runCommandOrThrow;
using testing::TempTree;

// A 2 s picture with the given audio inputs (lavfi sources), in the container of the name.
void makeMedia(const std::filesystem::path& path, const std::vector<std::string>& audio,
               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> command = {
      "ffmpeg", "-nostdin", "-v",
      "error",  "-y",       "-f",
      "lavfi",  "-i",       "testsrc2=size=64x36:rate=25:duration=2"};
  for (const std::string& source : audio)
    command.insert(command.end(), {"-f", "lavfi", "-i", source});
  command.insert(command.end(), {"-map", "0:v"});
  // Input 0 is the picture, so the sound source at index i is input i + 1. Each is mapped by hand
  // because ffmpeg left to itself picks a single audio stream.
  for (size_t i = 0; i < audio.size(); ++i) {
    command.insert(command.end(), {"-map", std::to_string(i + 1) + ":a"});
  }
  // These must follow the inputs and precede the output path: ffmpeg applies options to the next
  // file named.
  command.insert(command.end(), extra.begin(), extra.end());
  command.insert(command.end(), {"-t", "2", path.string()});
  runCommandOrThrow(command);
}

// sine makes one channel; pan copies it to both sides of a stereo track.
const std::string kStereo =
    "sine=frequency=440:sample_rate=48000:duration=2,pan=stereo|c0=c0|c1=c0";
const std::string kMono = "sine=frequency=880:sample_rate=48000:duration=2";

TEST(AssetProbe, DurationAndChannelsAcrossContainers) {
  TempTree tree;
  struct Case {
    std::string name;
    std::vector<std::string> audio;
    std::vector<std::string> extra;
    int channels;
  };
  // Channels are counted over all audio tracks: stereo plus mono gives 3, two mono tracks give 2.
  const std::vector<Case> cases = {
      {"two-tracks.mov", {kStereo, kMono}, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, 3},
      {"silent.mp4", {}, {"-c:v", "mpeg4"}, 0},
      // MPEG transport streams state no duration in a header: stream information is probed.
      {"clip.mts", {kStereo}, {"-c:v", "mpeg2video", "-c:a", "mp2"}, 2},
      {"clip.mxf", {kMono, kMono}, {"-c:v", "mpeg2video", "-c:a", "pcm_s16le"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path file = tree.at(c.name);
    makeMedia(file, c.audio, c.extra);
    std::optional<AssetProbe> probe = AssetProbe::open(file);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->duration());
    // The tolerance of 0.1 s is two and a half pictures at 25 per second.
    EXPECT_NEAR(*probe->duration(), 2.0, 0.1);
    EXPECT_EQ(probe->audioChannelCount(), c.channels);
    EXPECT_NE(probe->formatContext(), nullptr);
  }
  // Moved probes keep their contexts; the moved-from one owns nothing.
  std::optional<AssetProbe> probe = AssetProbe::open(tree.at("two-tracks.mov"));
  ASSERT_TRUE(probe);
  AssetProbe moved = std::move(*probe);
  EXPECT_EQ(moved.audioChannelCount(), 3);
  EXPECT_NE(moved.formatContext(), nullptr);
}

TEST(AssetProbe, NothingForWhatIsNoMedia) {
  TempTree tree;
  // The names all end like media files, so a refusal has to come from what is there, not from the
  // extension.
  tree.writeFile("text.mov", "this is not a movie at all, just some words in a file");
  tree.writeFile("empty.wav", "");
  tree.makeFolder("folder.mov");
  tree.makeFifo("C0001.MP4");
  for (const char* name : {"text.mov", "empty.wav", "folder.mov", "missing.mov", "C0001.MP4"}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(AssetProbe::open(tree.at(name))) << name;
    // A FIFO is refused without waiting for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << name;
  }
}

// A concatenation list names a clip beside it; the demuxer must not be able to open it.
TEST(AssetProbe, NeverOpensTheFilesAListNames) {
  TempTree tree;
  makeMedia(tree.at("clip.mov"), {kMono}, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
  tree.writeFile("list.ffconcat", "ffconcat version 1.0\nfile 'clip.mov'\n");
  tree.writeFile("list.m3u8",
                 "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nclip.mov\n#EXT-X-ENDLIST\n");
  for (const char* name : {"list.ffconcat", "list.m3u8"}) {
    std::optional<AssetProbe> probe = AssetProbe::open(tree.at(name));
    // Giving no probe is fine, and so is one that found nothing. The clip has one channel and
    // lasts 2 s, so a count of 1 or a duration would show that the list was followed.
    if (probe) {
      EXPECT_EQ(probe->audioChannelCount(), 0) << name;
      EXPECT_FALSE(probe->duration()) << name;
    }
  }
}

TEST(AssetProbe, ReadsThroughTheSeam) {
  TempTree tree;
  makeMedia(tree.at("clip.mov"), {kMono}, {"-c:v", "mpeg4", "-c:a", "pcm_s16le"});
  FaultInjectingFileCalls calls;
  calls.add({FaultInjectingFileCalls::Operation::read, "clip.mov", EIO});
  EXPECT_FALSE(AssetProbe::open(tree.at("clip.mov"), calls));
  // Shows that the reads went through the calls handed over, not past them.
  EXPECT_GT(calls.count(FaultInjectingFileCalls::Operation::read), 0);
  calls.clear();
  // With the fault cleared, the same file opens through the same calls, so the failure above came
  // from the fault and not from the clip.
  std::optional<AssetProbe> probe = AssetProbe::open(tree.at("clip.mov"), calls);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->audioChannelCount(), 1);
}

}  // namespace
}  // namespace ardentwick
