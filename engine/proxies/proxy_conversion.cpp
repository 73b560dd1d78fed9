#include "engine/proxies/proxy_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "engine/media/media_library.h"
#include "engine/platform/error.h"
#include "engine/proxies/proxy_conversion_impl.h"
#include "engine/proxies/proxy_mono_labels.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace proxy_conversion {

bool sizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX &&
         av_image_check_size2(static_cast<unsigned>(width), static_cast<unsigned>(height),
                              INT64_MAX, AV_PIX_FMT_NONE, 0, nullptr) == 0;
}

}  // namespace proxy_conversion

using proxy_conversion::seconds;

namespace {

// The demuxers of the movie formats clips come in (.mov and .mp4, .mxf, .mts). Any other
// demuxer, a playlist among them, is refused after probing and before it reads anything.
constexpr const char* kDemuxers = "mov,mxf,mpegts";

}  // namespace

void ProxyConversion::Impl::open(int clipFd) {
  MediaLibrary::prepare();
  input.fd = clipFd;
  struct stat info {};
  if (::fstat(clipFd, &info) != 0) throw ProxyError::failed(std::strerror(errno));
  // A FIFO or device named like a clip is never read.
  if (!S_ISREG(info.st_mode)) throw cantRead();
  input.size = info.st_size;
  // The descriptor's offset is shared with every copy of it: a look before this one moved it.
  if (::lseek(clipFd, 0, SEEK_SET) != 0) throw ProxyError::failed(std::strerror(errno));

  inputIo = input.io(false);

  int result = 0;
  demuxer = FfmpegInput::openDemuxer(inputIo.get(), source.string(),
                                     {.formatWhitelist = kDemuxers,
                                      .interrupt = ProxyFile::interruptWhenStopped,
                                      .interruptOpaque = &input},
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

ProxyConversion::ProxyConversion(int clipFd, const fs::path& source, ProxyScale scale,
                                 ProxyCodec codec)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->source = source;
  m_impl->scale = scale;
  m_impl->codec = codec;
  m_impl->open(clipFd);
  m_impl->inspect();
}

ProxyConversion::Shape ProxyConversion::shape() const {
  const Impl& impl = *m_impl;
  Shape shape;
  shape.seconds = impl.total;
  const AVRational rate = impl.videoStream->avg_frame_rate.num > 0
                              ? impl.videoStream->avg_frame_rate
                              : impl.videoStream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) shape.frameRate = av_q2d(rate);
  shape.width = std::max(0, impl.videoStream->codecpar->width);
  shape.height = std::max(0, impl.videoStream->codecpar->height);
  return shape;
}

ProxyConversion::~ProxyConversion() = default;

void ProxyConversion::start(int partFd) {
  Impl& impl = *m_impl;
  impl.createOutput(partFd);
  impl.trackOfStream.assign(impl.demuxer->nb_streams, -1);
  impl.addVideo();
  for (AVStream* stream : impl.audioStreams) impl.addAudio(stream);
  int result = avformat_write_header(impl.muxer.get(), nullptr);
  if (result < 0) {
    throw ProxyError::failed(impl.output.describe(result, "Couldn't start writing the proxy"));
  }
}

void ProxyConversion::pump(const std::atomic<bool>& stopped,
                           const std::function<void(const Progress&)>& send) {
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
    throw ProxyError::failed(impl.output.describe(0, "Couldn't read the clip"));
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
    throw ProxyError::failed(impl.output.describe(result, "Couldn't finish the proxy"));
  }
  std::vector<bool> mono;
  for (const Impl::AudioTrack& track : impl.audio) {
    mono.push_back(track.encoder->ch_layout.nb_channels == 1);
  }
  ProxyMonoLabels::label(impl.output.fd, mono);
  // The proxy counts as made once it has its name: it must be whole on the drive first.
  if (::fsync(impl.output.fd) != 0) throw ProxyError::failed(std::strerror(errno));
  int fd = std::exchange(impl.output.fd, -1);
  if (::close(fd) != 0 && errno != EINTR) throw ProxyError::failed(std::strerror(errno));
}

}  // namespace ardentwick
