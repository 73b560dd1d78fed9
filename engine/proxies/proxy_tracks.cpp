/*
 * Sets up the writing side of a conversion: a MOV muxer over a handed-in file descriptor, one
 * picture track, and a PCM track for each audio stream that names its codec. createOutput has to
 * come first, since the other two methods add their streams to its muxer. The picture is added
 * before the sound, so that the muxer's stream numbers equal the track numbers kept in
 * trackOfStream. Both add methods take the same path: check the input, open a decoder, open an
 * encoder, copy the opened encoder's parameters to a new output stream, then let the demuxer
 * deliver the input stream. Failures leave as exceptions.
 */
#include "engine/proxies/proxy_conversion_impl.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/platform/error.h"

namespace ardentwick {

namespace fs = std::filesystem;
using proxy_conversion::sizeAllowed;

namespace {

// Packets the muxer may hold back to interleave the tracks: at most this much of the movie.
constexpr std::int64_t kMaxInterleaveMicroseconds = 1'000'000;
// Encodes far faster than the default preset at a bit rate proxies never starve.
constexpr const char* kX264Preset = "veryfast";

// Relies on FFmpeg numbering its PCM codecs in one block, with the ADPCM codecs starting right
// after it; the upper bound is therefore exclusive.
bool isPcm(AVCodecID id) { return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT; }

// 24 bits for PCM of 17 bits or more (float included), 16 for everything else.
int proxyBitDepth(const AVCodecParameters& parameters) {
  if (!isPcm(parameters.codec_id)) return 16;
  // Fields a clip leaves unset are 0, so the largest of the three decides: 16-bit PCM without
  // further details gives 16 and stays at 16, 32-bit float gives 32 and becomes 24.
  int bits = std::max({av_get_bits_per_sample(parameters.codec_id), parameters.bits_per_raw_sample,
                       parameters.bits_per_coded_sample});
  return bits >= 17 ? 24 : 16;
}

// Mono and stereo by count; any other count keeps the clip's layout when it describes exactly
// that many channels, else the channels are numbered in order.
AVChannelLayout proxyLayout(const AVChannelLayout& source, int channels) {
  // Starts zeroed because av_channel_layout_copy releases whatever its destination holds before it
  // copies.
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
  // The caller owns the result and has to release it with av_channel_layout_uninit: a copied
  // custom layout holds an allocated channel map.
  return layout;
}

// A decoder for the stream; nothing when none can be opened for it. Pictures are decoded on
// every core, in frames and in slices.
Codec openDecoder(const AVStream& stream, bool threads) {
  // An empty result covers an unknown codec, parameters the decoder refuses and a failed open, so
  // callers can name their own error; running out of memory throws instead.
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return {};
  Codec decoder(avcodec_alloc_context3(codec));
  if (!decoder) throw std::bad_alloc();
  if (avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) return {};
  // The codec parameters carry no time base, so the decoder has to be told in which ticks the
  // packets are stamped.
  decoder->pkt_timebase = stream.time_base;
  if (threads) {
    // Zero lets FFmpeg choose the number of threads; both fields have to be set before
    // avcodec_open2, which starts them.
    decoder->thread_count = 0;
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};
  return decoder;
}

// Converts to 16.16 fixed point, as display matrices use: 1.5 becomes 98304. The clamp comes
// before the cast because casting a double outside the int range is undefined; 40000 would scale
// to 2621440000 and is held at 2147483647.
int fixed16(double value) {
  double scaled = std::round(value * 65536.0);
  scaled = std::clamp(scaled, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
  return static_cast<int>(scaled);
}

}  // namespace

void ProxyConversion::Impl::createOutput(int partFd) {
  // Ours from here on, whatever happens next.
  output.fd = partFd;
  const AVOutputFormat* movie = av_guess_format("mov", nullptr, nullptr);
  AVFormatContext* context = nullptr;
  int result = avformat_alloc_output_context2(&context, movie, nullptr, nullptr);
  if (result < 0 || context == nullptr) throw ProxyError::couldntStartWriting();
  muxer.reset(context);

  // The muxer borrows this through pb without owning it, so outputIo has to stay alive for as long
  // as the muxer writes.
  outputIo = output.io(true);
  context->pb = outputIo.get();
  context->max_interleave_delta = kMaxInterleaveMicroseconds;
}

void ProxyConversion::Impl::addVideo() {
  AVCodecParameters* parameters = videoStream->codecpar;
  if (!sizeAllowed(parameters->width, parameters->height)) throw cantConvertVideo();
  std::optional<ProxyMaker::Size> size = ProxyMaker::outputSize(
      {static_cast<double>(parameters->width), static_cast<double>(parameters->height)}, scale,
      codec);
  // The scaled size has to pass the same test as the clip's own, before it is narrowed to int for
  // the encoder.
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
  // Written as a negation so that NaN is caught too: a rate of 0/0 gives NaN, and a zero
  // denominator under a positive numerator gives infinity.
  if (!(fps > 0) || !std::isfinite(fps)) fps = 30.0;
  AVRational rate = videoStream->avg_frame_rate;
  // The exact fraction tries the stream's r_frame_rate before it settles for 30/1.
  if (rate.num <= 0 || rate.den <= 0) rate = videoStream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};

