#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;

// The one way a clip is opened for FFmpeg's demuxers. Every byte comes through a reader the
// program owns, never through a protocol FFmpeg opens by name; every nested open (a playlist
// entry, a concatenation list's file, a reference inside a clip) is refused and no protocol is
// allowed, so a stranger's file can make no other file or address be read. The library is set
// up quiet and capped first (MediaLibrary::prepare).
namespace ardentwick {

// A failure the media library reported while reading a file: what() is its own text for the
// code (av_strerror), so an I/O error reads as strerror would put it.
class MediaError : public Error {
 public:
  MediaError(std::string call, std::filesystem::path path, int code);
  int code() const noexcept { return m_code; }
  const std::string& call() const noexcept { return m_call; }
  const std::filesystem::path& path() const noexcept { return m_path; }

 private:
  std::string m_call;
  std::filesystem::path m_path;
  int m_code;
};

namespace FfmpegInput {

struct DemuxerCloser {
  void operator()(AVFormatContext* context) const;
};
using Demuxer = std::unique_ptr<AVFormatContext, DemuxerCloser>;

struct DemuxerOptions {
  const AVInputFormat* format = nullptr;  // the one demuxer tried; null lets FFmpeg guess
  const char* formatWhitelist = nullptr;  // the demuxers it may guess among; null: any
  int (*interrupt)(void*) = nullptr;      // asked while reading: nonzero abandons the read
  void* interruptOpaque = nullptr;
};

// Opens a demuxer over `reader` and reads the header. The reader stays the caller's and must
// outlive the demuxer; `name` only helps demuxers guess the format by its extension. Null, with
// the AVERROR in `status`, when no demuxer reads it; throws std::bad_alloc without memory.
// First the file is walked by the program's own bounded checks (MovieCheck, WavChunks): a file
// whose header asks a demuxer for more than a reader's bound is one no demuxer reads
// (AVERROR_INVALIDDATA, or the reader's error when a read failed), and the log names it and why.
Demuxer openDemuxer(AVIOContext* reader, const std::string& name, const DemuxerOptions& options,
                    int& status);

// A reader over a regular file: opened without blocking, so a FIFO named like a clip cannot
// hang the open, checked with fstat before a byte is read, and read through the seam. Owns the
// descriptor and FFmpeg's context; neither copied nor moved (FFmpeg holds its address).
class FileReader {
 public:
  // Throws PosixError when the file cannot be opened, Error when it is not a regular file,
  // MediaError when there is no memory for the reader.
  explicit FileReader(const std::filesystem::path& file, FileCalls& calls = systemFileCalls());
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  AVIOContext* get() const noexcept { return m_io; }

 private:
  static int read(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

  FileCalls* m_calls;
  UniqueFd m_fd;
  std::int64_t m_position = 0;
  AVIOContext* m_io = nullptr;
};

}  // namespace FfmpegInput
}  // namespace ardentwick
