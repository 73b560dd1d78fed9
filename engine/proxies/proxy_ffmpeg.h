/*
 * Ties each FFmpeg allocation to the library call that releases it, through unique_ptr aliases
 * with stateless deleters, so an exception halfway through a conversion still frees what was
 * built. The makers at the end turn a null allocation into std::bad_alloc, so their callers always
 * hold a real object.
 */
#pragma once

// Owning handles for the FFmpeg objects a proxy conversion holds; the proxy maker's private
// plumbing.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <new>

namespace ardentwick::proxy_ffmpeg {

struct FormatOutputFreer {
  void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct IoFreer {
  void operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    // avio_context_free leaves the buffer alone, and FFmpeg may have replaced the one it was first
    // given, so the context's current buffer goes first, while the context can still be read.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct CodecFreer {
  // FFmpeg nulls the pointer it is handed, here just the local copy.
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

inline Frame newFrame() {
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) throw std::bad_alloc();
  return Frame(frame);
}

inline Packet newPacket() {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) throw std::bad_alloc();
  return Packet(packet);
}

}  // namespace ardentwick::proxy_ffmpeg
