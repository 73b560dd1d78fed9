#include "engine/timecode/asset_probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cmath>
#include <new>
#include <string>
#include <utility>

namespace ardentwick {

// The demuxer is declared after its reader, so it goes first.
struct AssetProbe::Handles {
  explicit Handles(const std::filesystem::path& file, FileCalls& calls) : reader(file, calls) {}
  FfmpegInput::FileReader reader;
  FfmpegInput::Demuxer format;
};

AssetProbe::AssetProbe(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}
AssetProbe::AssetProbe(AssetProbe&&) noexcept = default;
AssetProbe& AssetProbe::operator=(AssetProbe&&) noexcept = default;
AssetProbe::~AssetProbe() = default;

AVFormatContext* AssetProbe::formatContext() const noexcept {
  return m_handles ? m_handles->format.get() : nullptr;
}

std::optional<AssetProbe> AssetProbe::open(const std::filesystem::path& file, FileCalls& calls) {
  try {
    return openOrThrow(file, calls);
  } catch (const Error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // a header asking for more than memory holds: nothing known
  }
}

AssetProbe AssetProbe::openOrThrow(const std::filesystem::path& file, FileCalls& calls) {
  auto handles = std::make_unique<Handles>(file, calls);
  int status = 0;
  handles->format = FfmpegInput::openDemuxer(handles->reader.get(), file.string(), {}, status);
  if (!handles->format) {
    // A read that failed may surface as a format not recognised: the drive's error is the one
    // to report.
    if (handles->reader.get()->error < 0) {
      throw MediaError("read", file, handles->reader.get()->error);
    }
    throw MediaError("avformat_open_input", file, status);
  }
  AVFormatContext* format = handles->format.get();

  auto needsStreamInfo = [format] {
    if (format->duration == AV_NOPTS_VALUE ||
        format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
      return true;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* codec = format->streams[i]->codecpar;
      if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->ch_layout.nb_channels <= 0) {
        return true;
      }
    }
    return false;
  };
  // A failure here leaves what the header told.
  if (needsStreamInfo()) avformat_find_stream_info(format, nullptr);

  AssetProbe probe(std::move(handles));
  if (format->duration != AV_NOPTS_VALUE &&
      format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    double seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    if (std::isfinite(seconds)) probe.m_duration = seconds;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* codec = format->streams[i]->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_AUDIO && codec->ch_layout.nb_channels > 0) {
      probe.m_audioChannelCount += codec->ch_layout.nb_channels;
    }
  }
  return probe;
}

}  // namespace ardentwick
