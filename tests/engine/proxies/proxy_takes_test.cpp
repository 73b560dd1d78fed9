// Real takes that compress well hold far more pictures than their bytes suggest: a locked-off
// shot, a static 4K HEVC take, a screen recording. Their proxies are made whole in either codec:
// the conversion's CPU follows the pictures it delivers, not the file's size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/reader_file.h"
#include "engine/proxies/proxy_maker.h"
#include "tests/engine/proxies/proxy_movie.h"
#include "tests/support/helper_cost.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

struct Take {
  const char* name;
  // The ffmpeg arguments between "-nostdin -v error -y" and the output file.
  std::vector<std::string> arguments;
};

// Short cuts of the takes: a few seconds each, a few tens of KB a second.
const Take kTakes[] = {
    // A locked-off 1080p25 shot with a faint sensor noise the encoder smooths away, and sound.
    {"LOCKED.MP4",
     {"-f", "lavfi", "-i", "smptehdbars=size=1920x1080:rate=25:duration=6,noise=alls=4:allf=t",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=6", "-c:v", "libx264",
      "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}},
    // A still 2160p25 HEVC take with 24-bit PCM sound.
    {"STILL4K.MOV", {"-f",           "lavfi",
                     "-i",           "smptehdbars=size=3840x2160:rate=25:duration=2",
                     "-f",           "lavfi",
                     "-i",           "sine=frequency=1000:sample_rate=48000:duration=2",
                     "-c:v",         "libx265",
                     "-preset",      "ultrafast",
                     "-x265-params", "log-level=error",
                     "-pix_fmt",     "yuv420p",
                     "-tag:v",       "hvc1",
                     "-c:a",         "pcm_s24le",
                     "-shortest"}},
    // A 720p30 screen recording: a still page with a pointer moving over it.
    {"SCREEN.MP4",
     {"-f", "lavfi", "-i",
      "color=c=white:s=1280x720:r=30:d=6,drawgrid=w=160:h=90:t=2:c=gray[page];"
      "color=c=black:s=24x24:r=30:d=6[pointer];[page][pointer]overlay=x=100+mod(n*7\\,1000):y=300",
      "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}},
};

void PrintTo(const Take& take, std::ostream* out) { *out << take.name; }

class ProxyTakes : public ::testing::TestWithParam<Take> {};

TEST_P(ProxyTakes, LowBitrateRealTake_GetsWholeProxiesInBothCodecs) {
  const Take& take = GetParam();
  TempTree tree;
  const fs::path clip = tree.at(std::string("Card01/") + take.name);
  fs::create_directories(clip.parent_path());
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  command.insert(command.end(), take.arguments.begin(), take.arguments.end());
  command.push_back(clip.string());
  testing::runCommandOrThrow(command);
  const testing::Movie source = testing::readMovie(clip);
  ASSERT_GT(source.videoFrames, 0);

  for (ProxyCodec codec : {ProxyCodec::proRes, ProxyCodec::h264}) {
    const char* codecName = codec == ProxyCodec::proRes ? "ProRes" : "H.264";
    SCOPED_TRACE(codecName);
    const fs::path destination =
        tree.at(std::string("Proxies/") + codecName + "/Card01/" + take.name + ".mov");
    // Each codec's conversion on its own: a file refused once is not tried again.
    ReaderFile::forgetLimitedFiles();
    const double before = testing::helperCpuSeconds();
    std::optional<std::string> refused;
    double lastProgress = 0;
    try {
      ProxyMaker(ProxyScale::half, codec).make(clip, destination, [&](double fraction) {
        lastProgress = fraction;
      });
    } catch (const ProxyError& error) {
      refused = error.text();
    }
    const double helper = testing::helperCpuSeconds() - before;
    // The figures, for the record of a run.
    std::fprintf(stderr, "%s %s (%d pictures, %ju bytes): %s after %.2f s of helper CPU\n",
                 take.name, codecName, source.videoFrames,
                 static_cast<std::uintmax_t>(fs::file_size(clip)),
                 refused ? refused->c_str() : "made", helper);
    if (refused) {
      ADD_FAILURE() << *refused << " at " << lastProgress * 100 << " % done";
      continue;
    }
    const testing::Movie proxy = testing::readMovie(destination);
    EXPECT_EQ(proxy.videoFrames, source.videoFrames);
    EXPECT_EQ(proxy.count(AVMEDIA_TYPE_AUDIO), source.count(AVMEDIA_TYPE_AUDIO));
  }
}

INSTANTIATE_TEST_SUITE_P(Takes, ProxyTakes, ::testing::ValuesIn(kTakes),
                         [](const ::testing::TestParamInfo<Take>& info) {
                           return std::string(info.param.name, std::strchr(info.param.name, '.'));
                         });

}  // namespace
}  // namespace ardentwick
