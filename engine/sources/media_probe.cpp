#include "engine/sources/media_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <exiv2/exiv2.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/platform/files.h"
#include "engine/platform/unicode.h"

namespace ardentwick::MediaProbe {

namespace {

namespace fs = std::filesystem;

// FFmpeg and exiv2 both print their complaints about malformed files to standard error;
// a probe of a stranger's card must stay silent. Both settings are process-wide.
void quietLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // Without this, exiv2 reads no metadata from HEIC, HEIF and CR3 files.
    Exiv2::enableBMFF(true);
    Exiv2::XmpParser::initialize();
  });
}

// A FIFO or device named like a media file must neither block a probe nor be read.
bool isRegularFile(const fs::path& file) {
  struct stat info {};
  return systemFileCalls().stat(file.string(), &info) == 0 && S_ISREG(info.st_mode);
}

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;

// Opens a movie with the QuickTime demuxer only, reading its header (where the metadata
// lives) and no samples. Other demuxers are never tried: some of them open further files or
// network addresses named inside the file.
InputContext openMovie(const fs::path& file) {
  quietLibraries();
  if (!isRegularFile(file)) return {};
  const AVInputFormat* quickTime = av_find_input_format("mov");
  if (quickTime == nullptr) return {};
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* context = nullptr;
  // "file:" keeps a name with a colon from being read as a protocol.
  std::string url = "file:" + file.string();
  int status = avformat_open_input(&context, url.c_str(), quickTime, &options);
  av_dict_free(&options);
  if (status < 0) return {};  // avformat_open_input frees the context on failure
  return InputContext(context);
}

// The first value among the movie-level metadata entries named by `keys`, in the order of
// `keys`, that is not empty after trimming.
std::optional<std::string> movieMetadata(const fs::path& file,
                                         std::array<std::string_view, 2> keys) {
  InputContext movie = openMovie(file);
  if (!movie) return std::nullopt;
  for (std::string_view key : keys) {
    std::string name(key);
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(movie->metadata, name.c_str(), entry, AV_DICT_MATCH_CASE)) !=
           nullptr) {
      if (entry->value == nullptr) continue;
      std::string value = unicode::trimmed(unicode::toValidUtf8(entry->value));
      if (!value.empty()) return value;
    }
  }
  return std::nullopt;
}

// Reads up to `count` bytes at `offset`; fewer only at the end of the file. Nothing on error.
std::optional<std::string> readAt(int fd, std::uint64_t offset, size_t count) {
  std::string bytes(count, '\0');
  std::optional<size_t> done = files::preadFully(fd, bytes.data(), count, offset);
  if (!done) return std::nullopt;
  bytes.resize(*done);
  return bytes;
}

std::uint32_t littleEndian32(std::string_view bytes) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3])) << 24;
}

enum class TiffTag { make, model };

std::optional<std::string> tiffText(const fs::path& file, TiffTag tag) {
  quietLibraries();
  try {
    if (!isRegularFile(file)) return std::nullopt;
    // exiv2 0.27 hands back a std::auto_ptr, which C++17 removed; owned here by a unique_ptr.
    std::unique_ptr<Exiv2::Image> image(Exiv2::ImageFactory::open(file.string()).release());
    if (image.get() == nullptr) return std::nullopt;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    auto found =
        exif.findKey(Exiv2::ExifKey(tag == TiffTag::make ? "Exif.Image.Make" : "Exif.Image.Model"));
    if (found == exif.end() || found->typeId() != Exiv2::asciiString) return std::nullopt;
    std::string text = found->toString();
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
  } catch (...) {
    // exiv2 throws on every kind of malformed file; a probe answers none.
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> quickTimeMake(const fs::path& file) {
  return movieMetadata(file, {"com.apple.quicktime.make", "make"});
}

std::optional<std::string> quickTimeModel(const fs::path& file) {
  return movieMetadata(file, {"com.apple.quicktime.model", "model"});
}

std::optional<std::string> wavOriginator(const fs::path& file) {
  constexpr std::uint64_t kOriginatorOffset = 256;
  constexpr size_t kOriginatorSize = 32;
  constexpr std::uint32_t kShortestBext = 288;

  FileCalls& calls = systemFileCalls();
  // Non-blocking, so that a FIFO named like a WAV file cannot hang the probe.
  int opened = calls.open(file.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return std::nullopt;
  UniqueFd fd(opened, calls);
  struct stat info {};
  if (calls.fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  std::optional<std::string> header = readAt(fd.get(), 0, 12);
  if (!header || header->size() != 12) return std::nullopt;
  std::string_view form(*header);
  if (form.substr(0, 4) != "RIFF" && form.substr(0, 4) != "RF64") return std::nullopt;
  if (form.substr(8, 4) != "WAVE") return std::nullopt;

  // Every chunk, RF64's ds64 included, is stepped over by its 32-bit size; offsets are 64-bit
  // so files past 4 GiB are walked correctly.
  std::uint64_t offset = 12;
  while (true) {
    std::optional<std::string> chunk = readAt(fd.get(), offset, 8);
    if (!chunk || chunk->size() != 8) return std::nullopt;
    std::uint32_t size = littleEndian32(std::string_view(*chunk).substr(4));
    if (chunk->compare(0, 4, "bext") == 0) {
      if (size < kShortestBext) return std::nullopt;
      std::optional<std::string> originator =
          readAt(fd.get(), offset + 8 + kOriginatorOffset, kOriginatorSize);
      if (!originator || originator->empty()) return std::nullopt;
      size_t zero = originator->find('\0');
      if (zero != std::string::npos) originator->resize(zero);
      std::string text = unicode::trimmed(unicode::toValidUtf8(*originator));
      if (text.empty()) return std::nullopt;
      return text;
    }
    offset += 8 + static_cast<std::uint64_t>(size) + (size % 2);
  }
}

std::optional<std::string> tiffMake(const fs::path& file) { return tiffText(file, TiffTag::make); }

std::optional<std::string> tiffModel(const fs::path& file) {
  return tiffText(file, TiffTag::model);
}

}  // namespace ardentwick::MediaProbe
