#include "engine/timecode/audio_loader.h"

#include <sys/mman.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "engine/timecode/blocking_io.h"

namespace ardentwick {

namespace fs = std::filesystem;

AudioLoadError::AudioLoadError(Kind kind, std::string text)
    : Error(text), m_kind(kind), m_text(std::move(text)) {}

AudioLoadError AudioLoadError::cannotRead(std::string text) {
  return AudioLoadError(Kind::cannotRead, std::move(text));
}

namespace AudioLoader {

namespace {

constexpr std::size_t kPaddingLimit = 64;
// Sample rates sound is recorded at; a stream claiming another is no sound this loader reads
// (at 1 Hz, every input sample would become 48,000 output samples).
constexpr int kLowestInputRate = 1000;
constexpr int kHighestInputRate = 768'000;
// The most floats one resampling step writes, whatever a single packet holds.
constexpr std::size_t kStepFloats = 1 << 18;

bool audioRate(int rate) { return rate >= kLowestInputRate && rate <= kHighestInputRate; }
// Products from 2^53 on are no longer whole sample counts a double can tell apart.
constexpr double kLargestTarget = 9007199254740992.0;

struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

// Long channels are written once from start to end; huge pages spare the fault of every
// 4 KiB page on the way. A hint only: where the system does not take it, nothing changes.
void adviseHugePages(void* data, std::size_t bytes) {
  const std::uintptr_t page = 4096;
  std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// One audio stream being decoded: its channels, in the stream's own order, at the asked rate.
struct Track {
  int streamIndex = 0;
  int channelCount = 0;
  CodecContext decoder;
  Resampler resampler;
  // What the resampler was set up for; a decoder may change format or rate mid-stream.
  int inputFormat = AV_SAMPLE_FMT_NONE;
  int inputRate = 0;
  std::vector<std::vector<float>> channels;
};

class Reader {
 public:
  Reader(const fs::path& file, std::optional<int> outputRate, FileCalls& calls,
         std::stop_token stop)
      : m_file(file), m_outputRate(outputRate), m_calls(calls), m_stop(std::move(stop)) {}

  // Opens the file and a decoder per audio stream; returns the duration the file claims, in
  // seconds (NaN when it claims none or only estimates it).
  double open() {
    m_probe.emplace(AssetProbe::openOrThrow(m_file, m_calls));
    AVFormatContext* format = m_probe->formatContext();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      AVStream* stream = format->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        stream->discard = AVDISCARD_ALL;
        continue;
      }
      Track& track = m_tracks.emplace_back();
      track.streamIndex = static_cast<int>(i);
      track.channelCount = stream->codecpar->ch_layout.nb_channels;
    }
    m_trackOfStream.assign(format->nb_streams, -1);
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
      m_trackOfStream[static_cast<std::size_t>(m_tracks[t].streamIndex)] = static_cast<int>(t);
    }
    // Every stream is checked before any is read: one bad stream fails the whole load. A rate
    // the header leaves open is checked on the decoded frames.
    for (Track& track : m_tracks) {
      const int rate = format->streams[track.streamIndex]->codecpar->sample_rate;
      if (track.channelCount <= 0 || (rate > 0 && !audioRate(rate))) {
        throw AudioLoadError::cannotRead("no audio format");
      }
    }
    for (Track& track : m_tracks) openDecoder(track);
    if (!m_tracks.empty() && !m_outputRate) throw AudioLoadError::cannotRead("startReading failed");
    return m_probe->duration().value_or(std::nan(""));
  }

