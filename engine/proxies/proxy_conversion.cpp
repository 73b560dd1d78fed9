#include "engine/proxies/proxy_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/media/ffmpeg_input.h"
#include "engine/media/iso_boxes.h"
#include "engine/media/media_library.h"
#include "engine/platform/error.h"
#include "engine/proxies/proxy_maker.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// The demuxers of the movie formats clips come in (.mov and .mp4, .mxf, .mts). Any other
// demuxer, a playlist among them, is refused after probing and before it reads anything.
constexpr const char* kDemuxers = "mov,mxf,mpegts";
constexpr int kIoBufferSize = 256 * 1024;
// Packets the muxer may hold back to interleave the tracks: at most this much of the movie.
constexpr std::int64_t kMaxInterleaveMicroseconds = 1'000'000;
// Encodes far faster than the default preset at a bit rate proxies never starve.
constexpr const char* kX264Preset = "veryfast";

struct FormatOutputFreer {
  void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct IoFreer {
  void operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResamplerFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

using OutputFormat = std::unique_ptr<AVFormatContext, FormatOutputFreer>;
using Io = std::unique_ptr<AVIOContext, IoFreer>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFreer>;

Frame newFrame() {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) throw std::bad_alloc();
  return Frame(frame);
}

Packet newPacket() {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) throw std::bad_alloc();
  return Packet(packet);
}

// One of the two files, read or written through its descriptor. `error` keeps the errno of
// the first failed call, which is what the user is told.
struct FileIo {
  int fd = -1;
  int error = 0;
  std::int64_t size = -1;  // the clip's size, for the completeness check
  const std::atomic<bool>* stopped = nullptr;

  ~FileIo() {
    if (fd >= 0) ::close(fd);
  }
};

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* file = static_cast<FileIo*>(opaque);
  // A stop abandons the read: the demuxer returns at once instead of finishing its sample.
  if (file->stopped != nullptr && file->stopped->load(std::memory_order_relaxed)) {
    return AVERROR_EXIT;
  }
  while (true) {
    ssize_t got = ::read(file->fd, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno == EINTR) continue;
    if (file->error == 0) file->error = errno;
    return AVERROR(errno);
  }
}

int writePacket(void* opaque, std::uint8_t* buffer, int size) {
  auto* file = static_cast<FileIo*>(opaque);
  int left = size;
  while (left > 0) {
    ssize_t put = ::write(file->fd, buffer, static_cast<size_t>(left));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (file->error == 0) file->error = errno;
      return AVERROR(errno);
    }
    buffer += put;
    left -= static_cast<int>(put);
  }
  return size;
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<FileIo*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(file->fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  off_t position = ::lseek(file->fd, offset, whence & ~AVSEEK_FORCE);
  if (position < 0) return AVERROR(errno);
  return position;
}

// An I/O context over one of the two files, reading or writing.
Io fileIo(FileIo& file, bool write) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) throw std::bad_alloc();
  AVIOContext* io =
      avio_alloc_context(buffer, kIoBufferSize, write ? 1 : 0, &file, write ? nullptr : readPacket,
                         write ? writePacket : nullptr, seekFile);
  if (io == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  return Io(io);
}

int interruptWhenStopped(void* opaque) {
  auto* file = static_cast<FileIo*>(opaque);
  return file->stopped != nullptr && file->stopped->load(std::memory_order_relaxed) ? 1 : 0;
}

// The text a user is told for a failed FFmpeg call: the system's text of the errno the file
// saw first, or of a system error FFmpeg returned; otherwise the given sentence.
std::string describe(int result, const FileIo& file, const char* fallback) {
  if (file.error != 0) return std::strerror(file.error);
  if (result < 0 && result > -4096) return std::strerror(-result);
  return fallback;
}

bool isPcm(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

// 24 bits for PCM of 17 bits or more (float included), 16 for everything else.
int proxyBitDepth(const AVCodecParameters& parameters) {
  if (!isPcm(parameters.codec_id)) return 16;
  int bits = std::max({av_get_bits_per_sample(parameters.codec_id), parameters.bits_per_raw_sample,
                       parameters.bits_per_coded_sample});
  return bits >= 17 ? 24 : 16;
}

// Mono and stereo by count; any other count keeps the clip's layout when it describes exactly
// that many channels, else the channels are numbered in order.
AVChannelLayout proxyLayout(const AVChannelLayout& source, int channels) {
  AVChannelLayout layout{};
  if (channels == 1) {
    layout = AV_CHANNEL_LAYOUT_MONO;
  } else if (channels == 2) {
    layout = AV_CHANNEL_LAYOUT_STEREO;
  } else if (source.order != AV_CHANNEL_ORDER_UNSPEC && source.nb_channels == channels &&
             av_channel_layout_check(&source)) {
    av_channel_layout_copy(&layout, &source);
  } else {
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = channels;
  }
  return layout;
}

// A decoder for the stream; nothing when none can be opened for it. Pictures are decoded on
// every core, in frames and in slices.
Codec openDecoder(const AVStream& stream, bool threads) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return {};
  Codec decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw std::bad_alloc();
  if (avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) return {};
  decoder->pkt_timebase = stream.time_base;
  if (threads) {
    decoder->thread_count = 0;
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};
  return decoder;
}

