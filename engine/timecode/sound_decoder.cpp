#include "engine/timecode/sound_decoder.h"

#include <sys/mman.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "engine/media/ffmpeg_input.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/audio_loader.h"

namespace ardentwick::SoundDecoder {

namespace fs = std::filesystem;

namespace {

// Sample rates sound is recorded at; a stream claiming another is no sound this loader reads
// (at 1 Hz, every input sample would become 48,000 output samples).
constexpr int kLowestInputRate = 1000;
constexpr int kHighestInputRate = 768'000;
// The most floats one resampling step writes, whatever a single packet holds.
constexpr std::size_t kStepFloats = 1 << 18;
// The most floats a load reserves for its channels at the start, all channels together (64 MiB):
// ten seconds of 32 channels at 48 kHz.
constexpr std::size_t kReservedFloats = std::size_t{1} << 24;
// A sum chosen by the channels' levels is formed once this much of every stream has been looked
// at (or the look-ahead holds kAheadFloats, all streams together: 21 s of 8 channels at 48 kHz).
constexpr double kAheadSeconds = 20;
constexpr std::size_t kAheadFloats = std::size_t{1} << 23;

bool audioRate(int rate) { return rate >= kLowestInputRate && rate <= kHighestInputRate; }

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

// A resampler from `channels` channels of `inputFormat` at `inputRate` to the same channels of
// `outputFormat` at `outputRate`. Both layouts are n channels in no named order, so it never
// remixes: channel k in is channel k out.
Resampler channelResampler(int channels, AVSampleFormat outputFormat, int outputRate,
                           int inputFormat, int inputRate) {
  AVChannelLayout layout{};
  layout.order = AV_CHANNEL_ORDER_UNSPEC;
  layout.nb_channels = channels;
  SwrContext* context = nullptr;
  const int status =
      swr_alloc_set_opts2(&context, &layout, outputFormat, outputRate, &layout,
                          static_cast<AVSampleFormat>(inputFormat), inputRate, 0, nullptr);
  Resampler resampler(context);
  if (status < 0 || inputRate <= 0 || swr_init(context) < 0) {
    throw AudioLoadError::cannotRead("startReading failed");
  }
  return resampler;
}

// Working room that every use writes before it reads: grown without clearing, and never shrunk.
class Scratch {
 public:
  float* take(std::size_t floats) {
    if (floats > m_size) {
      m_data.reset(new float[floats]);
      m_size = floats;
    }
    return m_data.get();
  }
  float* data() const { return m_data.get(); }

 private:
  std::unique_ptr<float[]> m_data;
  std::size_t m_size = 0;
};

// One audio stream being decoded: its channels, in the stream's own order, at the asked rate;
// or, for a signal, its share of the one signal kept.
struct Track {
  int streamIndex = 0;
  int channelCount = 0;
  CodecContext decoder;
  Resampler resampler;
  // What the resampler was set up for; a decoder may change format or rate mid-stream.
  int inputFormat = AV_SAMPLE_FMT_NONE;
  int inputRate = 0;
  std::vector<std::vector<float>> channels;

  // A signal: the decoder's samples as packed floats at their own rate, then the channels taken
  // (summed, or the one picked) in one signal at the asked rate.
  Resampler converter;
  int converterFormat = AV_SAMPLE_FMT_NONE;
  int converterRate = 0;
  bool used = false;            // a channel of it is asked for
  std::vector<char> taken;      // per channel
  std::vector<char> candidate;  // per channel: not the one left out
  std::vector<double> squares;  // per channel, at the stream's own rate
  std::vector<char> sounding;   // per channel: a sample that is not zero
  std::vector<char> varying;    // per channel: a sample unlike its first
  std::vector<float> firsts;    // per channel: its first sample
  std::uint64_t frames = 0;     // samples per channel, at the stream's own rate
  std::size_t produced = 0;     // samples of the signal it gave
  bool adds = false;            // a channel of it is summed into the signal
  std::uint64_t ahead = 0;      // samples per channel held in the look-ahead
};

// A frame held in the look-ahead, as packed floats at its stream's own rate.
struct AheadFrame {
  std::size_t track = 0;
  std::uint64_t packet = 0;  // the packet it came from, counted over the file
  std::size_t at = 0;        // its first float in the look-ahead
  int samples = 0;
  int rate = 0;
};

class Reader {
 public:
  Reader(const fs::path& file, std::optional<int> outputRate, FileCalls& calls,
         std::stop_token stop)
      : m_file(file), m_outputRate(outputRate), m_calls(calls), m_stop(std::move(stop)) {}