  // Reads every audio stream in one pass. With `wanted`, a stream stops taking packets once
  // it has that many samples per channel, and reading ends when every stream has them.
  // `expected` is the length the channels will be cut to: nothing past it is read either.
  std::vector<std::vector<float>> read(std::optional<std::size_t> wanted,
                                       std::optional<std::size_t> expected) {
    m_wanted = wanted;
    if (expected) m_wanted = std::min(wanted.value_or(*expected), *expected);
    if (expected) {
      // Room up front spares the copies and fresh pages of growing. The claimed duration may
      // be absurd: the channels of a stream are given no more room than the file has bytes.
      for (Track& track : m_tracks) {
        const std::size_t room = std::min(
            *expected + kPaddingLimit, fileSize() / static_cast<std::size_t>(track.channelCount));
        for (std::vector<float>& channel : track.channels) {
          channel.reserve(room);
          adviseHugePages(channel.data(), channel.capacity() * sizeof(float));
        }
      }
    }
    Packet packet(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!packet || !m_frame) throw MediaError("av_packet_alloc", m_file, AVERROR(ENOMEM));

    AVFormatContext* format = m_probe->formatContext();
    while (true) {
      if (m_stop.stop_requested()) throw Cancelled();
      if (std::all_of(m_tracks.begin(), m_tracks.end(), [&](const Track& t) { return full(t); })) {
        break;
      }
      int status = av_read_frame(format, packet.get());
      if (status == AVERROR_EOF) break;
      if (status < 0) throw mediaFailure("av_read_frame", status);
      // Streams that appear after the header (transport streams) are not read.
      auto stream = static_cast<std::size_t>(packet->stream_index);
      int index = stream < m_trackOfStream.size() ? m_trackOfStream[stream] : -1;
      if (index >= 0 && !full(m_tracks[static_cast<std::size_t>(index)])) {
        decode(m_tracks[static_cast<std::size_t>(index)], packet.get());
      }
      av_packet_unref(packet.get());
    }
    // Some demuxers report a failed read as the end of the file.
    if (format->pb->error < 0) throw MediaError("read", m_file, format->pb->error);

    for (Track& track : m_tracks) {
      if (full(track)) continue;
      decode(track, nullptr);  // drains the decoder
      if (track.resampler) drainResampler(track);
    }

    std::vector<std::vector<float>> channels;
    for (Track& track : m_tracks) {
      for (std::vector<float>& channel : track.channels) channels.push_back(std::move(channel));
    }
    return channels;
  }

 private:
  // A failed read may surface as damaged data: the drive's error is the one to report.
  MediaError mediaFailure(const char* call, int status) const {
    AVIOContext* io = m_probe->formatContext()->pb;
    if (io->error < 0) return MediaError("read", m_file, io->error);
    return MediaError(call, m_file, status);
  }

  std::size_t fileSize() const {
    std::int64_t size = avio_size(m_probe->formatContext()->pb);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
  }

  bool full(const Track& track) const {
    return m_wanted && track.channels.front().size() >= *m_wanted;
  }

  void openDecoder(Track& track) {
    AVStream* stream = m_probe->formatContext()->streams[track.streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) throw AudioLoadError::cannotRead("cannot add audio output");
    track.decoder.reset(avcodec_alloc_context3(codec));
    if (!track.decoder) throw MediaError("avcodec_alloc_context3", m_file, AVERROR(ENOMEM));
    if (avcodec_parameters_to_context(track.decoder.get(), stream->codecpar) < 0) {
      throw AudioLoadError::cannotRead("cannot add audio output");
    }
    track.decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(track.decoder.get(), codec, nullptr) < 0) {
      throw AudioLoadError::cannotRead("cannot add audio output");
    }
    track.channels.assign(static_cast<std::size_t>(track.channelCount), {});
  }

  // Packed float at the asked rate, for the format and rate the decoder delivers. Both layouts
  // are n channels in no named order, so the resampler never remixes: channel k in is channel
  // k out.
  void setUpResampler(Track& track, int format, int rate) {
    AVChannelLayout layout{};
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = track.channelCount;
    SwrContext* resampler = nullptr;
    int status = swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLT, *m_outputRate, &layout,
                                     static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    track.resampler.reset(resampler);
    if (status < 0 || rate <= 0 || swr_init(resampler) < 0) {
      throw AudioLoadError::cannotRead("startReading failed");
    }
    track.inputFormat = format;
    track.inputRate = rate;
  }

  void decode(Track& track, const AVPacket* packet) {
    int status = avcodec_send_packet(track.decoder.get(), packet);
    if (status < 0 && !(packet == nullptr && status == AVERROR_EOF)) {
      throw mediaFailure("avcodec_send_packet", status);
    }
    while (true) {
      status = avcodec_receive_frame(track.decoder.get(), m_frame.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) throw mediaFailure("avcodec_receive_frame", status);
      convert(track, m_frame.get());
      av_frame_unref(m_frame.get());
    }
  }

