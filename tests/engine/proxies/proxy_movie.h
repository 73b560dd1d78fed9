/*
 * Opens a movie with libavformat and copies what its streams declare, then reads its packets
 * through to the end. `readMovie` fills a `Movie` in two passes over one open context: first a
 * `Track` per stream, then the facts that show only in the packets of the first video stream, such
 * as frame count and key frames. Nothing is decoded. The result holds its own copies, so it stays
 * valid after the context is closed.
 */
#pragma once

// Reads a movie back through libavformat, for the proxy tests.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardentwick::testing {

// What a proxy holds, read back through libavformat.
struct Track {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::uint32_t tag = 0;
  int profile = FF_PROFILE_UNKNOWN;
  int width = 0;
  int height = 0;
  // An AVPixelFormat for video, but a sample format for audio, as libavformat keeps both in one
  // field; -1 means none.
  int pixelFormat = -1;
  int channels = 0;
  std::string layout;  // the channel layout as FFmpeg describes it ("mono", "stereo", "6 channels")
  int bitsPerSample = 0;
  std::string timecode;
  // In degrees counterclockwise, and set only together with `matrix`, when the stream carries a
  // display matrix.
  std::optional<double> rotation;
  std::vector<std::int32_t> matrix;
};

struct Movie {
  std::string format;
  std::vector<Track> tracks;
  int videoFrames = 0;
  std::vector<int> keyFrames;  // indexes of the video key frames
  // Also true for a movie without video packets.
  bool videoPtsEqualsDts = true;
  std::string x264Options;  // the settings x264 writes into the stream

  // The pointer leads into `tracks`, so the movie must outlive it.
  const Track* first(AVMediaType type) const {
    for (const Track& track : tracks) {
      if (track.type == type) return &track;
    }
    return nullptr;
  }
  int count(AVMediaType type) const {
    return static_cast<int>(std::count_if(tracks.begin(), tracks.end(),
                                          [&](const Track& track) { return track.type == type; }));
  }
};

inline Movie readMovie(const std::filesystem::path& path) {
  av_log_set_level(AV_LOG_QUIET);
  Movie movie;
  AVFormatContext* context = nullptr;
  // On failure libavformat frees the context itself, so this path has nothing to close.
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return movie;
  }
  avformat_find_stream_info(context, nullptr);
  movie.format = context->iformat->name;
  int videoIndex = -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    const AVCodecParameters* parameters = stream->codecpar;
    Track track;
    track.type = parameters->codec_type;
    track.codec = parameters->codec_id;
    track.tag = parameters->codec_tag;
    track.profile = parameters->profile;
    track.width = parameters->width;
    track.height = parameters->height;
    track.pixelFormat = parameters->format;
    track.channels = parameters->ch_layout.nb_channels;
    if (track.type == AVMEDIA_TYPE_AUDIO) {
      char layout[64] = {};
      av_channel_layout_describe(&parameters->ch_layout, layout, sizeof layout);
      track.layout = layout;
    }
    track.bitsPerSample = av_get_bits_per_sample(parameters->codec_id);
    if (const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "timecode", nullptr, 0)) {
      track.timecode = entry->value;
    }
    size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Nine 32-bit values make the 36 bytes; shorter side data is passed over.
    if (matrix != nullptr && size >= 36) {
      track.matrix.resize(9);
      std::memcpy(track.matrix.data(), matrix, 36);
      track.rotation = av_display_rotation_get(track.matrix.data());
    }
    if (track.type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) videoIndex = static_cast<int>(i);
    movie.tracks.push_back(track);
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    if (packet->stream_index == videoIndex) {
      // Pushed before the counter goes up, so the first frame has index 0.
      if (packet->flags & AV_PKT_FLAG_KEY) movie.keyFrames.push_back(movie.videoFrames);
      if (packet->pts != packet->dts) movie.videoPtsEqualsDts = false;
      if (movie.videoFrames == 0) {
        std::string bytes(reinterpret_cast<const char*>(packet->data),
                          static_cast<size_t>(packet->size));
        size_t at = bytes.find("options: ");
        if (at != std::string::npos) {
          // The text keeps its "options: " prefix and ends before the NUL; without a NUL, substr
          // stops at the end of the packet.
          movie.x264Options = bytes.substr(at, bytes.find('\0', at) - at);
        }
      }
      ++movie.videoFrames;
    }
    // Runs for packets of other streams too, since av_read_frame hands over a new reference with
    // each one.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return movie;
}

}  // namespace ardentwick::testing
