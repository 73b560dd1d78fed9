/*
 * Works out a WAV file's start timecode from its metadata chunks. read checks the 12-byte file
 * header, then walk passes over the chunks once and gathers the raw values in a Chunks, jumping
 * over the audio. Back in read, the time reference divided by the sample rate gives the start in
 * seconds, while tag and parseRate take the frame rate from the iXML text. A missing or
 * implausible sample rate makes the file unreadable; an unusable time reference only means that it
 * has no timecode.
 */
#include "engine/timecode/bwf_timecode.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/media/byte_source.h"
#include "engine/media/wav_chunks.h"
#include "engine/platform/unicode.h"
#include "engine/timecode/byte_reading.h"
#include "engine/timecode/media_file.h"
#include "engine/timecode/text_numbers.h"

namespace ardentwick::BWFTimecode {

namespace {

constexpr std::uint64_t kFormatCap = 1024;
constexpr std::uint64_t kDs64Cap = 1024;
constexpr std::uint64_t kBextCap = 1024 * 1024;
constexpr std::uint64_t kIxmlCap = 4 * 1024 * 1024;
// In the bext layout, the text fields before the time reference take 256 + 32 + 32 + 10 + 8 = 338
// bytes.
constexpr std::int64_t kTimeReferenceOffset = 338;

std::optional<std::uint64_t> little(std::span<const std::byte> bytes, std::int64_t offset,
                                    std::int64_t width) {
  return ByteReading::uint(bytes, offset, width, false);
}

// The values gathered on the walk over the chunks.
struct Chunks {
  std::optional<std::uint64_t> sampleRate;
  std::optional<std::uint64_t> blockAlignment;
  std::optional<std::uint64_t> ds64DataSize;
  std::optional<std::uint64_t> dataSize;
  std::optional<std::uint64_t> timeReference;
  std::optional<std::string> ixml;
};

// A body of at most `cap` bytes that lies inside the file; nothing when it is larger, runs
// past the end, cannot be read or is empty.
std::optional<std::vector<std::byte>> body(const MediaFile& file, std::uint64_t position,
                                           std::uint64_t size, std::uint64_t available,
                                           std::uint64_t cap) {
  // Both limits are checked before the read, so a size declared in the file cannot make it ask for
  // more than `cap` bytes.
  if (size > cap || size > available) return std::nullopt;
  std::optional<std::vector<std::byte>> bytes = file.read(position + 8, size);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

// Chunk headers come through one buffer, and the walk ends quietly after WavChunks::kMostChunks
// chunks: a file of empty chunks costs a few reads and never more than that many steps.
Chunks walk(MediaFile& file) {
  Chunks found;
  BufferedBytes headers(file);
  const std::uint64_t length = file.size();
  std::uint64_t position = 12;
  for (std::uint64_t chunks = 0; chunks < WavChunks::kMostChunks; ++chunks) {
    const std::uint64_t remaining = length - position;
    if (remaining < 8) break;
    std::optional<std::span<const std::byte>> header = headers.at(position, 8, length);
    if (!header || header->empty()) break;
    std::optional<std::string> code = ByteReading::fourCC(*header, 0);
    std::optional<std::uint64_t> size = little(*header, 4, 4);
    if (!code || !size) break;
    const std::uint64_t available = remaining - 8;
    std::uint64_t step = *size;

    if (*code == "fmt ") {
      // A format chunk that cannot be used leaves the values an earlier one gave.
      if (auto bytes = body(file, position, *size, available, kFormatCap)) {
        found.sampleRate = little(*bytes, 4, 4);
        found.blockAlignment = little(*bytes, 12, 2);
      }
    } else if (*code == "ds64") {
      // Unlike a format chunk, an unusable ds64, bext or iXML chunk clears the value an earlier
      // one gave.
      auto bytes = body(file, position, *size, available, kDs64Cap);
      found.ds64DataSize = bytes ? little(*bytes, 8, 8) : std::nullopt;
    } else if (*code == "bext") {
      auto bytes = body(file, position, *size, available, kBextCap);
      found.timeReference = bytes ? little(*bytes, kTimeReferenceOffset, 8) : std::nullopt;
    } else if (*code == "iXML") {
      auto bytes = body(file, position, *size, available, kIxmlCap);
      found.ixml = bytes ? std::optional<std::string>(unicode::toValidUtf8(std::string_view(
                               reinterpret_cast<const char*>(bytes->data()), bytes->size())))
                         : std::nullopt;
    } else if (*code == "data") {
      // RF64 marks the real size as kept in ds64.
      std::uint64_t used =
          (*size == 0xFFFFFFFF && found.ds64DataSize) ? *found.ds64DataSize : *size;
      // A file cut short declares more audio than it holds; only the bytes present count towards
      // the duration. The ds64 size is used only if that chunk came before this one.
      used = std::min(used, available);
      found.dataSize = used;
      // The walk has to go on by the real size, as stepping by the 32-bit marker would miss chunks
      // that follow the audio.
      step = used;
    }

    // Stopping here keeps `position` from passing `length`, which the unsigned subtraction at the
    // top of the loop relies on. With 80 bytes available, a step of 79 and its pad byte land
    // exactly on the end, while a step of 80 ends the walk.
    if (step >= available) break;  // the chunk reaches or passes the end of the file
    // Chunks start on even offsets, and the pad byte after an odd body is not part of its size: a
    // body of 5 bytes moves the walk on by 14.
    position += 8 + step + (step % 2);
  }
  return found;
}

}  // namespace

TimecodeReadResult read(const std::filesystem::path& path, FileCalls& calls) {
  std::optional<MediaFile> file = MediaFile::open(path, calls);
  if (!file) return TimecodeReadResult::unreadableFormat();
  std::optional<std::vector<std::byte>> head = file->read(0, 12);
  if (!head || head->empty()) return TimecodeReadResult::unreadableFormat();
  std::optional<std::string> form = ByteReading::fourCC(*head, 0);
  if (form != "RIFF" && form != "RF64") return TimecodeReadResult::unreadableFormat();
  if (ByteReading::fourCC(*head, 8) != "WAVE") return TimecodeReadResult::unreadableFormat();

  const Chunks chunks = walk(*file);
  // Every time below is divided by this rate, so it is settled first; the range also rules out
  // zero.
  if (!chunks.sampleRate || *chunks.sampleRate < 8000 || *chunks.sampleRate > 768000) {
    return TimecodeReadResult::unreadableFormat();
  }
  const auto sampleRate = static_cast<double>(*chunks.sampleRate);

  std::optional<FrameRate> ixmlRate;
  if (chunks.ixml) {
    if (std::optional<std::string> text = tag("TIMECODE_RATE", *chunks.ixml)) {
      ixmlRate = parseRate(*text);
    }
  }
  if (!chunks.timeReference) return TimecodeReadResult::none();
  // Zero may be midnight or a field left unset; it is taken as midnight only when the iXML text
  // gives a usable timecode rate.
  if (*chunks.timeReference == 0 && !ixmlRate) return TimecodeReadResult::none();
  // 172800000 samples at 48000 a second are 3600 s, one hour into the day. Starts of 86400 s or
  // more lie outside a timecode day and are turned down.
  const double seconds = static_cast<double>(*chunks.timeReference) / sampleRate;
  if (!std::isfinite(seconds) || seconds >= 86400.0) return TimecodeReadResult::none();

  const FrameRate rate = ixmlRate.value_or(FrameRate::fps25);
  bool dropFrame = false;
  if (chunks.ixml) {
    std::optional<std::string> flag = tag("TIMECODE_FLAG", *chunks.ixml);
    dropFrame = flag && unicode::uppercased(*flag) == "DF";
  }
  double duration = 0;
  if (chunks.dataSize && chunks.blockAlignment && *chunks.blockAlignment != 0) {
    // 5760000 bytes in sample frames of 6 bytes are 960000 frames, or 20 s at 48000. A partial
    // frame at the end is not counted, and the duration stays 0 when size or alignment is unknown.
    const std::uint64_t sampleFrames = *chunks.dataSize / *chunks.blockAlignment;
    duration = static_cast<double>(sampleFrames) / sampleRate;
  }
  Timecode start = Timecode::fromSeconds(seconds, rate, dropFrame);
  return TimecodeReadResult::found(ClipTimecode{start, rate, duration, TimecodeSource::bwf});
}

std::optional<std::string> tag(std::string_view name, std::string_view xml) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const size_t opening = xml.find(open);
  if (opening == std::string_view::npos) return std::nullopt;
  const size_t from = opening + open.size();
  // Searching from behind the opening tag keeps a stray closing tag before it from matching.
  const size_t closing = xml.find(close, from);
  if (closing == std::string_view::npos) return std::nullopt;
  return unicode::trimmed(xml.substr(from, closing - from));
}

// Collects the numbers between slashes: one is the rate itself, two are numerator and denominator,
// so 30000/1001 gives about 29.97. More than two numbers, or a denominator that is not above zero,
// give nothing.
std::optional<FrameRate> parseRate(std::string_view text) {
  std::vector<double> numbers;
  size_t start = 0;
  // The last piece ends at text.size(), which puts `start` one past it and ends the loop.
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view piece = text.substr(start, slash - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    if (std::optional<double> number = TextNumbers::decimal(piece)) numbers.push_back(*number);
    start = slash + 1;
  }
  if (numbers.size() == 1) return FrameRates::nearest(numbers[0]);
  if (numbers.size() == 2 && numbers[1] > 0) return FrameRates::nearest(numbers[0] / numbers[1]);
  return std::nullopt;
}

}  // namespace ardentwick::BWFTimecode
