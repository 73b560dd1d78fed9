#include "engine/timecode/asset_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "engine/media/media_library.h"
#include "engine/platform/files.h"

namespace ardentwick {

namespace {

std::string mediaErrorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

MediaError::MediaError(std::string call, std::filesystem::path path, int code)
    : Error(mediaErrorText(code)), m_call(std::move(call)), m_path(std::move(path)), m_code(code) {}

namespace {

constexpr int kBufferSize = 64 * 1024;

// Playlists, references and image sequences name further files or addresses; none is opened.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

struct AssetProbe::Handles {
  FileCalls* calls = nullptr;
  UniqueFd fd;
  std::int64_t position = 0;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    // The demuxer first, then its reader and the descriptor it reads.
    if (format != nullptr) avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* handles = static_cast<Handles*>(opaque);
    ssize_t got = handles->calls->pread(handles->fd.get(), buffer, static_cast<size_t>(size),
                                        static_cast<off_t>(handles->position));
    if (got < 0) return AVERROR(static_cast<int>(-got));
    if (got == 0) return AVERROR_EOF;
    handles->position += got;
    return static_cast<int>(got);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* handles = static_cast<Handles*>(opaque);
    struct stat info {};
    auto size = [&]() -> std::int64_t {
      if (handles->calls->fstat(handles->fd.get(), &info) != 0) return -1;
      return info.st_size;
    };
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: {
        std::int64_t length = size();
        return length < 0 ? AVERROR(EIO) : length;
      }
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        if (__builtin_add_overflow(handles->position, offset, &target)) return AVERROR(EINVAL);
        break;
      case SEEK_END: {
        std::int64_t length = size();
        if (length < 0) return AVERROR(EIO);
        if (__builtin_add_overflow(length, offset, &target)) return AVERROR(EINVAL);
        break;
      }
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    handles->position = target;
    return target;
  }
};

AssetProbe::AssetProbe(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}
AssetProbe::AssetProbe(AssetProbe&&) noexcept = default;
AssetProbe& AssetProbe::operator=(AssetProbe&&) noexcept = default;
AssetProbe::~AssetProbe() = default;

AVFormatContext* AssetProbe::formatContext() const noexcept {
  return m_handles ? m_handles->format : nullptr;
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
  MediaLibrary::prepare();
  // Without blocking, so a FIFO named like a clip cannot hang the open.
  int opened = calls.open(file.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) throw PosixError("open", file, -opened);
  auto handles = std::make_unique<Handles>();
  handles->calls = &calls;
  handles->fd = UniqueFd(opened, calls);
  struct stat info {};
  if (int status = calls.fstat(opened, &info); status != 0)
    throw PosixError("fstat", file, -status);
  if (!S_ISREG(info.st_mode)) throw Error(file.filename().string() + " is not a regular file");

  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) throw MediaError("av_malloc", file, AVERROR(ENOMEM));
  handles->io = avio_alloc_context(buffer, kBufferSize, 0, handles.get(), &Handles::read, nullptr,
                                   &Handles::seek);
  if (handles->io == nullptr) {
    av_free(buffer);
    throw MediaError("avio_alloc_context", file, AVERROR(ENOMEM));
  }
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) throw MediaError("avformat_alloc_context", file, AVERROR(ENOMEM));
  format->pb = handles->io;
  format->io_open = refuseNestedOpen;
  // Demuxers that open a nested demuxer (concatenation lists) pass on the protocol list but not
  // io_open: a list naming no real protocol leaves those nested opens nothing to open with.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  // The name only helps the demuxers guess the format by its extension.
  int status = avformat_open_input(&format, file.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (status < 0) {
    // avformat_open_input freed the context, not our reader. A read that failed may surface as
    // a format not recognised: the drive's error is the one to report.
    if (handles->io->error < 0) throw MediaError("read", file, handles->io->error);
    throw MediaError("avformat_open_input", file, status);
  }
  handles->format = format;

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