bool sizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX &&
         av_image_check_size2(static_cast<unsigned>(width), static_cast<unsigned>(height),
                              INT64_MAX, AV_PIX_FMT_NONE, 0, nullptr) == 0;
}

double seconds(std::int64_t value, AVRational timeBase) {
  return static_cast<double>(value) * av_q2d(timeBase);
}

int fixed16(double value) {
  double scaled = std::round(value * 65536.0);
  scaled = std::clamp(scaled, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
  return static_cast<int>(scaled);
}

// A movie box at most this large is labelled again; a proxy's is a few hundred kilobytes.
constexpr std::uint64_t kLargestMovieBox = 64 * 1024 * 1024;

// The 'chan' box of a sample entry saying Mono: version and flags, the Mono layout tag,
// no bitmap, no channel descriptions.
const std::string kMonoChannelBox(
    "\0\0\0\x18"
    "chan"
    "\0\0\0\0"
    "\0\x64\0\x01"
    "\0\0\0\0"
    "\0\0\0\0",
    24);

// The size of the box at `offset` of `bytes`, when it has a 32-bit size and ends by `end`.
std::optional<std::uint64_t> boxAt(const std::string& bytes, size_t offset, size_t end) {
  if (offset > end || end > bytes.size()) return std::nullopt;
  std::optional<IsoBoxes::Header> header = IsoBoxes::header(
      std::as_bytes(std::span(bytes).subspan(offset, end - offset)), end - offset, false);
  if (!header || header->headerLength != 8) return std::nullopt;
  return header->size;
}

void addToSize(std::string& bytes, size_t offset, std::uint32_t added) {
  std::uint32_t size = 0;
  for (size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[offset + i]);
  size += added;
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(size >> (24 - 8 * i));
}

// Offsets of the children of the box at `offset` (its body starting `skip` bytes in) with a
// type, in order.
std::vector<size_t> childrenOf(const std::string& bytes, size_t offset, size_t skip,
                               std::string_view type) {
  std::vector<size_t> found;
  std::optional<std::uint64_t> size = boxAt(bytes, offset, bytes.size());
  if (!size) return found;
  const size_t end = offset + *size;
  size_t at = offset + 8 + skip;
  while (at + 8 <= end) {
    std::optional<std::uint64_t> child = boxAt(bytes, at, end);
    if (!child) break;
    if (bytes.compare(at + 4, 4, type) == 0) found.push_back(at);
    at += *child;
  }
  return found;
}

// The movie box with a Mono 'chan' box added to the sample entry of every sound track that
// `mono` names (by its place among the sound tracks) and whose entry has none; nothing when
// nothing changed or the box is not laid out as the writer lays it out.
std::optional<std::string> withMonoLabels(std::string moov, const std::vector<bool>& mono) {
  struct Insertion {
    std::vector<size_t> boxes;  // the boxes that grow, outermost first
    size_t at;                  // where the 'chan' box goes
  };
  std::vector<Insertion> insertions;
  size_t sound = 0;
  for (size_t trak : childrenOf(moov, 0, 0, "trak")) {
    std::vector<size_t> media = childrenOf(moov, trak, 0, "mdia");
    if (media.empty()) continue;
    std::vector<size_t> handler = childrenOf(moov, media[0], 0, "hdlr");
    if (handler.empty() || moov.compare(handler[0] + 16, 4, "soun") != 0) continue;
    const bool wanted = sound < mono.size() && mono[sound];
    ++sound;
    if (!wanted) continue;
    std::vector<size_t> information = childrenOf(moov, media[0], 0, "minf");
    if (information.empty()) return std::nullopt;
    std::vector<size_t> table = childrenOf(moov, information[0], 0, "stbl");
    if (table.empty()) return std::nullopt;
    std::vector<size_t> descriptions = childrenOf(moov, table[0], 0, "stsd");
    if (descriptions.empty()) return std::nullopt;
    const size_t entry = descriptions[0] + 16;  // after version, flags and the entry count
    std::optional<std::uint64_t> entrySize = boxAt(moov, entry, moov.size());
    if (!entrySize || moov.find("chan", entry) < entry + *entrySize) continue;
    insertions.push_back({{0, trak, media[0], information[0], table[0], descriptions[0], entry},
                          entry + static_cast<size_t>(*entrySize)});
  }
  if (insertions.empty()) return std::nullopt;
  // From the last, so the offsets of the earlier ones stay true.
  for (auto insertion = insertions.rbegin(); insertion != insertions.rend(); ++insertion) {
    moov.insert(insertion->at, kMonoChannelBox);
    for (size_t box : insertion->boxes) {
      addToSize(moov, box, static_cast<std::uint32_t>(kMonoChannelBox.size()));
    }
  }
  return moov;
}

}  // namespace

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

  fs::path source;
  std::string name;
  ProxyScale scale;
  ProxyCodec codec;

  FileIo input;
  Io inputIo;
  FfmpegInput::Demuxer demuxer;
  AVStream* videoStream = nullptr;
  std::vector<AVStream*> audioStreams;
  std::optional<std::string> timecode;
  double start = 0;
  double total = 0;

  FileIo output;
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
  ProxyError readFailure(int result) const {
    return ProxyError::failed(describe(result, input, "Couldn't read the clip"));
  }
  ProxyError writeFailure(int result) const {
    return ProxyError::failed(describe(result, output, "Couldn't write the proxy"));
  }
  bool isStopped() const { return stopped != nullptr && stopped->load(std::memory_order_relaxed); }

  void open();
  void inspect();
  void createOutput(const fs::path& partFile);
  void addVideo();
  void addAudio(AVStream* stream);
  void checkComplete() const;
  void checkDecoded() const;
  void labelMonoTracks();

  void decode(AVCodecContext* decoder, const AVPacket* packet, bool& sawFrame,
              const std::function<void(AVFrame*)>& handle);
  void convertVideo(AVFrame* frame, const std::function<void(double)>& send);
  void convertAudio(AudioTrack& track, AVFrame* frame);
  void encode(AVCodecContext* encoder, AVStream* out, const AVFrame* frame);
};

