#include "engine/media/ffmpeg_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/movie_check.h"
#include "engine/platform/log.h"
#include "engine/proxies/proxy_conversion.h"
#include "engine/sources/media_probe.h"
#include "engine/sync/sync_readers.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/audio_loader.h"
#include "engine/timecode/timecode_reader.h"
#include "tests/support/hostile_files.h"
#include "tests/support/long_takes.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Whether the recipe opens the file and hands out at least one packet of it.
bool readsAPacket(const fs::path& file) {
  FfmpegInput::FileReader reader(file);
  int status = 0;
  FfmpegInput::Demuxer demuxer = FfmpegInput::openDemuxer(reader.get(), file.string(), {}, status);
  if (!demuxer) return false;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  return av_read_frame(demuxer.get(), packet.get()) >= 0;
}

// Lists and playlists naming a real clip beside them, by relative and by absolute path. Read
// through the file protocol they would hand out the clip's packets; through the recipe every
// user of it (the probes, the audio loader) gets nothing from them.
TEST(FfmpegInput, NeverOpensWhatAListOrPlaylistNames) {
  TempTree tree;
  const fs::path clip = tree.at("clip.mov");
  testing::runCommandOrThrow({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=880:sample_rate=48000:duration=1", "-c:a",
                              "pcm_s16le", clip.string()});
  ASSERT_TRUE(readsAPacket(clip));
  ASSERT_TRUE(AssetProbe::open(clip));

  for (const std::string& named : {std::string("clip.mov"), clip.string()}) {
    tree.writeFile("list.ffconcat", "ffconcat version 1.0\nfile '" + named + "'\n");
    tree.writeFile("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + named +
                                    "\n#EXT-X-ENDLIST\n");
    // A QuickTime-named playlist for the movie probe, which tries no other demuxer.
    tree.writeFile("LIST.MOV", tree.readFile("list.m3u8"));
    for (const char* list : {"list.ffconcat", "list.m3u8", "LIST.MOV"}) {
      const fs::path path = tree.at(list);
      SCOPED_TRACE(std::string(list) + " naming " + named);
      EXPECT_FALSE(readsAPacket(path));
      if (std::optional<AssetProbe> probe = AssetProbe::open(path)) {
        EXPECT_EQ(probe->audioChannelCount(), 0);
        EXPECT_FALSE(probe->duration());
      }
      try {
        EXPECT_TRUE(AudioLoader::load(path, 8000, std::nullopt).channels.empty());
      } catch (const Error&) {
      }
      EXPECT_FALSE(MediaProbe::quickTimeMake(path));
    }
  }
}

// A long take, hours of pictures and sound in one file as cameras and recorders write them, is
// read by every reader that meets it: the card's make and model, the timecode, the sync's
// length and channels and its sound, and the proxy maker's open. The media data is a hole but
// for its first two seconds, so the sound read is its first second and the proxy maker is
// asked only to open it. Each layout is written once for its tests.
struct LongTakeCase {
  const char* name;
  const char* file;
  testing::LongTakes::Layout layout;
  int channels;
  std::optional<std::string> timecode;  // the start the timecode reader finds
  std::optional<FrameRate> rate;
};

void PrintTo(const LongTakeCase& c, std::ostream* out) { *out << c.name; }

class LongTake : public ::testing::TestWithParam<LongTakeCase> {
 protected:
  static void SetUpTestSuite() { s_tree = new TempTree(); }
  static void TearDownTestSuite() {
    delete s_tree;
    s_tree = nullptr;
  }

  // The layout's take, written on first use.
  fs::path take() {
    const LongTakeCase& c = GetParam();
    const fs::path file = s_tree->at(c.file);
    if (!fs::exists(file)) {
      const testing::LongTakes::Take take = testing::LongTakes::write(file, c.layout);
      RecordProperty("file bytes", std::to_string(take.fileBytes));
      RecordProperty("movie box bytes", std::to_string(take.movieBoxBytes));
      RecordProperty("chunks", std::to_string(take.chunks));
    }
    return file;
  }

  static TempTree* s_tree;
};

TempTree* LongTake::s_tree = nullptr;

TEST_P(LongTake, PassesTheMovieCheck) {
  const fs::path file = take();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  DescriptorBytes bytes(fd, fs::file_size(file));
  const std::optional<MovieCheck::Refusal> refusal = MovieCheck::check(bytes);
  ::close(fd);
  EXPECT_EQ(refusal, std::nullopt) << MovieCheck::describe(*refusal);
}

