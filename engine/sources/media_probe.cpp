#include "engine/sources/media_probe.h"

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <exiv2/exiv2.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/media/byte_source.h"
#include "engine/media/ffmpeg_input.h"
#include "engine/media/iso_boxes.h"
#include "engine/media/media_library.h"
#include "engine/media/wav_chunks.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/helper_process.h"
#include "engine/platform/log.h"
#include "engine/platform/reader_file.h"
#include "engine/platform/unicode.h"

namespace ardentwick::MediaProbe {

namespace {

namespace fs = std::filesystem;

// exiv2 prints its complaints about malformed files to standard error; a probe of a
// stranger's card must stay silent (FFmpeg is set up likewise). Process-wide settings.
void quietLibraries() {
  MediaLibrary::prepare();
  static std::once_flag once;
  std::call_once(once, [] {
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

// A movie opened with the QuickTime demuxer only, its header (where the metadata lives) read
// and no samples. Other demuxers are never tried: some of them open further files or network
// addresses named inside the file. The demuxer is declared after its reader, so it goes first.
struct Movie {
  explicit Movie(const fs::path& file) : reader(file) {}
  FfmpegInput::FileReader reader;
  FfmpegInput::Demuxer demuxer;
};

// Nothing when the file is no regular file (a FIFO or device named like a media file must
// neither block a probe nor be read) or the demuxer cannot read it.
std::unique_ptr<Movie> openMovie(const fs::path& file) {
  quietLibraries();
  const AVInputFormat* quickTime = av_find_input_format("mov");
  if (quickTime == nullptr) return nullptr;
  try {
    auto movie = std::make_unique<Movie>(file);
    int status = 0;
    movie->demuxer =
        FfmpegInput::openDemuxer(movie->reader.get(), file.string(), {.format = quickTime}, status);
    if (!movie->demuxer) return nullptr;
    return movie;
  } catch (const Error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The first value among the movie-level metadata entries named by `keys`, in the order of
// `keys`, that is not empty after trimming.
std::optional<std::string> movieMetadata(const fs::path& file,
                                         std::array<std::string_view, 2> keys) {
  std::unique_ptr<Movie> movie = openMovie(file);
  if (!movie) return std::nullopt;
  for (std::string_view key : keys) {
    std::string name(key);
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(movie->demuxer->metadata, name.c_str(), entry,
                                AV_DICT_MATCH_CASE)) != nullptr) {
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

// How the image-metadata library would read a file that starts like a box file.
enum class BoxFile {
  no,     // not a box file: read as any other image
  image,  // an ISO base media image (HEIC, HEIF, AVIF, CR3, JPEG XL): boxes walked recursively
  movie,  // a QuickTime movie: read as video, which records no image make or model
};

constexpr std::array<std::string_view, 10> kMovieBoxes = {"moov", "mdat", "free", "skip", "wide",
                                                          "pnot", "uuid", "junk", "PICT", "pict"};

BoxFile boxFileKind(std::string_view head) {
  if (head.size() < 12) return BoxFile::no;
  const std::string_view type = head.substr(4, 4);
  if (type == "JXL ") return BoxFile::image;
  if (type == "ftyp") return head.substr(8, 4) == "qt  " ? BoxFile::movie : BoxFile::image;
  for (std::string_view movie : kMovieBoxes) {
    if (type == movie) return BoxFile::movie;
  }
  return BoxFile::no;
}

// The library walks an image's boxes by recursion, holding a copy of every box it is inside,
// and reads the items its "iloc" box places at the lengths stated there: a nest of thousands
// of boxes or one forged length costs it gigabytes. So the same structure is walked here
// first, bounded: the boxes the library enters are entered, to at most kMostDepth levels and
// kMostBoxes boxes in all, every box must fit in its parent, and every item the library
// would read must lie inside the file. A file that fails is not handed to the library.
constexpr size_t kMostDepth = 16;
constexpr std::uint64_t kMostBoxes = 65'536;
// The library's "cano" box: Canon's metadata in a CR3.
constexpr std::string_view kCanonUuid =
    "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48";

std::uint64_t bigEndian(std::string_view bytes, size_t offset, size_t width) {
  std::uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

// The items of an "iloc" box as the library takes them (4-byte offsets and lengths only) all
// lie inside the file.
bool itemsInside(std::string_view box, std::uint64_t fileSize) {
  // box: the whole box, its 8-byte header included.
  if (box.size() < 8 + 6) return false;
  const std::string_view body = box.substr(8);
  const auto version = static_cast<unsigned char>(body[0]);
  const auto sizes = static_cast<unsigned char>(body[4]);
  size_t at = 6;
  const size_t countWidth = version < 2 ? 2 : 4;
  if (body.size() < at + countWidth) return false;
  const std::uint64_t count = bigEndian(body, at, countWidth);
  at += countWidth;
  const std::uint64_t length = box.size();
  if (count == 0 || count >= length / 14 || (sizes >> 4) != 4 || (sizes & 15) != 4 ||
      (length - 16) % count != 0) {
    return true;  // the library reads no item
  }
  const std::uint64_t step = (length - 16) / count;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t item = at + i * step;
    if (item + step > body.size() || step < 8) return false;
    std::uint64_t offset = 0;
    if (step == 14 || step == 16) offset = bigEndian(body, item + step - 8, 4);
    if (step == 18) offset = bigEndian(body, item + 4, 4);
    const std::uint64_t itemLength = bigEndian(body, item + step - 4, 4);
    if (offset > fileSize || itemLength > fileSize - offset) return false;
  }
  return true;
}

bool boxesBounded(int fd, std::uint64_t fileSize) {
  // Per open level, the next box's offset and the level's end.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> levels = {{0, fileSize}};
  IsoBoxes::Budget budget(kMostBoxes);
  while (!levels.empty()) {
    auto& [position, end] = levels.back();
    if (position >= end) {
      levels.pop_back();
      continue;
    }
    std::optional<std::string> head = readAt(fd, position, 16);
    if (!head) return false;
    std::optional<IsoBoxes::Header> header = IsoBoxes::header(
        std::as_bytes(std::span(head->data(), head->size())), end - position, false);
    if (!header || !budget.take()) return false;
    const std::uint64_t start = position;
    const std::uint64_t bodyStart = start + header->headerLength;
    const std::uint64_t bodyEnd = start + header->size;
    position = bodyEnd;

    std::uint64_t childrenAt = 0;  // from the body's start; 0: not entered
    const std::string& type = header->type;
    if (type == "moov" || type == "iprp" || type == "ipco" || type == "dinf") {
      childrenAt = bodyStart;
    } else if (type == "meta") {
      childrenAt = bodyStart + 4;
    } else if (type == "iinf") {
      childrenAt = bodyStart + 6;
    } else if (type == "uuid") {
      std::optional<std::string> uuid = readAt(fd, bodyStart, 16);
      if (uuid && *uuid == kCanonUuid) childrenAt = bodyStart + 16;
    } else if (type == "iloc") {
      if (header->size > 1024 * 1024) return false;
      std::optional<std::string> box = readAt(fd, start, header->size);
      if (!box || box->size() != header->size || !itemsInside(*box, fileSize)) return false;
    }
    if (childrenAt != 0) {
      if (childrenAt > bodyEnd || levels.size() >= kMostDepth) return false;
      levels.emplace_back(childrenAt, bodyEnd);
    }
  }
  return true;
}

// Whether the library may be given the file: any file that does not start like a box file,
// and an image whose boxes pass the bounded walk. A movie is never given: its video reader
// records no image make or model.
bool fitForLibrary(const fs::path& file) {
  FileCalls& calls = systemFileCalls();
  int opened = calls.open(file.string(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return false;
  UniqueFd fd(opened, calls);
  struct stat info {};
  if (calls.fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::optional<std::string> head = readAt(fd.get(), 0, 12);
  if (!head) return false;
  switch (boxFileKind(*head)) {
    case BoxFile::no:
      return true;
    case BoxFile::movie:
      return false;
    case BoxFile::image:
      return boxesBounded(fd.get(), static_cast<std::uint64_t>(info.st_size));
  }
  return false;
}

enum class TiffTag { make, model };

std::optional<std::string> tiffText(const fs::path& file, TiffTag tag) {
  quietLibraries();
  try {
    if (!isRegularFile(file) || !fitForLibrary(file)) return std::nullopt;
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

// The Originator of a WAV file's bext chunk, reached by the chunk walk.
std::optional<std::string> bextOriginator(const fs::path& file) {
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
  // so files past 4 GiB are walked correctly. Headers come through one buffer, and the walk
  // gives up after WavChunks::kMostChunks chunks.
  const auto length = static_cast<std::uint64_t>(info.st_size);
  DescriptorBytes bytes(fd.get(), length, calls);
  BufferedBytes headers(bytes);
  std::uint64_t offset = 12;
  for (std::uint64_t chunks = 0; chunks < WavChunks::kMostChunks; ++chunks) {
    std::optional<std::span<const std::byte>> chunk = headers.at(offset, 8, length);
    if (!chunk || chunk->size() != 8) return std::nullopt;
    const std::string_view header(reinterpret_cast<const char*>(chunk->data()), 8);
    std::uint32_t size = littleEndian32(header.substr(4));
    if (header.substr(0, 4) == "bext") {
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
  return std::nullopt;
}

// A probe that runs out of memory answers none, like any other file it cannot read.
template <typename Probe>
std::optional<std::string> orNone(Probe probe) {
  try {
    return probe();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// What the parent asks of the helper's job: one byte naming the probe.
enum class ProbeKind : char {
  quickTimeMake = 'M',
  quickTimeModel = 'm',
  wavOriginator = 'W',
  tiffMake = 'T',
  tiffModel = 't',
};

// A probe reads a header: a real clip's takes milliseconds, and a long take's sample tables grow
// with its media: a 12-hour take's header (4.6 million samples indexed in 300 MB to 5 GB) takes
// under 2 s to read, and is given 4 to 20 s (3 s and 4 s a GiB at most). A file of a few MB is
// given 1.5 s and a quarter second a MiB: what its header could hold, not what it drives the
// demuxer to.
Helper::Limits probeLimits(std::uint64_t fileBytes) {
  const double gibibytes = static_cast<double>(fileBytes) / double(1 << 30);
  return ReaderFile::sized({.baseSeconds = 1.5,
                            .secondsPerMiB = 0.25,
                            .most = {.cpuSeconds = 3.0 + 4.0 * gibibytes,
                                     .memoryBytes = (std::uint64_t{384} << 20) + (fileBytes >> 9)}},
                           fileBytes);
}

const Logger& logger() {
  static const Logger log("sources");
  return log;
}

// Opens the file here, through the seam every file call goes through, and has the helper read
// it through the descriptor. Nothing when the file is no regular file (a FIFO or device named
// like a media file must neither block a probe nor be read) or the helper gives no answer (the
// log says why, in the application's words and the helper's).
std::optional<std::string> inHelper(const fs::path& file, ProbeKind probe) {
  const ReaderFile::OpenedFile opened = ReaderFile::OpenedFile::open(file, systemFileCalls());
  if (!opened.regular()) return std::nullopt;
  const ReaderFile::Answer answer =
      ReaderFile::call(file, opened,
                       {kJobName, std::string(1, static_cast<char>(probe)),
                        probeLimits(opened.bytes()), "the make and model probe"},
                       logger());
  if (!answer.ok() || answer.reply.empty()) return std::nullopt;
  return answer.reply.substr(1);
}

}  // namespace

namespace InProcess {

std::optional<std::string> quickTimeMake(const fs::path& file) {
  return orNone([&] { return movieMetadata(file, {"com.apple.quicktime.make", "make"}); });
}

std::optional<std::string> quickTimeModel(const fs::path& file) {
  return orNone([&] { return movieMetadata(file, {"com.apple.quicktime.model", "model"}); });
}

std::optional<std::string> wavOriginator(const fs::path& file) {
  return orNone([&] { return bextOriginator(file); });
}

std::optional<std::string> tiffMake(const fs::path& file) { return tiffText(file, TiffTag::make); }

std::optional<std::string> tiffModel(const fs::path& file) {
  return tiffText(file, TiffTag::model);
}

}  // namespace InProcess

std::string runJob(std::string_view request, std::span<const int> fds) {
  if (request.size() != 1 || fds.size() != 1) throw Error("a media probe takes one file");
  // The descriptor's own file, whatever became of its name since the parent opened it.
  const fs::path file = "/proc/self/fd/" + std::to_string(fds[0]);
  std::optional<std::string> value;
  switch (static_cast<ProbeKind>(request[0])) {
    case ProbeKind::quickTimeMake:
      value = InProcess::quickTimeMake(file);
      break;
    case ProbeKind::quickTimeModel:
      value = InProcess::quickTimeModel(file);
      break;
    case ProbeKind::wavOriginator:
      value = InProcess::wavOriginator(file);
      break;
    case ProbeKind::tiffMake:
      value = InProcess::tiffMake(file);
      break;
    case ProbeKind::tiffModel:
      value = InProcess::tiffModel(file);
      break;
    default:
      throw Error("no such media probe");
  }
  // Empty: none; else a marker byte and the text (which may itself be empty).
  return value ? "=" + *value : std::string();
}

std::optional<std::string> quickTimeMake(const fs::path& file) {
  return inHelper(file, ProbeKind::quickTimeMake);
}

std::optional<std::string> quickTimeModel(const fs::path& file) {
  return inHelper(file, ProbeKind::quickTimeModel);
}

std::optional<std::string> wavOriginator(const fs::path& file) {
  return inHelper(file, ProbeKind::wavOriginator);
}

std::optional<std::string> tiffMake(const fs::path& file) {
  return inHelper(file, ProbeKind::tiffMake);
}

std::optional<std::string> tiffModel(const fs::path& file) {
  return inHelper(file, ProbeKind::tiffModel);
}

}  // namespace ardentwick::MediaProbe