  void convert(Track& track, const AVFrame* frame) {
    // The channel indexes must mean the same in every load of the file.
    if (frame->ch_layout.nb_channels != track.channelCount) {
      throw AudioLoadError::cannotRead("read failed");
    }
    if (!audioRate(frame->sample_rate)) throw AudioLoadError::cannotRead("no audio format");
    if (!track.resampler || frame->format != track.inputFormat ||
        frame->sample_rate != track.inputRate) {
      if (track.resampler) drainResampler(track);
      setUpResampler(track, frame->format, frame->sample_rate);
    }
    resample(track, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  }

  void drainResampler(Track& track) { resample(track, nullptr, 0); }

  // Converts in steps of at most kStepFloats floats: the resampler keeps the input it has not
  // yet turned out, so one packet of a few bytes can never make more than a step at once, and a
  // stream stops taking output as soon as it has what was asked for.
  void resample(Track& track, const std::uint8_t** input, int inputSamples) {
    SwrContext* resampler = track.resampler.get();
    const auto count = static_cast<std::size_t>(track.channelCount);
    const int step = static_cast<int>(std::max<std::size_t>(1, kStepFloats / count));
    while (!full(track)) {
      int room = swr_get_out_samples(resampler, inputSamples);
      if (room < 0) throw mediaFailure("swr_get_out_samples", room);
      if (room == 0) return;
      room = std::min(room, step);
      std::size_t floats = static_cast<std::size_t>(room) * count;
      if (m_scratch.size() < floats) m_scratch.resize(floats);
      auto* output = reinterpret_cast<std::uint8_t*>(m_scratch.data());
      int got = swr_convert(resampler, &output, room, input, inputSamples);
      if (got < 0) throw mediaFailure("swr_convert", got);
      append(track, static_cast<std::size_t>(got));
      // The rest of a packet's input waits in the resampler: later rounds give none (a drain
      // keeps giving none, which is what ends it).
      if (got == 0 || (input != nullptr && got < room)) return;
      inputSamples = 0;
    }
  }

  void append(Track& track, std::size_t frames) {
    const auto count = static_cast<std::size_t>(track.channelCount);
    if (m_wanted) frames = std::min(frames, *m_wanted - track.channels.front().size());
    for (std::size_t c = 0; c < count; ++c) {
      std::vector<float>& channel = track.channels[c];
      const float* in = m_scratch.data() + c;
      // Appended one by one: a resize would first zero memory that is then overwritten.
      for (std::size_t i = 0; i < frames; ++i) channel.push_back(in[i * count]);
    }
  }

  const fs::path& m_file;
  std::optional<int> m_outputRate;
  FileCalls& m_calls;
  std::stop_token m_stop;
  std::optional<AssetProbe> m_probe;
  // Declared after the probe: decoders and resamplers go before the demuxer.
  std::vector<Track> m_tracks;
  std::vector<int> m_trackOfStream;  // track index per stream, −1 for other streams
  Frame m_frame;
  std::vector<float> m_scratch;  // one interleaved buffer, grown to the largest output
  std::optional<std::size_t> m_wanted;
};

// The resampler takes whole rates that fit an int; for any other rate a stream has no
// resampler.
std::optional<int> wholeRate(double sampleRate) {
  if (sampleRate > double(INT_MAX) || sampleRate != std::floor(sampleRate)) return std::nullopt;
  return static_cast<int>(sampleRate);
}

}  // namespace

std::optional<std::size_t> targetLength(std::optional<double> maxSeconds, double durationSeconds,
                                        double sampleRate) {
  double limit = durationSeconds;
  if (maxSeconds && *maxSeconds < durationSeconds) limit = *maxSeconds;
  if (!std::isfinite(limit) || limit < 0) return std::nullopt;
  double product = std::round(limit * sampleRate);
  if (!(product < kLargestTarget)) return std::nullopt;
  return static_cast<std::size_t>(product);
}

void fitToLength(std::vector<float>& channel, std::size_t target) {
  if (channel.size() > target) {
    channel.resize(target);
  } else if (target - channel.size() <= kPaddingLimit) {
    channel.resize(target, 0.0f);
  }
}

AudioChannels load(const fs::path& file, double sampleRate, std::optional<double> maxSeconds,
                   std::stop_token stop, FileCalls& calls) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
    throw AudioLoadError::cannotRead("bad sample rate");
  }
  std::optional<int> rate = wholeRate(sampleRate);

  // With a maximum, reading ends once the maximum's worth of samples is there.
  std::optional<std::size_t> wanted;
  if (maxSeconds && *maxSeconds >= 0) {
    double samples = std::ceil(*maxSeconds * sampleRate);
    if (samples < kLargestTarget) wanted = static_cast<std::size_t>(samples);
  }

  try {
    return BlockingIO::run([&] {
      Reader reader(file, rate, calls, stop);
      double duration = reader.open();
      std::optional<std::size_t> target = targetLength(maxSeconds, duration, sampleRate);
      AudioChannels result;
      result.sampleRate = sampleRate;
      result.channels = reader.read(wanted, target);
      if (target) {
        for (std::vector<float>& channel : result.channels) fitToLength(channel, *target);
      }
      return result;
    });
  } catch (const std::bad_alloc&) {
    // More sound than memory holds (or no memory left to hand the work to a thread) fails this
    // file only, as any other failed read would.
    throw MediaError("allocate", file, AVERROR(ENOMEM));
  }
}

}  // namespace AudioLoader
}  // namespace ardentwick