  // Makes this a signal's reader; `room` is what the signal may take, in bytes. With `loudFloor`,
  // the channels summed are those `choose` takes whose level on the first seconds of their
  // stream reaches the floor, or that held only zeros there. Before open().
  void keepSignal(double sampleRate, std::optional<int> leaveOut, Choice choose, std::size_t room,
                  std::optional<float> loudFloor) {
    m_signalMode = true;
    m_signal = AudioSignal(sampleRate);
    m_leaveOut = leaveOut;
    m_choose = std::move(choose);
    m_room = room;
    m_loudFloor = loudFloor;
    m_lookingAhead = loudFloor.has_value();
  }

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
    if (m_signalMode) chooseSignalStreams();
    for (Track& track : m_tracks) {
      if (!m_signalMode || track.used) openDecoder(track);
    }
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
    // A signal of a stated length takes its room once (open() let no longer one through).
    m_stated = expected.has_value();
    if (expected && m_signalMode) {
      // A stated length the file has no bytes for is a claim, not sound.
      if (*expected / kMostSamplesPerByte > fileSize()) {
        throw AudioLoadError::cannotRead(kTooMuchSound);
      }
      m_signal.reserve(*expected);
    }
    if (!m_signalMode) reserveChannels(wanted, expected);
    Packet packet(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!packet || !m_frame) throw MediaError("av_packet_alloc", m_file, AVERROR(ENOMEM));

    AVFormatContext* format = m_probe->formatContext();
    while (true) {
      if (m_stop.stop_requested()) throw Cancelled();
      if (std::all_of(m_tracks.begin(), m_tracks.end(),
                      [&](const Track& t) { return full(t) || !reads(t); })) {
        break;
      }
      int status = av_read_frame(format, packet.get());
      if (status == AVERROR_EOF) break;
      if (status < 0) throw mediaFailure("av_read_frame", status);
      // Streams that appear after the header (transport streams) are not read.
      auto stream = static_cast<std::size_t>(packet->stream_index);
      int index = stream < m_trackOfStream.size() ? m_trackOfStream[stream] : -1;
      if (index >= 0 && reads(m_tracks[static_cast<std::size_t>(index)]) &&
          !full(m_tracks[static_cast<std::size_t>(index)])) {
        ++m_packets;
        decode(m_tracks[static_cast<std::size_t>(index)], packet.get());
      }
      av_packet_unref(packet.get());
    }
    // Some demuxers report a failed read as the end of the file.
    if (format->pb->error < 0) throw MediaError("read", m_file, format->pb->error);
    // A file shorter than the look-ahead has been looked at whole.
    if (m_lookingAhead) decideSum();

    for (Track& track : m_tracks) {
      if (full(track) || !reads(track)) continue;
      decode(track, nullptr);  // drains the decoder
      if (track.resampler) drainResampler(track);
    }

    std::vector<std::vector<float>> channels;
    if (m_signalMode) return channels;
    for (Track& track : m_tracks) {
      for (std::vector<float>& channel : track.channels) channels.push_back(std::move(channel));
    }
    return channels;
  }

  // What the pass gave, once read() returned; `target` is the length streams are brought to.
  SignalPass finishSignal(std::optional<std::size_t> target) {
    SignalPass pass;
    pass.candidates = m_candidateChannels;
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
      const Track& track = m_tracks[t];
      for (int c = 0; c < track.channelCount; ++c) {
        const auto k = static_cast<std::size_t>(c);
        pass.levels.push_back(track.frames > 0 && track.used
                                  ? std::sqrt(track.squares[k] / double(track.frames))
                                  : std::nan(""));
        pass.sounding.push_back(track.used ? track.sounding[k] : 0);
        pass.varying.push_back(track.used ? track.varying[k] : 0);
        pass.summed.push_back(track.used && track.adds ? track.taken[k] : 0);
        pass.channelTrack.push_back(static_cast<int>(t));
      }
      pass.lengths.push_back(target ? AudioLoader::fittedLength(track.produced, *target)
                                    : track.produced);
    }
    pass.signal = std::move(m_signal);
    return pass;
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

