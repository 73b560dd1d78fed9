#pragma once

// The state of one proxy conversion, shared by the files that make it up: opening and checking
// the clip (proxy_conversion.cpp), setting up the proxy's tracks (proxy_tracks.cpp) and moving
// frames from the decoders through the scaler and resamplers to the encoders
// (proxy_frames.cpp).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/ffmpeg_input.h"
#include "engine/platform/reader_file.h"
#include "engine/proxies/proxy_conversion.h"
#include "engine/proxies/proxy_ffmpeg.h"
#include "engine/proxies/proxy_file.h"
#include "engine/proxies/proxy_maker.h"

namespace ardentwick {

using proxy_ffmpeg::Codec;
using proxy_ffmpeg::Frame;
using proxy_ffmpeg::Io;
using proxy_ffmpeg::newFrame;
using proxy_ffmpeg::newPacket;
using proxy_ffmpeg::OutputFormat;
using proxy_ffmpeg::Packet;
using proxy_ffmpeg::Resampler;
using proxy_ffmpeg::Scaler;

struct ProxyConversion::Impl {
  struct VideoTrack {
    AVStream* in = nullptr;
    Codec decoder;
    Codec encoder;
    AVStream* out = nullptr;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    Scaler scaler;
    int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1, scalerRange = -1;
    Frame scaled = newFrame();
    std::int64_t startOffset = 0;  // the video track's start, in its time base
    std::int64_t lastPts = std::numeric_limits<std::int64_t>::min();
    bool sawFrame = false;
    std::int64_t packetsWritten = 0;
    std::int64_t picturesConverted = 0;  // handed to the encoder
    // Where the packets read so far end, and a frame's length, in the clip's time base.
    std::optional<std::int64_t> readEnd;
    std::int64_t frameTicks = 0;
  };

  struct AudioTrack {
    AVStream* in = nullptr;
    Codec decoder;
    Codec encoder;
    AVStream* out = nullptr;
    Resampler resampler;
    int resamplerFormat = -1, resamplerRate = 0;
    AVChannelLayout resamplerLayout{};
    Frame converted = newFrame();
    std::int64_t startOffset = 0;  // the video track's start, in this track's time base
    std::optional<std::int64_t> nextPts;
    bool sawPacket = false;
    bool sawFrame = false;

    ~AudioTrack() { av_channel_layout_uninit(&resamplerLayout); }
  };

  std::filesystem::path source;
  std::string name;
  ProxyScale scale;
  ProxyCodec codec;

  ProxyFile input;
  Io inputIo;
  FfmpegInput::Demuxer demuxer;
  AVStream* videoStream = nullptr;
  std::vector<AVStream*> audioStreams;
  std::optional<std::string> timecode;
  double start = 0;
  double total = 0;

  ProxyFile output;
  Io outputIo;
  OutputFormat muxer;
  VideoTrack video;
  std::deque<AudioTrack> audio;    // a deque: tracks never move once made
  std::vector<int> trackOfStream;  // -1 ignored, 0 video, 1 + n audio track n

  Packet packet = newPacket();
  Packet encoded = newPacket();
  Frame decoded = newFrame();

  const std::atomic<bool>* stopped = nullptr;

  ProxyError cantRead() const { return ProxyError::cantRead(source); }
  ProxyError cantConvertVideo() const { return ProxyError::cantConvertVideo(source); }
  ProxyError cantConvertAudio() const { return ProxyError::cantConvertAudio(source); }
  // A drive's failed read is told in the system's words; anything else the demuxer or a decoder
  // returned is the clip's own fault, told in the application's words with FFmpeg's for the log.
  ProxyError readFailure(int result) const {
    if (input.error != 0) return ProxyError::failed(std::strerror(input.error));
    const ReaderFile::Why why =
        result == AVERROR(ENOMEM) ? ReaderFile::Why::tooCostly : ReaderFile::Why::damaged;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    return ProxyError::couldntReadClip(ReaderFile::words(why)).detailed(text);
  }
  ProxyError writeFailure(int result) const {
    return ProxyError::failed(output.describe(result, "Couldn't write the proxy"));
  }
  bool isStopped() const { return stopped != nullptr && stopped->load(std::memory_order_relaxed); }

  void open(int clipFd);
  void inspect();
  void createOutput(int partFd);
  void addVideo();
  void addAudio(AVStream* stream);
  void checkComplete() const;
  void checkDecoded() const;

  void decode(AVCodecContext* decoder, const AVPacket* packet, bool& sawFrame,
              const std::function<void(AVFrame*)>& handle);
  void convertVideo(AVFrame* frame, const std::function<void(const Progress&)>& send);
  void convertAudio(AudioTrack& track, AVFrame* frame);
  void encode(AVCodecContext* encoder, AVStream* out, const AVFrame* frame);
};

namespace proxy_conversion {

// Whether FFmpeg takes a picture of this size.
bool sizeAllowed(std::int64_t width, std::int64_t height);

inline double seconds(std::int64_t value, AVRational timeBase) {
  return static_cast<double>(value) * av_q2d(timeBase);
}

}  // namespace proxy_conversion

}  // namespace ardentwick
