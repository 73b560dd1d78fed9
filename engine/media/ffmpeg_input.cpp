#include "engine/media/ffmpeg_input.h"

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "engine/media/byte_source.h"
#include "engine/media/media_library.h"
#include "engine/media/movie_check.h"
#include "engine/media/wav_chunks.h"
#include "engine/platform/log.h"

namespace ardentwick {

namespace {

constexpr int kBufferSize = 64 * 1024;

std::string mediaErrorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// Playlists, references and image sequences name further files or addresses; none is opened.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// The reader FFmpeg is given, read by the program's own checks before a demuxer sees a byte.
class ReaderBytes : public ByteSource {
 public:
  explicit ReaderBytes(AVIOContext* reader) : m_reader(reader) {
    const std::int64_t size = avio_size(reader);
    m_size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  }

  std::uint64_t size() const override { return m_size; }

  std::optional<std::size_t> read(std::uint64_t offset, std::span<std::byte> into) override {
    if (offset > INT64_MAX ||
        avio_seek(m_reader, static_cast<std::int64_t>(offset), SEEK_SET) < 0) {
      return std::nullopt;
    }
    std::size_t done = 0;
    while (done < into.size()) {
      const int wanted = static_cast<int>(std::min<std::size_t>(into.size() - done, INT_MAX));
      const int got =
          avio_read(m_reader, reinterpret_cast<unsigned char*>(into.data() + done), wanted);
      if (got == AVERROR_EOF || got == 0) break;
      if (got < 0) return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

 private:
  AVIOContext* m_reader;
  std::uint64_t m_size = 0;
};

// Whether the demuxers may be given the file: its movie boxes and WAV chunks ask for no more
// than a reader's bound. A file that fails is one no demuxer reads; the log says why, as its
// readers only answer that nothing could be read.
bool withinBounds(AVIOContext* reader, const std::string& name) {
  ReaderBytes bytes(reader);
  std::optional<std::string> why;
  if (std::optional<MovieCheck::Refusal> refusal = MovieCheck::check(bytes)) {
    why = MovieCheck::describe(*refusal);
  } else if (!WavChunks::fitsDemuxer(bytes)) {
    why = "too many WAV chunks, or a read failed";
  }
  if (why) Logger("media").warning("Not given to the demuxer: " + name + ": " + *why);
  return avio_seek(reader, 0, SEEK_SET) == 0 && !why;
}

}  // namespace

MediaError::MediaError(std::string call, std::filesystem::path path, int code)
    : Error(mediaErrorText(code)), m_call(std::move(call)), m_path(std::move(path)), m_code(code) {}

namespace FfmpegInput {

void DemuxerCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }

Demuxer openDemuxer(AVIOContext* reader, const std::string& name, const DemuxerOptions& options,
                    int& status) {
  MediaLibrary::prepare();
  if (!withinBounds(reader, name)) {
    status = reader->error < 0 ? reader->error : AVERROR_INVALIDDATA;
    return nullptr;
  }
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) throw std::bad_alloc();
  context->pb = reader;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  context->io_open = refuseNestedOpen;
  if (options.interrupt != nullptr) {
    context->interrupt_callback = AVIOInterruptCB{options.interrupt, options.interruptOpaque};
  }
  AVDictionary* settings = nullptr;
  if (options.formatWhitelist != nullptr) {
    av_dict_set(&settings, "format_whitelist", options.formatWhitelist, 0);
  }
  // Demuxers that open a nested demuxer (concatenation lists) pass on the protocol list but not
  // io_open: a list naming no real protocol leaves those nested opens nothing to open with. The
  // clip itself needs none, as it is read through `reader`.
  av_dict_set(&settings, "protocol_whitelist", "none", 0);
  status = avformat_open_input(&context, name.c_str(), options.format, &settings);
  av_dict_free(&settings);
  if (status < 0) return nullptr;  // avformat_open_input freed the context, not the reader
  return Demuxer(context);
}

FileReader::FileReader(const std::filesystem::path& file, FileCalls& calls) : m_calls(&calls) {
  MediaLibrary::prepare();
  int opened = calls.open(file.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) throw PosixError("open", file, -opened);
  m_fd = UniqueFd(opened, calls);
  struct stat info {};
  if (int status = calls.fstat(opened, &info); status != 0) {
    throw PosixError("fstat", file, -status);
  }
  if (!S_ISREG(info.st_mode)) throw Error(file.filename().string() + " is not a regular file");

  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) throw MediaError("av_malloc", file, AVERROR(ENOMEM));
  m_io = avio_alloc_context(buffer, kBufferSize, 0, this, &FileReader::read, nullptr,
                            &FileReader::seek);
  if (m_io == nullptr) {
    av_free(buffer);
    throw MediaError("avio_alloc_context", file, AVERROR(ENOMEM));
  }
}

FileReader::~FileReader() {
  if (m_io != nullptr) {
    av_freep(&m_io->buffer);
    avio_context_free(&m_io);
  }
}

int FileReader::read(void* opaque, std::uint8_t* buffer, int size) {
  auto* reader = static_cast<FileReader*>(opaque);
  ssize_t got = reader->m_calls->pread(reader->m_fd.get(), buffer, static_cast<size_t>(size),
                                       static_cast<off_t>(reader->m_position));
  if (got < 0) return AVERROR(static_cast<int>(-got));
  if (got == 0) return AVERROR_EOF;
  reader->m_position += got;
  return static_cast<int>(got);
}

std::int64_t FileReader::seek(void* opaque, std::int64_t offset, int whence) {
  auto* reader = static_cast<FileReader*>(opaque);
  struct stat info {};
  auto size = [&]() -> std::int64_t {
    if (reader->m_calls->fstat(reader->m_fd.get(), &info) != 0) return -1;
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
      if (__builtin_add_overflow(reader->m_position, offset, &target)) return AVERROR(EINVAL);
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
  reader->m_position = target;
  return target;
}

}  // namespace FfmpegInput
}  // namespace ardentwick