void ProxyConversion::Impl::open() {
  MediaLibrary::prepare();
  // A FIFO or device named like a clip must never block; a link at the clip's name is not
  // followed.
  int fd;
  do {
    fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) throw cantRead();
    throw ProxyError::failed(std::strerror(errno));
  }
  input.fd = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw ProxyError::failed(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw cantRead();
  input.size = info.st_size;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw ProxyError::failed(std::strerror(errno));
  }

  inputIo = fileIo(input, false);

  int result = 0;
  demuxer = FfmpegInput::openDemuxer(
      inputIo.get(), source.string(),
      {.formatWhitelist = kDemuxers, .interrupt = interruptWhenStopped, .interruptOpaque = &input},
      result);
  if (!demuxer) {  // the descriptor and its reader stay ours
    if (input.error != 0) throw readFailure(result);
    throw cantRead();
  }
  AVFormatContext* context = demuxer.get();
  // The stream parameters some containers (transport streams) only give by reading a little.
  result = avformat_find_stream_info(context, nullptr);
  if (result < 0) {
    if (input.error != 0) throw readFailure(result);
    throw cantRead();
  }
}

void ProxyConversion::Impl::inspect() {
  AVFormatContext* context = demuxer.get();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    stream->discard = AVDISCARD_ALL;
    switch (stream->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // A cover picture or thumbnail is a still, not the clip's picture.
        if (videoStream == nullptr && !(stream->disposition & (AV_DISPOSITION_ATTACHED_PIC |
                                                               AV_DISPOSITION_TIMED_THUMBNAILS))) {
          videoStream = stream;
        }
        break;
      case AVMEDIA_TYPE_AUDIO:
        audioStreams.push_back(stream);
        break;
      case AVMEDIA_TYPE_DATA:
        if (!timecode && stream->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd')) {
          if (const AVDictionaryEntry* entry =
                  av_dict_get(stream->metadata, "timecode", nullptr, 0)) {
            timecode = entry->value;
          }
        }
        break;
      default:
        break;
    }
  }
  if (videoStream == nullptr) throw ProxyError::noVideo(source);
  // Containers without a timecode track name the start on the video track or the file.
  for (AVDictionary* metadata : {videoStream->metadata, context->metadata}) {
    if (timecode) break;
    if (const AVDictionaryEntry* entry = av_dict_get(metadata, "timecode", nullptr, 0)) {
      timecode = entry->value;
    }
  }

  if (videoStream->start_time != AV_NOPTS_VALUE) {
    start = seconds(videoStream->start_time, videoStream->time_base);
    video.startOffset = videoStream->start_time;
  }
  if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
    total = static_cast<double>(context->duration) / AV_TIME_BASE;
  }
}