  // Room up front spares the copies and fresh pages of growing. The caller's maximum is taken
  // at its word, within a budget for all channels; a duration the file claims may be absurd, so
  // from it alone the channels of a stream are given no more room than the file has bytes.
  void reserveChannels(std::optional<std::size_t> wanted, std::optional<std::size_t> expected) {
    std::size_t channelCount = 0;
    for (const Track& track : m_tracks) {
      if (track.decoder) channelCount += static_cast<std::size_t>(track.channelCount);
    }
    for (Track& track : m_tracks) {
      std::size_t room = 0;
      if (wanted) {
        room = std::min(std::min(*wanted, expected.value_or(*wanted)) + kPaddingLimit,
                        kReservedFloats / std::max<std::size_t>(1, channelCount));
      } else if (expected) {
        room = std::min(*expected + kPaddingLimit,
                        fileSize() / static_cast<std::size_t>(track.channelCount));
      }
      if (room == 0) continue;
      for (std::vector<float>& channel : track.channels) {
        channel.reserve(room);
        adviseHugePages(channel.data(), channel.capacity() * sizeof(float));
      }
    }
  }

  bool full(const Track& track) const {
    if (m_signalMode) return m_wanted && track.produced >= *m_wanted;
    return m_wanted && track.channels.front().size() >= *m_wanted;
  }

  // Whether a stream is decoded at all: for a signal, only those holding a channel asked for.
  bool reads(const Track& track) const { return !m_signalMode || track.used; }

