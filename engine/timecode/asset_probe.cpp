#include "engine/timecode/asset_probe.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "engine/platform/files.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "engine/platform/reader_file.h"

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

namespace AssetProbeJob {

namespace {

// A probe reads a header, and a few seconds of packets where the header states no length: a
// real clip's takes milliseconds. A long take's sample tables grow with its media, so each GiB
// of the file adds CPU and memory (as for the card's make and model probe): a 12-hour take's
// header is given 4 to 20 s. A file of a few MB is given 1.5 s and a quarter second a MiB.
Helper::Limits probeLimits(std::uint64_t fileBytes) {
  const double gibibytes = static_cast<double>(fileBytes) / double(1 << 30);
  return ReaderFile::sized({.baseSeconds = 1.5,
                            .secondsPerMiB = 0.25,
                            .most = {.cpuSeconds = 3.0 + 4.0 * gibibytes,
                                     .memoryBytes = (std::uint64_t{384} << 20) + (fileBytes >> 9)}},
                           fileBytes);
}

// The reply: empty when no demuxer reads the file; else whether a duration is known, the
// duration's bytes and the channel count's.
constexpr std::size_t kReplyBytes = 1 + sizeof(double) + sizeof(std::int32_t);

}  // namespace

std::string runJob(std::string_view request, std::span<const int> fds) {
  if (!request.empty() || fds.size() != 1) throw Error("an asset probe takes one file");
  // The descriptor's own file, whatever became of its name since the parent opened it.
  std::optional<AssetProbe> asset = AssetProbe::open("/proc/self/fd/" + std::to_string(fds[0]));
  if (!asset) return {};
  std::string reply(kReplyBytes, '\0');
  const double duration = asset->duration().value_or(0);
  const std::int32_t channels = asset->audioChannelCount();
  reply[0] = asset->duration() ? '1' : '0';
  std::memcpy(reply.data() + 1, &duration, sizeof duration);
  std::memcpy(reply.data() + 1 + sizeof duration, &channels, sizeof channels);
  return reply;
}

std::optional<AssetFacts> probe(const std::filesystem::path& file, FileCalls& calls) {
  const ReaderFile::OpenedFile opened = ReaderFile::OpenedFile::open(file, calls);
  if (!opened.regular()) return std::nullopt;
  // A file the seam keeps elsewhere (in memory, for the fuzzers) is probed here, through the
  // seam, as before.
  if (!opened.passable()) {
    std::optional<AssetProbe> asset = AssetProbe::open(file, calls);
    if (!asset) return std::nullopt;
    return AssetFacts{asset->duration(), asset->audioChannelCount()};
  }
  static const Logger log("sync");
  const ReaderFile::Answer result = ReaderFile::call(
      file, opened, {kJobName, {}, probeLimits(opened.bytes()), "the asset probe"}, log);
  if (!result.ok()) return std::nullopt;
  if (result.reply.size() != kReplyBytes) return std::nullopt;
  AssetFacts facts;
  double duration = 0;
  std::int32_t channels = 0;
  std::memcpy(&duration, result.reply.data() + 1, sizeof duration);
  std::memcpy(&channels, result.reply.data() + 1 + sizeof duration, sizeof channels);
  if (result.reply[0] == '1') facts.duration = duration;
  facts.audioChannelCount = channels;
  return facts;
}

}  // namespace AssetProbeJob

}  // namespace ardentwick