  // Chosen by name, not by codec id, because the private options set below belong to these
  // particular encoders. An FFmpeg built without the one needed ends in cantConvertVideo.
  const AVCodec* encoderCodec = codec == ProxyCodec::proRes
                                    ? avcodec_find_encoder_by_name("prores_ks")
                                    : avcodec_find_encoder_by_name("libx264");
  if (encoderCodec == nullptr) throw cantConvertVideo();
  video.encoder.reset(avcodec_alloc_context3(encoderCodec));
  if (!video.encoder) throw std::bad_alloc();
  AVCodecContext* encoder = video.encoder.get();
  encoder->width = video.width;
  encoder->height = video.height;
  // Keeping the clip's time base means a picture's timestamp has the same unit before and after
  // encoding.
  encoder->time_base = videoStream->time_base;
  encoder->framerate = rate;
  encoder->sample_aspect_ratio = av_guess_sample_aspect_ratio(demuxer.get(), videoStream, nullptr);
  // The proxy is marked as limited range whatever the clip says, so pictures have to be in that
  // range when they reach the encoder.
  encoder->color_range = AVCOL_RANGE_MPEG;
  encoder->color_primaries = parameters->color_primaries;
  encoder->color_trc = parameters->color_trc;
  encoder->colorspace = parameters->color_space;
  // Every core, in frames and in slices: prores_ks spends most of the conversion searching
  // each slice's quantiser.
  encoder->thread_count = 0;
  encoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // MOV keeps the codec's setup data in its header instead of in the packets. The encoder reads
  // this flag when it is opened, so it has to be set before that.
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  switch (codec) {
    case ProxyCodec::proRes:
      video.format = AV_PIX_FMT_YUV422P10LE;
      av_opt_set(encoder->priv_data, "profile", "proxy", 0);
      break;
    case ProxyCodec::h264: {
      video.format = AV_PIX_FMT_YUV420P;
      // 0.2 bits per pixel and frame: 1280x720 at 25 fps gives 921600 * 25 * 0.2 = 4608000 bits a
      // second. 320x180 would give 288000 and is raised to the floor of 1000000.
      double bits =
          static_cast<double>(static_cast<std::int64_t>(video.width) * video.height) * fps * 0.2;
      encoder->bit_rate = std::max<std::int64_t>(1'000'000, static_cast<std::int64_t>(bits));
      // Key frames lie at most about a second apart: 29.97 rounds to 30. Below 0.5 fps the
      // rounding gives 0, hence the minimum of 1.
      encoder->gop_size = std::max(1, static_cast<int>(std::round(fps)));
      // Without B-frames packets leave the encoder in display order.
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
  // Works only after avcodec_open2, which fills in the setup data that is copied here.
  if (avcodec_parameters_from_context(video.out->codecpar, encoder) < 0) throw cantConvertVideo();
  // The QuickTime code of the Proxy profile chosen above.
  if (codec == ProxyCodec::proRes) video.out->codecpar->codec_tag = MKTAG('a', 'p', 'c', 'o');
  // A wish only: the muxer may pick another time base when it writes the header, so packets have
  // to be rescaled to the value the stream has after that.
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
    // Turns the four corners and finds how far they reach below zero. A quarter turn (a=0, b=1,
    // c=-1, d=0) of 1280x720 gives minX = -720 and minY = 0, so the matrix shifts by 720 and 0 and
    // the picture covers 720x1280 from the origin.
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
    // The clip's own shift, in[6] and in[7], is dropped because it was measured for the unscaled
    // picture. The last entry is 1.0 in 2.30 fixed point, unlike the 16.16 of the others.
    std::int32_t matrix[9] = {in[0],          in[1],          0,      in[3], in[4], 0,
                              fixed16(-minX), fixed16(-minY), 1 << 30};
    std::memcpy(out, matrix, sizeof matrix);
  }
  // The length of one frame in the clip's ticks: 25 fps in a time base of 1/12800 gives 512.
  video.frameTicks = av_rescale_q(1, av_inv_q(rate), videoStream->time_base);
  video.in->discard = AVDISCARD_DEFAULT;
  trackOfStream[static_cast<size_t>(videoStream->index)] = 0;
}

void ProxyConversion::Impl::addAudio(AVStream* stream) {
  AVCodecParameters* parameters = stream->codecpar;
  // A track that does not say what it holds is left out.
  if (parameters->codec_id == AV_CODEC_ID_NONE) return;
  int channels = parameters->ch_layout.nb_channels;
  // Unlike a track without a codec, one that names its codec but lacks channels or a sample rate
  // fails the whole call.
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
  // FFmpeg has no 24-bit sample format: the S24 encoder takes 32-bit samples and keeps their upper
  // 24 bits.
  encoder->sample_fmt = depth == 24 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
  encoder->sample_rate = parameters->sample_rate;
  // One tick per sample, so timestamps on the encoder's side count samples.
  encoder->time_base = AVRational{1, parameters->sample_rate};
  AVChannelLayout layout = proxyLayout(parameters->ch_layout, channels);
  int copied = av_channel_layout_copy(&encoder->ch_layout, &layout);
  // The encoder has its own copy by now; releasing the local one before the check covers the
  // failing path as well.
  av_channel_layout_uninit(&layout);
  if (copied < 0) throw std::bad_alloc();
  if (avcodec_open2(encoder, encoderCodec, nullptr) < 0) throw cantConvertAudio();

  track.out = avformat_new_stream(muxer.get(), nullptr);
  if (track.out == nullptr) throw cantConvertAudio();
  if (avcodec_parameters_from_context(track.out->codecpar, encoder) < 0) throw cantConvertAudio();
  track.out->time_base = encoder->time_base;
  // The picture's offset in this stream's ticks, so that sound and picture are measured from the
  // same moment: 1001 ticks of 1/24000 become 2002 of 1/48000.
  track.startOffset = av_rescale_q(video.startOffset, videoStream->time_base, stream->time_base);
  stream->discard = AVDISCARD_DEFAULT;
  // The size is read after the track was appended, so the first sound track gets 1 and number n
  // stands for audio[n - 1]; 0 is the picture.
  trackOfStream[static_cast<size_t>(stream->index)] = static_cast<int>(audio.size());
}

}  // namespace ardentwick
