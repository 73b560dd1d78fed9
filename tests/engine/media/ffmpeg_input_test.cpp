#include "engine/media/ffmpeg_input.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <memory>
#include <string>

#include "engine/sources/media_probe.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/audio_loader.h"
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

}  // namespace
}  // namespace ardentwick