TEST_P(LongTake, CardProbeReadsMakeAndModel) {
  const fs::path file = take();
  EXPECT_EQ(MediaProbe::quickTimeMake(file), GetParam().layout.make);
  EXPECT_EQ(MediaProbe::quickTimeModel(file), GetParam().layout.model);
}

TEST_P(LongTake, TimecodeReaderReadsItsStartAndLength) {
  const LongTakeCase& c = GetParam();
  const TimecodeReadResult timecode = TimecodeReader::read(take());
  if (!c.timecode) {
    EXPECT_EQ(timecode, TimecodeReadResult::none());
    return;
  }
  ASSERT_TRUE(timecode.clip());
  EXPECT_EQ(timecode.clip()->start.string(), *c.timecode);
  EXPECT_EQ(timecode.clip()->rate, c.rate);
  EXPECT_NEAR(timecode.clip()->duration, c.layout.seconds, 1);
}

TEST_P(LongTake, SyncProbeReadsLengthAndChannels) {
  const MediaFacts facts = MediaReaders().probe(take());
  EXPECT_NEAR(facts.duration, GetParam().layout.seconds, 1);
  EXPECT_EQ(facts.audioChannelCount, GetParam().channels);
}

TEST_P(LongTake, SoundLoads) {
  const AudioChannels sound = AudioLoader::load(take(), 8000, 1.0);
  ASSERT_EQ(sound.channels.size(), static_cast<std::size_t>(GetParam().channels));
  for (const std::vector<float>& channel : sound.channels) EXPECT_EQ(channel.size(), 8000u);
}

TEST_P(LongTake, ProxyMakerOpensIt) {
  const fs::path file = take();
  const int clip = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(clip, 0);
  EXPECT_NO_THROW(ProxyConversion(clip, file, ProxyScale::quarter, ProxyCodec::h264));
}

testing::LongTakes::Layout takeOf(double hours, int numerator, int denominator, int pcmTracks,
                                  bool aac, std::optional<std::string> timecode) {
  testing::LongTakes::Layout layout;
  layout.seconds = hours * 3600;
  layout.rateNumerator = numerator;
  layout.rateDenominator = denominator;
  layout.pcmTracks = pcmTracks;
  layout.aac = aac;
  layout.timecode = std::move(timecode);
  layout.make = "Ardentwick";
  layout.model = "Long Take 1";
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LongTake,
    ::testing::Values(
        // 431,568 pictures and 8 x 337,500 chunks: 3.1 million index entries.
        LongTakeCase{"TwoHours5994EightPcm", "A001C001.MOV",
                     takeOf(2, 60000, 1001, 8, false, "10:00:00:00"), 8, "10:00:00:00",
                     FrameRate::fps59_94},
        // 2,592,000 pictures and 2,025,000 chunks; a movie box of 47 MB.
        LongTakeCase{"TwelveHours60OnePictureOneSound", "A001C002.MOV",
                     takeOf(12, 60, 1, 1, false, "01:00:00:00"), 1, "01:00:00:00",
                     FrameRate::fps60},
        // 2,592,000 pictures and 2,025,000 AAC frames; a movie box of 60 MB.
        LongTakeCase{"TwelveHours60H264Aac", "A001C003.MP4", takeOf(12, 60, 1, 0, true, {}), 1,
                     std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<LongTakeCase>& info) { return info.param.name; });

// A file the checks refuse is named in the log with the reason, as the readers that meet it
// only answer that nothing could be read; a file they pass is not.
TEST(FfmpegInput, RefusedFile_IsLoggedWithTheReason) {
  TempTree tree;
  const fs::path file = tree.at("MVI_0001.MOV");
  testing::HostileFiles::claimingMovie(file, 1, 10'000'000);
  const fs::path passed = tree.at("MVI_0002.MOV");
  testing::HostileFiles::claimingMovie(passed, 1, 1000, 4096);
  auto sink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = setLogSink(sink);
  EXPECT_FALSE(AssetProbe::open(file));
  AssetProbe::open(passed);
  setLogSink(previous);
  const std::vector<LogRecord> records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::warning);
  EXPECT_NE(records[0].message.find(file.string()), std::string::npos) << records[0].message;
  EXPECT_NE(records[0].message.find("more samples than the file has bytes"), std::string::npos)
      << records[0].message;
}

}  // namespace
}  // namespace ardentwick