  // Which streams a signal takes channels from; the others are never decoded.
  void chooseSignalStreams() {
    AVFormatContext* format = m_probe->formatContext();
    for (const Track& track : m_tracks) {
      m_candidateChannels.insert(m_candidateChannels.end(),
                                 static_cast<std::size_t>(track.channelCount), 1);
    }
    if (m_leaveOut && *m_leaveOut >= 0 &&
        static_cast<std::size_t>(*m_leaveOut) < m_candidateChannels.size()) {
      m_candidateChannels[static_cast<std::size_t>(*m_leaveOut)] = 0;
    }
    m_takenChannels = m_choose(m_candidateChannels);
    std::size_t first = 0;
    for (Track& track : m_tracks) {
      const auto count = static_cast<std::size_t>(track.channelCount);
      track.taken.assign(count, 0);
      track.candidate.assign(count, 0);
      for (std::size_t c = 0; c < count; ++c) {
        const std::size_t place = first + c;
        if (place < m_takenChannels.size()) track.taken[c] = m_takenChannels[place];
        if (place < m_candidateChannels.size()) track.candidate[c] = m_candidateChannels[place];
      }
      track.used = std::find(track.taken.begin(), track.taken.end(), 1) != track.taken.end();
      track.adds = track.used;
      track.squares.assign(count, 0.0);
      track.sounding.assign(count, 0);
      track.varying.assign(count, 0);
      track.firsts.assign(count, 0.0f);
      if (!track.used) format->streams[track.streamIndex]->discard = AVDISCARD_ALL;
      first += count;
    }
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

  // Float planes at the asked rate, for the format and rate the decoder delivers.
  void setUpResampler(Track& track, int format, int rate) {
    track.resampler =
        channelResampler(track.channelCount, AV_SAMPLE_FMT_FLTP, *m_outputRate, format, rate);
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
    if (m_signalMode) return takeSignal(track, frame);
    if (!track.resampler || frame->format != track.inputFormat ||
        frame->sample_rate != track.inputRate) {
      if (track.resampler) drainResampler(track);
      setUpResampler(track, frame->format, frame->sample_rate);
    }
    const int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format))
                           ? track.channelCount
                           : 1;
    const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) *
                      (planes == 1 ? track.channelCount : 1);
    const int step = static_cast<int>(
        std::max<std::size_t>(1, kStepFloats / static_cast<std::size_t>(track.channelCount)));
    inPieces(frame->extended_data, planes, bytes, frame->nb_samples,
             piece(step, frame->sample_rate),
             [&](const std::uint8_t** input, int samples) { resample(track, input, samples); });
  }

  // The input samples that make about one resampling step of output.
  int piece(int step, int inputRate) const {
    return static_cast<int>(
        std::max<std::int64_t>(1, std::int64_t{step} * inputRate / std::max(1, *m_outputRate)));
  }

  // Hands a frame's samples to `feed` a piece at a time: a resampler given more input than one
  // step turns out keeps the rest, and moves it along at every later step.
  template <typename Feed>
  static void inPieces(std::uint8_t* const* planes, int planeCount, int bytesPerSample, int samples,
                       int piece, Feed feed) {
    std::vector<const std::uint8_t*> at(planes, planes + planeCount);
    for (int done = 0; done < samples;) {
      const int count = std::min(piece, samples - done);
      feed(at.data(), count);
      for (const std::uint8_t*& plane : at) plane += std::ptrdiff_t{count} * bytesPerSample;
      done += count;
    }
  }

  void drainResampler(Track& track) {
    if (m_signalMode) {
      resampleSignal(track, nullptr, 0);
    } else {
      resample(track, nullptr, 0);
    }
  }

  // A frame of a signal's stream: its samples as floats at their own rate, the channels taken
  // summed (or the one picked) into one, that one changed to the asked rate. While the sum waits
  // for the channels' levels, the frame is held as floats until it is formed.
  void takeSignal(Track& track, const AVFrame* frame) {
    const auto index = static_cast<std::size_t>(&track - m_tracks.data());
    // The rest of a packet the look-ahead found its stream had no more use for.
    if (m_skipped && m_skipped->first == index && m_skipped->second == m_packets) return;
    // A frame that would take the signal past what one load may hold is refused before any of
    // its samples is converted, rather than a step later by the grown signal.
    if (pastRoom(track, frame->nb_samples, frame->sample_rate)) {
      throw AudioLoadError::cannotRead(kTooMuchSound);
    }
    const auto count = static_cast<std::size_t>(track.channelCount);
    if (!track.converter || frame->format != track.converterFormat ||
        frame->sample_rate != track.converterRate) {
      setUpConverter(track, frame->format, frame->sample_rate);
    }
    const auto frames = static_cast<std::size_t>(frame->nb_samples);
    const std::size_t at = m_ahead.size();
    if (m_lookingAhead) m_ahead.resize(at + frames * count);
    float* packed = m_lookingAhead ? m_ahead.data() + at : m_scratch.take(frames * count);
    auto* output = reinterpret_cast<std::uint8_t*>(packed);
    const int got =
        swr_convert(track.converter.get(), &output, frame->nb_samples,
                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got < 0) throw mediaFailure("swr_convert", got);
    if (!m_lookingAhead) return sumSignal(track, packed, got, frame->sample_rate);
    m_ahead.resize(at + static_cast<std::size_t>(got) * count);
    m_aheadFrames.push_back({index, m_packets, at, got, frame->sample_rate});
    track.ahead += static_cast<std::uint64_t>(got);
    if (m_ahead.size() >= kAheadFloats ||
        std::all_of(m_tracks.begin(), m_tracks.end(), [&](const Track& t) {
          return !reads(t) ||
                 double(t.ahead) >= kAheadSeconds * double(std::max(1, t.converterRate));
        })) {
      decideSum();
    }
  }

  // Converted samples of a frame: their levels judged, the channels taken summed, the sum
  // changed to the asked rate and added to the signal.
  void sumSignal(Track& track, const float* packed, int got, int rate) {
    const auto count = static_cast<std::size_t>(track.channelCount);
    if (!track.resampler || rate != track.inputRate) {
      if (track.resampler) drainResampler(track);
      setUpSignalResampler(track, rate);
    }
    const auto converted = static_cast<std::size_t>(got);
    float* mono = m_mono.take(converted);
    if (converted > 0 && track.frames == 0) {
      for (std::size_t c = 0; c < count; ++c) track.firsts[c] = packed[c];
    }
    // The channels' sums and tests are held in locals while the frame's samples are gone
    // through (a store to the stream's flags could have touched anything and made every value be
    // read again); each sample's sum adds the channels taken in their order, from zero.
    m_squares.assign(track.squares.begin(), track.squares.end());
    m_sounding.assign(track.sounding.begin(), track.sounding.end());
    m_varying.assign(track.varying.begin(), track.varying.end());
    m_candidate.assign(track.candidate.begin(), track.candidate.end());
    m_taken.assign(track.taken.begin(), track.taken.end());
    double* squares = m_squares.data();
    int* sounding = m_sounding.data();
    int* varying = m_varying.data();
    const int* candidate = m_candidate.data();
    const int* taken = m_taken.data();
    const float* firsts = track.firsts.data();
    for (std::size_t i = 0; i < converted; ++i) {
      const float* sample = packed + i * count;
      float sum = 0.0f;
      for (std::size_t c = 0; c < count; ++c) {
        const float value = sample[c];
        if (candidate[c]) {
          squares[c] += double(value) * double(value);
          sounding[c] |= value != 0.0f ? 1 : 0;
          varying[c] |= value != firsts[c] ? 1 : 0;
        }
        if (taken[c]) sum += value;
      }
      mono[i] = sum;
    }
    for (std::size_t c = 0; c < count; ++c) {
      track.squares[c] = squares[c];
      track.sounding[c] = static_cast<char>(sounding[c]);
      track.varying[c] = static_cast<char>(varying[c]);
    }
    track.frames += converted;
    auto* monoBytes = reinterpret_cast<std::uint8_t*>(mono);
    inPieces(
        &monoBytes, 1, sizeof(float), static_cast<int>(converted),
        piece(static_cast<int>(kStepFloats), rate),
        [&](const std::uint8_t** input, int samples) { resampleSignal(track, input, samples); });
  }

  // Chooses the channels summed from what the look-ahead holds: a channel is left out when it
  // sounded there below the level floor. Then forms the sum of what was held, packet by packet
  // as a reading that knew the channels from the start would have (a stream that has all it
  // takes skips the rest of its packets), and lets the look-ahead go.
  void decideSum() {
    m_lookingAhead = false;
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
      Track& track = m_tracks[t];
      if (!track.used) continue;
      const auto count = static_cast<std::size_t>(track.channelCount);
      std::vector<double> squares(count, 0.0);
      std::vector<char> sounding(count, 0);
      for (const AheadFrame& held : m_aheadFrames) {
        if (held.track != t) continue;
        const float* packed = m_ahead.data() + held.at;
        for (std::size_t i = 0; i < static_cast<std::size_t>(held.samples); ++i) {
          for (std::size_t c = 0; c < count; ++c) {
            const float value = packed[i * count + c];
            squares[c] += double(value) * double(value);
            if (value != 0.0f) sounding[c] = 1;
          }
        }
      }
      for (std::size_t c = 0; c < count; ++c) {
        const auto level = static_cast<float>(std::sqrt(squares[c] / double(track.ahead)));
        const bool loud = std::isfinite(level) && level >= *m_loudFloor;
        if (sounding[c] && !loud) track.taken[c] = 0;
      }
      track.adds = std::find(track.taken.begin(), track.taken.end(), 1) != track.taken.end();
    }
    std::optional<std::uint64_t> packet;
    bool skipping = false;
    for (const AheadFrame& held : m_aheadFrames) {
      Track& track = m_tracks[held.track];
      if (held.packet != packet) {
        packet = held.packet;
        skipping = full(track);
      }
      m_skipped.reset();
      if (skipping) {
        m_skipped.emplace(held.track, held.packet);
        continue;
      }
      // Held to the room as each frame would have been when it came.
      if (pastRoom(track, held.samples, held.rate)) {
        throw AudioLoadError::cannotRead(kTooMuchSound);
      }
      sumSignal(track, m_ahead.data() + held.at, held.samples, held.rate);
    }
    m_aheadFrames = {};
    m_ahead = {};
  }

  // Whether `samples` more of a stream at `rate` take the signal past its room or, for a file
  // that does not state its length, past what the file's bytes can hold. The resampler's
  // rounding is allowed for, so that only what the grown signal would refuse is refused.
  bool pastRoom(const Track& track, int samples, int rate) const {
    double reached = double(track.frames + static_cast<std::uint64_t>(std::max(samples, 0))) *
                     double(*m_outputRate) / double(rate);
    if (m_wanted) reached = std::min(reached, double(*m_wanted));
    double most = double(m_room / sizeof(std::int16_t));
    if (!m_stated) {
      most = std::min(most, double(kMostSamplesPerByte) * (double(fileSize()) + 1));
    }
    return reached > most + double(kPaddingLimit);
  }

  // Packed floats of the decoder's channels at the decoder's rate: only the format changes.
  void setUpConverter(Track& track, int format, int rate) {
    track.converter = channelResampler(track.channelCount, AV_SAMPLE_FMT_FLT, rate, format, rate);
    track.converterFormat = format;
    track.converterRate = rate;
  }

  void setUpSignalResampler(Track& track, int rate) {
    track.resampler =
        channelResampler(1, AV_SAMPLE_FMT_FLT, *m_outputRate, AV_SAMPLE_FMT_FLT, rate);
    track.inputRate = rate;
  }

  // As resample, for the one signal: it grows by what each stream gives, added where that
  // stream has come to, and may not grow past the room it has.
  void resampleSignal(Track& track, const std::uint8_t** input, int inputSamples) {
    SwrContext* resampler = track.resampler.get();
    const int step = static_cast<int>(kStepFloats);
    while (!full(track)) {
      int room = swr_get_out_samples(resampler, inputSamples);
      if (room < 0) throw mediaFailure("swr_get_out_samples", room);
      if (room == 0) return;
      room = std::min(room, step);
      float* resampled = m_resampled.take(static_cast<std::size_t>(room));
      auto* output = reinterpret_cast<std::uint8_t*>(resampled);
      int got = swr_convert(resampler, &output, room, input, inputSamples);
      if (got < 0) throw mediaFailure("swr_convert", got);
      std::size_t frames = static_cast<std::size_t>(got);
      if (m_wanted) frames = std::min(frames, *m_wanted - track.produced);
      if (track.adds) m_signal.add(track.produced, std::span<const float>(resampled, frames));
      track.produced += frames;
      if (m_signal.bytes() > m_room) throw AudioLoadError::cannotRead(kTooMuchSound);
      if (!m_stated && m_signal.size() / kMostSamplesPerByte > fileSize()) {
        throw AudioLoadError::cannotRead(kTooMuchSound);
      }
      if (got == 0 || (input != nullptr && got < room)) return;
      inputSamples = 0;
    }
  }

  // Converts in steps of at most kStepFloats floats: the resampler keeps the input it has not
  // yet turned out, so one packet of a few bytes can never make more than a step at once, and a
  // stream stops taking output as soon as it has what was asked for. The resampler writes each
  // channel straight to its end (one plane per channel); a channel is never grown past what was
  // asked for, so a channel given its room up front is never moved.
  void resample(Track& track, const std::uint8_t** input, int inputSamples) {
    SwrContext* resampler = track.resampler.get();
    const auto count = static_cast<std::size_t>(track.channelCount);
    const int step = static_cast<int>(std::max<std::size_t>(1, kStepFloats / count));
    m_planes.resize(count);
    while (!full(track)) {
      int room = swr_get_out_samples(resampler, inputSamples);
      if (room < 0) throw mediaFailure("swr_get_out_samples", room);
      if (room == 0) return;
      room = std::min(room, step);
      const std::size_t at = track.channels.front().size();
      if (m_wanted) room = static_cast<int>(std::min<std::size_t>(room, *m_wanted - at));
      for (std::size_t c = 0; c < count; ++c) {
        std::vector<float>& channel = track.channels[c];
        channel.resize(at + static_cast<std::size_t>(room));
        m_planes[c] = reinterpret_cast<std::uint8_t*>(channel.data() + at);
      }
      int got = swr_convert(resampler, m_planes.data(), room, input, inputSamples);
      const std::size_t kept = at + static_cast<std::size_t>(std::max(got, 0));
      for (std::vector<float>& channel : track.channels) channel.resize(kept);
      if (got < 0) throw mediaFailure("swr_convert", got);
      // The rest of a packet's input waits in the resampler: later rounds give none (a drain
      // keeps giving none, which is what ends it).
      if (got == 0 || (input != nullptr && got < room)) return;
      inputSamples = 0;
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
  Scratch m_scratch;                    // a signal's frame as packed floats
  std::vector<std::uint8_t*> m_planes;  // where the resampler writes each channel
  std::optional<std::size_t> m_wanted;

  bool m_signalMode = false;
  AudioSignal m_signal;
  std::optional<int> m_leaveOut;
  Choice m_choose;
  std::vector<char> m_takenChannels;      // by place among all channels
  std::vector<char> m_candidateChannels;  // by place among all channels
  std::size_t m_room = 0;                 // bytes the signal may take
  bool m_stated = false;                  // the file states its length
  Scratch m_mono;                         // a frame's channels summed, at their own rate
  Scratch m_resampled;                    // one step of the signal at the asked rate
  // A stream's levels and tests while a frame is summed (sumSignal).
  std::vector<double> m_squares;
  std::vector<int> m_sounding, m_varying, m_candidate, m_taken;
  std::optional<float> m_loudFloor;       // the sum takes the channels loud enough
  bool m_lookingAhead = false;            // frames wait in the look-ahead for the sum's channels
  std::vector<float> m_ahead;             // the look-ahead's samples
  std::vector<AheadFrame> m_aheadFrames;  // its frames, in the order they were decoded
  std::uint64_t m_packets = 0;            // packets decoded so far
  // The stream and packet whose frames the look-ahead skipped: its later frames are skipped too.
  std::optional<std::pair<std::size_t, std::uint64_t>> m_skipped;
};

// The resampler takes whole rates that fit an int; for any other rate a stream has no
// resampler.
std::optional<int> wholeRate(double sampleRate) {
  if (sampleRate > double(INT_MAX) || sampleRate != std::floor(sampleRate)) return std::nullopt;
  return static_cast<int>(sampleRate);
}

}  // namespace

