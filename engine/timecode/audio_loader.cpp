#include "engine/timecode/audio_loader.h"

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/platform/files.h"

namespace ardentwick {

namespace fs = std::filesystem;

AudioLoadError::AudioLoadError(Kind kind, std::string text)
    : Error(text), m_kind(kind), m_text(std::move(text)) {}

AudioLoadError AudioLoadError::cannotRead(std::string text) {
  return AudioLoadError(Kind::cannotRead, std::move(text));
}

namespace {

std::string mediaErrorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

MediaError::MediaError(std::string call, fs::path path, int code)
    : Error(mediaErrorText(code)), m_call(std::move(call)), m_path(std::move(path)), m_code(code) {}

namespace AudioLoader {

namespace {

constexpr std::size_t kPaddingLimit = 64;
// Products from 2^53 on are no longer whole sample counts a double can tell apart.
constexpr double kLargestTarget = 9007199254740992.0;
constexpr int kReadBufferSize = 256 * 1024;

// The library prints its complaints about damaged files to standard error; a load of a
// stranger's clip stays silent. The setting is process-wide.
void quietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IoContextFreer {
  void operator()(AVIOContext* context) const {
    av_freep(&context->buffer);
    avio_context_free(&context);
  }
};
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
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;
using IoContext = std::unique_ptr<AVIOContext, IoContextFreer>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

// The file as the demuxer sees it: positioned reads through the file-call seam, so a failing
// drive's errors reach the load instead of looking like the end of the file.
class FileSource {
 public:
  FileSource(FileCalls& calls, int fd, std::int64_t size)
      : m_calls(calls), m_fd(fd), m_size(size) {}

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<FileSource*>(opaque);
    ssize_t got = self->m_calls.pread(self->m_fd, buffer, static_cast<size_t>(size),
                                      static_cast<off_t>(self->m_position));
    if (got < 0) {
      self->m_error = static_cast<int>(-got);
      return AVERROR(self->m_error);
    }
    if (got == 0) return AVERROR_EOF;
    self->m_position += got;
    return static_cast<int>(got);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileSource*>(opaque);
    std::int64_t base;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return self->m_size;
      case SEEK_SET:
        base = 0;
        break;
      case SEEK_CUR:
        base = self->m_position;
        break;
      case SEEK_END:
        base = self->m_size;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (offset > INT64_MAX - base || base + offset < 0) return AVERROR(EINVAL);
    self->m_position = base + offset;
    return self->m_position;
  }

  // The errno of the first failed read, or 0.
  int error() const { return m_error; }

 private:
  FileCalls& m_calls;
  int m_fd;
  std::int64_t m_size;
  std::int64_t m_position = 0;
  int m_error = 0;
};

// A demuxer never opens a second file (playlists, references inside a movie): only the one
// file handed over is read.
int refuseFurtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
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
  Reader(const fs::path& file, int outputRate, FileCalls& calls, std::stop_token stop)
      : m_file(file), m_outputRate(outputRate), m_calls(calls), m_stop(std::move(stop)) {}

  // Opens the file and its audio decoders; returns the duration the file claims, in seconds
  // (NaN when it claims none).
  double open() {
    quietLibrary();
    int opened = m_calls.open(m_file.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0) throw PosixError("open", m_file, -opened);
    m_fd = UniqueFd(opened, m_calls);
    struct stat info {};
    if (int status = m_calls.fstat(m_fd.get(), &info); status != 0) {
      throw PosixError("fstat", m_file, -status);
    }
    // A FIFO or a device under a clip's name must never block or be read.
    if (!S_ISREG(info.st_mode)) throw AudioLoadError::cannotRead("not a regular file");
    m_size = info.st_size;
    m_source = std::make_unique<FileSource>(m_calls, m_fd.get(), info.st_size);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
    if (buffer == nullptr) throw MediaError("av_malloc", m_file, AVERROR(ENOMEM));
    m_io.reset(avio_alloc_context(buffer, kReadBufferSize, 0, m_source.get(), &FileSource::read,
                                  nullptr, &FileSource::seek));
    if (!m_io) {
      av_free(buffer);
      throw MediaError("avio_alloc_context", m_file, AVERROR(ENOMEM));
    }

    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) throw MediaError("avformat_alloc_context", m_file, AVERROR(ENOMEM));
    context->pb = m_io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = &refuseFurtherFiles;
    // The URL only names the file in the library's own messages; nothing opens it.
    int status = avformat_open_input(&context, m_file.c_str(), nullptr, nullptr);
    if (status < 0) throw mediaFailure("avformat_open_input", status);  // context was freed
    m_format.reset(context);
    status = avformat_find_stream_info(context, nullptr);
    if (status < 0) throw mediaFailure("avformat_find_stream_info", status);