void ProxyConversion::Impl::createOutput(const fs::path& partFile) {
  const AVOutputFormat* movie = av_guess_format("mov", nullptr, nullptr);
  AVFormatContext* context = nullptr;
  int result = avformat_alloc_output_context2(&context, movie, nullptr, nullptr);
  if (result < 0 || context == nullptr) throw ProxyError::couldntStartWriting();
  muxer.reset(context);

  int fd;
  do {
    // Read and written: the movie box is labelled again once the writer is done.
    fd = ::open(partFile.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw PosixError("open", partFile, errno);
  output.fd = fd;

  outputIo = fileIo(output, true);
  context->pb = outputIo.get();
  context->max_interleave_delta = kMaxInterleaveMicroseconds;
}

void ProxyConversion::Impl::addVideo() {
  AVCodecParameters* parameters = videoStream->codecpar;
  if (!sizeAllowed(parameters->width, parameters->height)) throw cantConvertVideo();
  std::optional<ProxyMaker::Size> size = ProxyMaker::outputSize(
      {static_cast<double>(parameters->width), static_cast<double>(parameters->height)}, scale,
      codec);
  if (!size || !sizeAllowed(static_cast<std::int64_t>(size->width),
                            static_cast<std::int64_t>(size->height))) {
    throw cantConvertVideo();
  }
  video.in = videoStream;
  video.width = static_cast<int>(size->width);
  video.height = static_cast<int>(size->height);

  video.decoder = openDecoder(*videoStream, true);
  if (!video.decoder) throw cantConvertVideo();

  // A clip that names no frame rate is taken as 30 frames a second, for the encoder's rate
  // control and key frames and for the timecode track.
  double fps = av_q2d(videoStream->avg_frame_rate);
  if (!(fps > 0) || !std::isfinite(fps)) fps = 30.0;
  AVRational rate = videoStream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = videoStream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};

  const AVCodec* encoderCodec = codec == ProxyCodec::proRes
                                    ? avcodec_find_encoder_by_name("prores_ks")
                                    : avcodec_find_encoder_by_name("libx264");
  if (encoderCodec == nullptr) throw cantConvertVideo();
  video.encoder.reset(avcodec_alloc_context3(encoderCodec));
  if (!video.encoder) throw std::bad_alloc();
  AVCodecContext* encoder = video.encoder.get();
  encoder->width = video.width;
  encoder->height = video.height;
  encoder->time_base = videoStream->time_base;
  encoder->framerate = rate;
  encoder->sample_aspect_ratio = av_guess_sample_aspect_ratio(demuxer.get(), videoStream, nullptr);
  encoder->color_range = AVCOL_RANGE_MPEG;
  encoder->color_primaries = parameters->color_primaries;
  encoder->color_trc = parameters->color_trc;
  encoder->colorspace = parameters->color_space;
  // Every core, in frames and in slices: prores_ks spends most of the conversion searching
  // each slice's quantiser.
  encoder->thread_count = 0;
  encoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  switch (codec) {
    case ProxyCodec::proRes:
      video.format = AV_PIX_FMT_YUV422P10LE;
      av_opt_set(encoder->priv_data, "profile", "proxy", 0);
      break;
    case ProxyCodec::h264: {
      video.format = AV_PIX_FMT_YUV420P;
      double bits =
          static_cast<double>(static_cast<std::int64_t>(video.width) * video.height) * fps * 0.2;
      encoder->bit_rate = std::max<std::int64_t>(1'000'000, static_cast<std::int64_t>(bits));
      encoder->gop_size = std::max(1, static_cast<int>(std::round(fps)));
      encoder->max_b_frames = 0;
      av_opt_set(encoder->priv_data, "preset", kX264Preset, 0);
      av_opt_set(encoder->priv_data, "profile", "high", 0);
      break;
    }
  }
  encoder->pix_fmt = video.format;
  if (avcodec_open2(encoder, encoderCodec, nullptr) < 0) throw cantConvertVideo();

  video.out = avformat_new_stream(muxer.get(), nullptr);
  if (video.out == nullptr) throw cantConvertVideo();
  if (avcodec_parameters_from_context(video.out->codecpar, encoder) < 0) throw cantConvertVideo();
  if (codec == ProxyCodec::proRes) video.out->codecpar->codec_tag = MKTAG('a', 'p', 'c', 'o');
  video.out->time_base = encoder->time_base;
  video.out->avg_frame_rate = rate;
  video.out->sample_aspect_ratio = encoder->sample_aspect_ratio;
  if (timecode) av_dict_set(&video.out->metadata, "timecode", timecode->c_str(), 0);

  // The picture keeps its rotation: the clip's rotation and scale, moved so that the turned
  // picture lies at positive coordinates.
  size_t matrixSize = 0;
  const std::uint8_t* matrixData =
      av_stream_get_side_data(videoStream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
  if (matrixData != nullptr && matrixSize >= 9 * sizeof(std::int32_t)) {
    std::int32_t in[9];
    std::memcpy(in, matrixData, sizeof in);
    double a = in[0] / 65536.0, b = in[1] / 65536.0, c = in[3] / 65536.0, d = in[4] / 65536.0;
    double minX = 0, minY = 0;
    for (auto [x, y] :
         {std::pair{0.0, 0.0}, std::pair{static_cast<double>(video.width), 0.0},
          std::pair{0.0, static_cast<double>(video.height)},
          std::pair{static_cast<double>(video.width), static_cast<double>(video.height)}}) {
      minX = std::min(minX, a * x + c * y);
      minY = std::min(minY, b * x + d * y);
    }
    auto* out = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(video.out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (out == nullptr) throw std::bad_alloc();
    std::int32_t matrix[9] = {in[0],          in[1],          0,      in[3], in[4], 0,
                              fixed16(-minX), fixed16(-minY), 1 << 30};
    std::memcpy(out, matrix, sizeof matrix);
  }
  video.frameTicks = av_rescale_q(1, av_inv_q(rate), videoStream->time_base);
  video.in->discard = AVDISCARD_DEFAULT;
  trackOfStream[static_cast<size_t>(videoStream->index)] = 0;
}

void ProxyConversion::Impl::addAudio(AVStream* stream) {
  AVCodecParameters* parameters = stream->codecpar;
  // A track that does not say what it holds is left out.
  if (parameters->codec_id == AV_CODEC_ID_NONE) return;
  int channels = parameters->ch_layout.nb_channels;
  if (channels <= 0 || parameters->sample_rate <= 0) throw cantConvertAudio();

  AudioTrack& track = audio.emplace_back();
  track.in = stream;
  track.decoder = openDecoder(*stream, false);
  if (!track.decoder) throw cantConvertAudio();

  int depth = proxyBitDepth(*parameters);
  const AVCodec* encoderCodec =
      avcodec_find_encoder(depth == 24 ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S16LE);
  if (encoderCodec == nullptr) throw cantConvertAudio();
  track.encoder.reset(avcodec_alloc_context3(encoderCodec));
  if (!track.encoder) throw std::bad_alloc();
  AVCodecContext* encoder = track.encoder.get();
  encoder->sample_fmt = depth == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
  encoder->sample_rate = parameters->sample_rate;
  encoder->time_base = AVRational{1, parameters->sample_rate};
  AVChannelLayout layout = proxyLayout(parameters->ch_layout, channels);
  int copied = av_channel_layout_copy(&encoder->ch_layout, &layout);
  av_channel_layout_uninit(&layout);
  if (copied < 0) throw std::bad_alloc();
  if (avcodec_open2(encoder, encoderCodec, nullptr) < 0) throw cantConvertAudio();

  track.out = avformat_new_stream(muxer.get(), nullptr);
  if (track.out == nullptr) throw cantConvertAudio();
  if (avcodec_parameters_from_context(track.out->codecpar, encoder) < 0) throw cantConvertAudio();
  track.out->time_base = encoder->time_base;
  track.startOffset = av_rescale_q(video.startOffset, videoStream->time_base, stream->time_base);
  stream->discard = AVDISCARD_DEFAULT;
  trackOfStream[static_cast<size_t>(stream->index)] = static_cast<int>(audio.size());
}

// A clip cut short ends early without a read error: its index names samples past its end, or,
// where the index went with the cut (an MXF file's footer), its pictures end more than a frame
// before the length its header states.
void ProxyConversion::Impl::checkComplete() const {
  const AVRational timeBase = videoStream->time_base;
  std::optional<double> declared;
  if (videoStream->duration != AV_NOPTS_VALUE && videoStream->duration > 0) {
    declared = seconds(videoStream->duration, timeBase);
  } else if (demuxer->duration != AV_NOPTS_VALUE && demuxer->duration > 0 &&
             demuxer->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    declared = static_cast<double>(demuxer->duration) / AV_TIME_BASE;
  }
  if (declared) {
    AVRational rate = videoStream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = videoStream->r_frame_rate;
    const double frame = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
    const double read = video.readEnd ? seconds(*video.readEnd - video.startOffset, timeBase) : 0.0;
    // A hair over a frame: time bases do not always hold a frame's length exactly.
    if (*declared - read > frame * 1.01) throw ProxyError::couldntReadClip();
  }

  for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
    if (trackOfStream[i] < 0) continue;
    AVStream* stream = demuxer->streams[i];
    int entries = avformat_index_get_entries_count(stream);
    for (int entry = 0; entry < entries; ++entry) {
      const AVIndexEntry* index = avformat_index_get_entry(stream, entry);
      if (index != nullptr && index->pos + index->size > input.size) {
        throw ProxyError::couldntReadClip();
      }
    }
  }
}

// Packets read are no proof the clip is readable: media data a damaged card left as zeros
// reads whole and decodes to nothing, and the decoders pass over undecodable packets until their
// first picture or sound. The proxy holds the clip only when its pictures were decoded and
// written, and every sound track that had samples decoded some.
void ProxyConversion::Impl::checkDecoded() const {
  if (!video.sawFrame || video.packetsWritten == 0) throw ProxyError::couldntReadClip();
  for (const AudioTrack& track : audio) {
    if (track.sawPacket && !track.sawFrame) throw ProxyError::couldntReadClip();
  }
}

// FFmpeg's movie writer leaves out the layout of every mono track of a movie with several (it
// takes them for the channels of one sound); each gets its Mono label back here, in the movie
// box the writer puts last in the file.
void ProxyConversion::Impl::labelMonoTracks() {
  std::vector<bool> mono;
  for (const AudioTrack& track : audio) mono.push_back(track.encoder->ch_layout.nb_channels == 1);
  if (std::count(mono.begin(), mono.end(), true) < 2) return;
  struct stat info {};
  if (::fstat(output.fd, &info) != 0) throw ProxyError::failed(std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto readAt = [&](std::uint64_t offset, size_t count) {
    std::string bytes(count, '\0');
    size_t done = 0;
    while (done < count) {
      ssize_t got =
          ::pread(output.fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw ProxyError::failed(std::strerror(errno));
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
  };
  // The last top-level box.
  std::uint64_t offset = 0;
  std::uint64_t last = 0;
  std::optional<IsoBoxes::Header> header;
  while (offset + 8 <= size) {
    const std::string head = readAt(offset, 16);
    header = IsoBoxes::header(std::as_bytes(std::span(head)), size - offset, false);
    if (!header) return;
    last = offset;
    offset += header->size;
  }
  if (!header || header->type != "moov" || header->headerLength != 8 ||
      header->size > kLargestMovieBox) {
    return;
  }
  std::optional<std::string> labelled =
      withMonoLabels(readAt(last, static_cast<size_t>(header->size)), mono);
  if (!labelled) return;
  size_t done = 0;
  while (done < labelled->size()) {
    ssize_t put = ::pwrite(output.fd, labelled->data() + done, labelled->size() - done,
                           static_cast<off_t>(last + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw ProxyError::failed(std::strerror(errno));
    done += static_cast<size_t>(put);
  }
}

void ProxyConversion::Impl::decode(AVCodecContext* decoder, const AVPacket* packet, bool& sawFrame,
                                   const std::function<void(AVFrame*)>& handle) {
  int result = avcodec_send_packet(decoder, packet);
  // A stream cut from a longer recording may begin with pictures that refer to earlier ones;
  // they cannot be shown and are no failure. Any later decoding error is.
  if (result < 0 && result != AVERROR_EOF && result != AVERROR(EAGAIN)) {
    if (result == AVERROR_INVALIDDATA && !sawFrame) return;
    throw readFailure(result);
  }
  while (true) {
    result = avcodec_receive_frame(decoder, decoded.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) {
      if (result == AVERROR_INVALIDDATA && !sawFrame) continue;
      throw readFailure(result);
    }
    sawFrame = true;
    handle(decoded.get());
    av_frame_unref(decoded.get());
    if (isStopped()) return;
  }
}

void ProxyConversion::Impl::convertVideo(AVFrame* frame, const std::function<void(double)>& send) {
  if (!sizeAllowed(frame->width, frame->height)) throw ProxyError::couldntReadClip();
  int range = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  if (!video.scaler || frame->width != video.scalerWidth || frame->height != video.scalerHeight ||
      frame->format != video.scalerFormat || range != video.scalerRange) {
    SwsContext* scaler = sws_alloc_context();
    if (scaler == nullptr) throw std::bad_alloc();
    video.scaler.reset(scaler);
    av_opt_set_int(scaler, "srcw", frame->width, 0);
    av_opt_set_int(scaler, "srch", frame->height, 0);
    av_opt_set_int(scaler, "src_format", frame->format, 0);
    av_opt_set_int(scaler, "dstw", video.width, 0);
    av_opt_set_int(scaler, "dsth", video.height, 0);
    av_opt_set_int(scaler, "dst_format", video.format, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(scaler, "src_range", range, 0);
    av_opt_set_int(scaler, "dst_range", 0, 0);
    av_opt_set_int(scaler, "threads", std::max(1u, std::thread::hardware_concurrency()), 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) throw ProxyError::couldntReadClip();
    video.scalerWidth = frame->width;
    video.scalerHeight = frame->height;
    video.scalerFormat = frame->format;
    video.scalerRange = range;
  }

  AVFrame* scaled = video.scaled.get();
  if (scaled->buf[0] == nullptr) {
    scaled->width = video.width;
    scaled->height = video.height;
    scaled->format = video.format;
    if (av_frame_get_buffer(scaled, 0) < 0) throw std::bad_alloc();
  }
  // The encoder may still hold the last picture; then this one gets a buffer of its own.
  if (av_frame_make_writable(scaled) < 0) throw std::bad_alloc();
  if (sws_scale_frame(video.scaler.get(), scaled, frame) < 0) throw ProxyError::couldntReadClip();

  std::int64_t time = frame->best_effort_timestamp;
  std::int64_t pts = time == AV_NOPTS_VALUE ? video.lastPts + 1 : time - video.startOffset;
  if (video.lastPts != std::numeric_limits<std::int64_t>::min() && pts <= video.lastPts) {
    pts = video.lastPts + 1;
  }
  video.lastPts = pts;
  scaled->pts = pts;
  scaled->color_range = AVCOL_RANGE_MPEG;
  scaled->color_primaries = frame->color_primaries;
  scaled->color_trc = frame->color_trc;
  scaled->colorspace = frame->colorspace;
  scaled->sample_aspect_ratio = video.encoder->sample_aspect_ratio;
  encode(video.encoder.get(), video.out, scaled);

  if (total > 0 && time != AV_NOPTS_VALUE) {
    send((seconds(time, video.in->time_base) - start) / total);
  }
}

void ProxyConversion::Impl::convertAudio(AudioTrack& track, AVFrame* frame) {
  AVCodecContext* encoder = track.encoder.get();
  if (frame != nullptr &&
      (!track.resampler || frame->format != track.resamplerFormat ||
       frame->sample_rate != track.resamplerRate ||
       av_channel_layout_compare(&frame->ch_layout, &track.resamplerLayout) != 0)) {
    if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
      throw ProxyError::couldntReadClip();
    }
    // The same number of channels in the same order: only the sample format changes, the
    // layout is the proxy's label for them.
    AVChannelLayout* from = frame->ch_layout.nb_channels == encoder->ch_layout.nb_channels
                                ? &encoder->ch_layout
                                : &frame->ch_layout;
    SwrContext* resampler = nullptr;
    if (swr_alloc_set_opts2(&resampler, &encoder->ch_layout, encoder->sample_fmt,
                            encoder->sample_rate, from, static_cast<AVSampleFormat>(frame->format),
                            frame->sample_rate, 0, nullptr) < 0) {
      throw ProxyError::couldntReadClip();
    }
    track.resampler.reset(resampler);
    if (swr_init(resampler) < 0) throw ProxyError::couldntReadClip();
    track.resamplerFormat = frame->format;
    track.resamplerRate = frame->sample_rate;
    av_channel_layout_uninit(&track.resamplerLayout);
    if (av_channel_layout_copy(&track.resamplerLayout, &frame->ch_layout) < 0) {
      throw std::bad_alloc();
    }
  }
  if (!track.resampler) return;

  int inputSamples = frame != nullptr ? frame->nb_samples : 0;
  int room = swr_get_out_samples(track.resampler.get(), inputSamples);
  if (room < 0) throw ProxyError::couldntReadClip();
  if (room == 0) return;
  AVFrame* converted = track.converted.get();
  av_frame_unref(converted);
  converted->format = encoder->sample_fmt;
  converted->sample_rate = encoder->sample_rate;
  converted->nb_samples = room;
  if (av_channel_layout_copy(&converted->ch_layout, &encoder->ch_layout) < 0 ||
      av_frame_get_buffer(converted, 0) < 0) {
    throw std::bad_alloc();
  }
  int got = swr_convert(
      track.resampler.get(), converted->data, room,
      frame != nullptr ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
      inputSamples);
  if (got < 0) throw ProxyError::couldntReadClip();
  if (got == 0) return;
  converted->nb_samples = got;

  if (!track.nextPts) {
    std::int64_t time = frame != nullptr ? frame->best_effort_timestamp : AV_NOPTS_VALUE;
    track.nextPts = time == AV_NOPTS_VALUE ? 0
                                           : av_rescale_q(time - track.startOffset,
                                                          track.in->time_base, encoder->time_base);
  }
  converted->pts = *track.nextPts;
  *track.nextPts += got;
  encode(encoder, track.out, converted);
}

void ProxyConversion::Impl::encode(AVCodecContext* encoder, AVStream* out, const AVFrame* frame) {
  int result = avcodec_send_frame(encoder, frame);
  if (result < 0 && result != AVERROR_EOF) throw writeFailure(result);
  while (true) {
    result = avcodec_receive_packet(encoder, encoded.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) throw writeFailure(result);
    encoded->stream_index = out->index;
    av_packet_rescale_ts(encoded.get(), encoder->time_base, out->time_base);
    result = av_interleaved_write_frame(muxer.get(), encoded.get());
    if (result < 0) throw writeFailure(result);
    if (out == video.out) ++video.packetsWritten;
  }
}

ProxyConversion::ProxyConversion(const fs::path& source, ProxyScale scale, ProxyCodec codec)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->source = source;
  m_impl->scale = scale;
  m_impl->codec = codec;
  m_impl->open();
  m_impl->inspect();
}

ProxyConversion::~ProxyConversion() = default;

void ProxyConversion::start(const fs::path& partFile) {
  Impl& impl = *m_impl;
  impl.createOutput(partFile);
  impl.trackOfStream.assign(impl.demuxer->nb_streams, -1);
  impl.addVideo();
  for (AVStream* stream : impl.audioStreams) impl.addAudio(stream);
  int result = avformat_write_header(impl.muxer.get(), nullptr);
  if (result < 0) {
    throw ProxyError::failed(describe(result, impl.output, "Couldn't start writing the proxy"));
  }
}

void ProxyConversion::pump(const std::atomic<bool>& stopped,
                           const std::function<void(double)>& send) {
  Impl& impl = *m_impl;
  impl.stopped = &stopped;
  impl.input.stopped = &stopped;
  AVPacket* packet = impl.packet.get();
  auto toVideo = [&](AVFrame* frame) { impl.convertVideo(frame, send); };

  while (!impl.isStopped()) {
    int result = av_read_frame(impl.demuxer.get(), packet);
    if (impl.isStopped()) return;
    if (result == AVERROR_EOF) {
      if (impl.input.error != 0 || impl.demuxer->pb->error < 0) throw impl.readFailure(result);
      break;
    }
    if (result < 0) throw impl.readFailure(result);
    int track = impl.trackOfStream[static_cast<size_t>(packet->stream_index)];
    if (track == 0) {
      const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (time != AV_NOPTS_VALUE) {
        // A packet without a duration lasts a frame.
        const std::int64_t end =
            time + (packet->duration > 0 ? packet->duration : impl.video.frameTicks);
        impl.video.readEnd = std::max(impl.video.readEnd.value_or(end), end);
      }
      impl.decode(impl.video.decoder.get(), packet, impl.video.sawFrame, toVideo);
    } else if (track > 0) {
      Impl::AudioTrack& audio = impl.audio[static_cast<size_t>(track - 1)];
      audio.sawPacket = true;
      impl.decode(audio.decoder.get(), packet, audio.sawFrame,
                  [&](AVFrame* frame) { impl.convertAudio(audio, frame); });
    }
    av_packet_unref(packet);
  }
  if (impl.isStopped()) return;
  impl.checkComplete();

  // Every track to its end: what the decoders hold, then what the encoders hold.
  impl.decode(impl.video.decoder.get(), nullptr, impl.video.sawFrame, toVideo);
  for (Impl::AudioTrack& audio : impl.audio) {
    impl.decode(audio.decoder.get(), nullptr, audio.sawFrame,
                [&](AVFrame* frame) { impl.convertAudio(audio, frame); });
    impl.convertAudio(audio, nullptr);
  }
  if (impl.isStopped()) return;
  impl.encode(impl.video.encoder.get(), impl.video.out, nullptr);
  for (Impl::AudioTrack& audio : impl.audio) impl.encode(audio.encoder.get(), audio.out, nullptr);
  impl.checkDecoded();
}

void ProxyConversion::checkWriter() const {
  const Impl& impl = *m_impl;
  if (impl.output.error != 0 || (impl.muxer && impl.muxer->pb && impl.muxer->pb->error < 0)) {
    throw ProxyError::failed(describe(0, impl.output, "Couldn't read the clip"));
  }
}

void ProxyConversion::finish() {
  Impl& impl = *m_impl;
  int result = av_write_trailer(impl.muxer.get());
  if (result >= 0) {
    avio_flush(impl.muxer->pb);
    result = impl.muxer->pb->error;
  }
  if (result < 0 || impl.output.error != 0) {
    throw ProxyError::failed(describe(result, impl.output, "Couldn't finish the proxy"));
  }
  impl.labelMonoTracks();
  // The proxy counts as made once it has its name: it must be whole on the drive first.
  if (::fsync(impl.output.fd) != 0) throw ProxyError::failed(std::strerror(errno));
  int fd = std::exchange(impl.output.fd, -1);
  if (::close(fd) != 0 && errno != EINTR) throw ProxyError::failed(std::strerror(errno));
}

}  // namespace ardentwick
