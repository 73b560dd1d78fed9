/*
 * Carries media from a decoder to the muxer one frame at a time: decode passes each frame to a
 * handler, convertVideo and convertAudio bring it to the encoder's format and timing, and encode
 * writes the resulting packets. The decoded frame and the encoded packet are shared by all tracks
 * and reused, so a handler must be done with its frame when it returns. A null packet or frame
 * drains a stage, and stages must be drained in that order, since an encoder takes no more frames
 * once its own drain has begun.
 */
#include "engine/proxies/proxy_conversion_impl.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <thread>

namespace ardentwick {

using proxy_conversion::seconds;
using proxy_conversion::sizeAllowed;

void ProxyConversion::Impl::decode(AVCodecContext* decoder, const AVPacket* packet, bool& sawFrame,
                                   const std::function<void(AVFrame*)>& handle) {
  int result = avcodec_send_packet(decoder, packet);
  // A stream cut from a longer recording may begin with pictures that refer to earlier ones;
  // they cannot be shown and are no failure. Any later decoding error is.
  if (result < 0 && result != AVERROR_EOF && result != AVERROR(EAGAIN)) {
    if (result == AVERROR_INVALIDDATA && !sawFrame) return;
    throw readFailure(result);
  }
  // A packet may yield no frame or several. EAGAIN means the decoder wants more input, EOF that
  // its drain is complete.
  while (true) {
    result = avcodec_receive_frame(decoder, decoded.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) {
      if (result == AVERROR_INVALIDDATA && !sawFrame) continue;
      throw readFailure(result);
    }
    // From here on invalid data ends the conversion instead of being skipped.
    sawFrame = true;
    handle(decoded.get());
    av_frame_unref(decoded.get());
    if (isStopped()) return;
  }
}

void ProxyConversion::Impl::convertVideo(AVFrame* frame,
                                         const std::function<void(const Progress&)>& send) {
  // Checked for every picture, as a stream can change its size midway.
  if (!sizeAllowed(frame->width, frame->height)) throw ProxyError::couldntReadClip();
  int range = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  // The scaler is built for one input size, format and range, so a change in any of them needs a
  // new one; otherwise it is reused.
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
    // The proxy is always limited range, matching the label put on the picture below: 8-bit
    // full-range white, 255, comes out as 235.
    av_opt_set_int(scaler, "dst_range", 0, 0);
    // hardware_concurrency may return 0 when the count is unknown.
    av_opt_set_int(scaler, "threads", std::max(1u, std::thread::hardware_concurrency()), 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) throw ProxyError::couldntReadClip();
    video.scalerWidth = frame->width;
    video.scalerHeight = frame->height;
    video.scalerFormat = frame->format;
    video.scalerRange = range;
  }

  AVFrame* scaled = video.scaled.get();
  // Allocated at the first picture only; the proxy's size and format stay the same even when the
  // clip's change.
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
  // Timestamps must keep rising for the encoder. With a start offset of 1000, times 1000 and 1040
  // give 0 and 40; a picture without a time then gets 41, and a repeated 1040, again 40, is moved
  // to 42.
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
  ++video.picturesConverted;

  Progress progress;
  progress.pictures = video.picturesConverted;
  // Uses the clip's own time, not the adjusted pts: with a start of 2 s and a total of 10 s, a
  // picture at 4.5 s gives 0.25. The result is not clamped, and without a time the fraction stays
  // unset.
  if (total > 0 && time != AV_NOPTS_VALUE) {
    progress.fraction = (seconds(time, video.in->time_base) - start) / total;
  }
  send(progress);
}

// A null frame drains the samples the resampler still holds.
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
    // Remembers the frame's own layout, even where the encoder's was used in its place, because
    // the test above compares it with the next frame's.
    track.resamplerFormat = frame->format;
    track.resamplerRate = frame->sample_rate;
    av_channel_layout_uninit(&track.resamplerLayout);
    if (av_channel_layout_copy(&track.resamplerLayout, &frame->ch_layout) < 0) {
      throw std::bad_alloc();
    }
  }
  // A drain before any frame arrived has nothing to give.
  if (!track.resampler) return;

  int inputSamples = frame != nullptr ? frame->nb_samples : 0;
  // An upper bound that includes samples held back from earlier calls: 1024 samples going from
  // 44.1 to 48 kHz need room for at least 1115.
  int room = swr_get_out_samples(track.resampler.get(), inputSamples);
  if (room < 0) throw ProxyError::couldntReadClip();
  if (room == 0) return;
  AVFrame* converted = track.converted.get();
  // Lets go of the last buffer, which the encoder may still reference, and takes a new one, as the
  // room differs from call to call.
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
  // Cuts the frame to the samples really written; the rest of the buffer is unfilled.
  converted->nb_samples = got;

  // Only the first output takes its time from the clip, relative to the video's start; after that
  // the samples are counted, which relies on an encoder time base of one sample. With both time
  // bases at 1/48000, a time of 52800 and an offset of 48000 give 4800, and 1024 samples later
  // 5824. Sound from before the video's start gets a negative time.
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

// Sends one frame, or null to drain, then writes every packet the encoder has ready; often there
// is none yet, because encoders may hold frames back.
void ProxyConversion::Impl::encode(AVCodecContext* encoder, AVStream* out, const AVFrame* frame) {
  int result = avcodec_send_frame(encoder, frame);
  if (result < 0 && result != AVERROR_EOF) throw writeFailure(result);
  while (true) {
    result = avcodec_receive_packet(encoder, encoded.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
    if (result < 0) throw writeFailure(result);
    encoded->stream_index = out->index;
    // The muxer expects times in the stream's time base, which may differ from the encoder's: pts
    // 3 at 1/25 becomes 1536 at 1/12800.
    av_packet_rescale_ts(encoded.get(), encoder->time_base, out->time_base);
    // Takes over the packet's data and leaves it blank, ready for the next receive.
    result = av_interleaved_write_frame(muxer.get(), encoded.get());
    if (result < 0) throw writeFailure(result);
    if (out == video.out) ++video.packetsWritten;
  }
}

}  // namespace ardentwick