    for (unsigned i = 0; i < context->nb_streams; ++i) {
      AVStream* stream = context->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
        stream->discard = AVDISCARD_ALL;
        continue;
      }
      Track& track = m_tracks.emplace_back();
      track.streamIndex = static_cast<int>(i);
      track.channelCount = stream->codecpar->ch_layout.nb_channels;
    }
    m_trackOfStream.assign(context->nb_streams, -1);
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
      m_trackOfStream[static_cast<std::size_t>(m_tracks[t].streamIndex)] = static_cast<int>(t);
    }
    // Every stream is checked before any is read: one bad stream fails the whole load.
    for (Track& track : m_tracks) {
      if (track.channelCount <= 0) throw AudioLoadError::cannotRead("no audio format");
    }
    for (Track& track : m_tracks) openDecoder(track);

    return context->duration == AV_NOPTS_VALUE
               ? std::nan("")
               : static_cast<double>(context->duration) / AV_TIME_BASE;
  }

  // Reads every audio stream in one pass. With `wanted`, a stream stops taking packets once
  // it has that many samples per channel, and reading ends when every stream has them.
  // `expected` is the length the channels will likely have.
  std::vector<std::vector<float>> read(std::optional<std::size_t> wanted,
                                       std::optional<std::size_t> expected) {
    m_wanted = wanted;
    if (expected) {
      // Room up front spares the copies and fresh pages of growing. The claimed duration may
      // be absurd: a channel is given no more room than the file has bytes.
      std::size_t room = std::min(*expected + kPaddingLimit, static_cast<std::size_t>(m_size));
      for (Track& track : m_tracks) {
        for (std::vector<float>& channel : track.channels) channel.reserve(room);
      }
    }
    Packet packet(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!packet || !m_frame) throw MediaError("av_packet_alloc", m_file, AVERROR(ENOMEM));
    std::vector<bool> ended(m_tracks.size(), false);

    while (true) {
      if (m_stop.stop_requested()) throw Cancelled();
      if (std::all_of(m_tracks.begin(), m_tracks.end(), [&](const Track& t) { return full(t); })) {
        break;
      }
      int status = av_read_frame(m_format.get(), packet.get());
      if (status == AVERROR_EOF) break;
      if (status < 0) throw mediaFailure("av_read_frame", status);
      int index = packet->stream_index >= 0 &&
                          static_cast<std::size_t>(packet->stream_index) < m_trackOfStream.size()
                      ? m_trackOfStream[static_cast<std::size_t>(packet->stream_index)]
                      : -1;
      if (index >= 0 && !full(m_tracks[static_cast<std::size_t>(index)])) {
        decode(m_tracks[static_cast<std::size_t>(index)], packet.get());
      }
      av_packet_unref(packet.get());
    }
    // The demuxer may report a failed read as the end of the file.
    if (m_source->error() != 0) throw mediaFailure("read", AVERROR(m_source->error()));
    if (m_format->pb->error < 0 && m_format->pb->error != AVERROR_EOF) {
      throw mediaFailure("read", m_format->pb->error);
    }

    for (Track& track : m_tracks) {
      if (full(track)) continue;
      decode(track, nullptr);  // drains the decoder
      drainResampler(track);
    }

    std::vector<std::vector<float>> channels;
    for (Track& track : m_tracks) {
      for (std::vector<float>& channel : track.channels) channels.push_back(std::move(channel));
    }
    return channels;
  }

 private:
  MediaError mediaFailure(const char* call, int status) const {
    // A failed read reported as something else still names the drive's error.
    if (m_source && m_source->error() != 0)
      return MediaError("read", m_file, AVERROR(m_source->error()));
    return MediaError(call, m_file, status);
  }

  bool full(const Track& track) const {
    return m_wanted && !track.channels.empty() && track.channels.front().size() >= *m_wanted;
  }

  void openDecoder(Track& track) {
    AVStream* stream = m_format->streams[track.streamIndex];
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
    setUpResampler(track, track.decoder->sample_fmt, track.decoder->sample_rate);
  }

  // Packed float at the asked rate. Both layouts are n channels in no named order, so the
  // resampler never remixes: channel k in is channel k out.
  void setUpResampler(Track& track, int format, int rate) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, 0);
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = track.channelCount;
    SwrContext* resampler = nullptr;
    int status = swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLT, m_outputRate, &layout,
                                     static_cast<AVSampleFormat>(format), rate, 0, nullptr);
    track.resampler.reset(resampler);
    if (status < 0 || format == AV_SAMPLE_FMT_NONE || rate <= 0 || m_outputRate <= 0 ||
        swr_init(track.resampler.get()) < 0) {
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
    if (frame->ch_layout.nb_channels != track.channelCount) {
      throw AudioLoadError::cannotRead("read failed");
    }
    if (frame->format != track.inputFormat || frame->sample_rate != track.inputRate) {
      drainResampler(track);
      setUpResampler(track, frame->format, frame->sample_rate);
    }
    resample(track, const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  }

  void drainResampler(Track& track) { resample(track, nullptr, 0); }

  void resample(Track& track, const std::uint8_t** input, int inputSamples) {
    SwrContext* resampler = track.resampler.get();
    while (true) {
      int room = swr_get_out_samples(resampler, inputSamples);
      if (room < 0) throw mediaFailure("swr_get_out_samples", room);
      if (room == 0) return;
      std::size_t floats =
          static_cast<std::size_t>(room) * static_cast<std::size_t>(track.channelCount);
      if (m_scratch.size() < floats) m_scratch.resize(floats);
      auto* output = reinterpret_cast<std::uint8_t*>(m_scratch.data());
      int got = swr_convert(resampler, &output, room, input, inputSamples);
      if (got < 0) throw mediaFailure("swr_convert", got);
      append(track, static_cast<std::size_t>(got));
      // Input is taken whole in one call; only a drain may need more rounds.
      if (input != nullptr || got == 0) return;
    }
  }

  void append(Track& track, std::size_t frames) {
    const auto count = static_cast<std::size_t>(track.channelCount);
    for (std::size_t c = 0; c < count; ++c) {
      std::vector<float>& channel = track.channels[c];
      const float* in = m_scratch.data() + c;
      // Appended one by one: a resize would first zero memory that is then overwritten.
      for (std::size_t i = 0; i < frames; ++i) channel.push_back(in[i * count]);
    }
  }

  const fs::path& m_file;
  int m_outputRate;
  FileCalls& m_calls;
  std::stop_token m_stop;
  // Declared so that they are freed in reverse: the demuxer before its I/O, the I/O before
  // the source, the source before the file.
  UniqueFd m_fd;
  std::unique_ptr<FileSource> m_source;
  IoContext m_io;
  FormatContext m_format;
  std::vector<Track> m_tracks;
  std::vector<int> m_trackOfStream;  // track index per stream, −1 for other streams
  Frame m_frame;
  std::vector<float> m_scratch;  // one interleaved buffer, grown to the largest output
  std::optional<std::size_t> m_wanted;
  std::int64_t m_size = 0;  // of the file, in bytes
};

// The resampler takes whole rates that fit an int; for any other rate a stream has no
// resampler (0).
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

  Reader reader(file, rate.value_or(0), calls, stop);
  double duration = reader.open();
  std::optional<std::size_t> target = targetLength(maxSeconds, duration, sampleRate);

  // With a maximum, reading ends once the maximum's worth of samples is there.
  std::optional<std::size_t> wanted;
  if (maxSeconds && *maxSeconds >= 0) {
    double samples = std::ceil(*maxSeconds * sampleRate);
    if (samples < kLargestTarget) wanted = static_cast<std::size_t>(samples);
  }

  AudioChannels result;
  result.sampleRate = sampleRate;
  result.channels = reader.read(wanted, target);
  if (target) {
    for (std::vector<float>& channel : result.channels) fitToLength(channel, *target);
  }
  return result;
}

}  // namespace AudioLoader
}  // namespace ardentwick