AudioChannels channels(const fs::path& file, double sampleRate, std::optional<double> maxSeconds,
                       std::optional<std::size_t> wanted, const std::stop_token& stop,
                       FileCalls& calls) {
  Reader reader(file, wholeRate(sampleRate), calls, stop);
  double duration = reader.open();
  std::optional<std::size_t> target = AudioLoader::targetLength(maxSeconds, duration, sampleRate);
  AudioChannels result;
  result.sampleRate = sampleRate;
  result.channels = reader.read(wanted, target);
  if (target) {
    for (std::vector<float>& channel : result.channels) AudioLoader::fitToLength(channel, *target);
  }
  return result;
}

SignalPass signal(const fs::path& file, const SignalRequest& request, Choice choose, bool loudOnly,
                  std::size_t room, const std::stop_token& stop, FileCalls& calls) {
  Reader reader(file, wholeRate(request.sampleRate), calls, stop);
  reader.keepSignal(request.sampleRate, request.leaveOut, std::move(choose), room,
                    loudOnly ? std::optional<float>(request.levelFloor) : std::nullopt);
  const double duration = reader.open();
  std::optional<std::size_t> target =
      AudioLoader::targetLength(std::nullopt, duration, request.sampleRate);
  // What the file states of its length decides before a sample is decoded.
  if (target && *target > room / sizeof(std::int16_t)) {
    throw AudioLoadError::cannotRead(kTooMuchSound);
  }
  reader.read(std::nullopt, target);
  return reader.finishSignal(target);
}

}  // namespace ardentwick::SoundDecoder
