#include "engine/timecode/isobmff_timecode.h"

#include <array>
#include <string_view>

#include "engine/timecode/byte_reading.h"

namespace ardentwick::ISOBMFFTimecode {

namespace {

using IsoBoxes::Box;
using IsoBoxes::Budget;

constexpr std::uint64_t kLargestMovieBox = 256ULL * 1024 * 1024;

constexpr std::array<std::string_view, 9> kKnownTopLevel = {"ftyp", "moov", "mdat", "free", "skip",
                                                            "wide", "pnot", "uuid", "meta"};

bool knownTopLevel(const std::string& type) {
  for (std::string_view known : kKnownTopLevel) {
    if (type == known) return true;
  }
  return false;
}

std::optional<std::uint64_t> big(std::span<const std::byte> bytes, std::int64_t offset,
                                 std::int64_t width) {
  return ByteReading::uint(bytes, offset, width, true);
}

}  // namespace

std::optional<ClipTimecode> trackTimecode(std::span<const std::byte> track, double duration,
                                          const MediaFile& file, Budget& budget) {
  std::optional<Box> table = sampleTable(track, budget);
  if (!table) return std::nullopt;
  std::optional<Box> descriptions = IsoBoxes::first(table->body, "stsd", budget);
  if (!descriptions) return std::nullopt;
  if (ByteReading::fourCC(descriptions->body, 12) != "tmcd") return std::nullopt;
  std::optional<std::uint64_t> flags = big(descriptions->body, 28, 4);
  std::optional<std::uint64_t> timeScale = big(descriptions->body, 32, 4);
  std::optional<std::uint64_t> frameDuration = big(descriptions->body, 36, 4);
  if (!flags || !timeScale || !frameDuration || *frameDuration == 0) return std::nullopt;
  std::optional<FrameRate> rate =
      FrameRates::nearest(static_cast<double>(*timeScale) / static_cast<double>(*frameDuration));
  if (!rate) return std::nullopt;
  std::optional<std::uint64_t> offset = firstChunkOffset(table->body, budget);
  if (!offset) return std::nullopt;
  std::optional<std::vector<std::byte>> sample = file.read(*offset, 4);
  if (!sample || sample->size() < 4) return std::nullopt;
  const auto frameNumber = static_cast<std::int32_t>(*big(*sample, 0, 4));
  Timecode start(frameNumber, *rate, (*flags & 1) != 0);
  return ClipTimecode{start, *rate, duration, TimecodeSource::embedded};
}

MoovLookup topLevelMoov(const MediaFile& file, Budget& budget) {
  const std::uint64_t size = file.size();
  std::uint64_t offset = 0;
  bool first = true;
  auto stop = [&first] {
    return MoovLookup{first ? MoovLookup::Kind::notBoxFile : MoovLookup::Kind::noMovieBox, {}};
  };
  const MoovLookup noMovieBox{MoovLookup::Kind::noMovieBox, {}};
  while (true) {
    const std::uint64_t remaining = size - offset;
    if (remaining < 8) return stop();
    std::optional<std::vector<std::byte>> header = file.read(offset, 16);
    if (!header || header->size() < 8) return stop();
    const std::uint64_t size32 = *big(*header, 0, 4);
    const std::string type = *ByteReading::fourCC(*header, 4);
    if (first && !knownTopLevel(type)) return MoovLookup{MoovLookup::Kind::notBoxFile, {}};
    if (!budget.take()) return noMovieBox;

    std::uint64_t boxSize = size32;
    std::uint64_t headerLength = 8;
    if (size32 == 0) {
      boxSize = remaining;
    } else if (size32 == 1) {
      std::optional<std::uint64_t> large = big(*header, 8, 8);
      if (!large || *large < 16 || *large > remaining) return noMovieBox;
      boxSize = *large;
      headerLength = 16;
    } else if (size32 < 8 || size32 > remaining) {
      return noMovieBox;
    }

    if (type == "moov") {
      const std::uint64_t payloadLength = boxSize - headerLength;
      if (payloadLength > kLargestMovieBox) return noMovieBox;
      std::optional<std::vector<std::byte>> payload =
          file.read(offset + headerLength, payloadLength);
      if (!payload || payload->empty()) return noMovieBox;
      return MoovLookup{MoovLookup::Kind::payload, std::move(*payload)};
    }
    offset += boxSize;
    first = false;
  }
}

double movieDuration(std::span<const std::byte> moov, Budget& budget) {
  std::optional<Box> header = IsoBoxes::first(moov, "mvhd", budget);
  if (!header) return 0;
  const bool version1 = !header->body.empty() && header->body[0] == std::byte{1};
  std::optional<std::uint64_t> timeScale = big(header->body, version1 ? 20 : 12, 4);
  std::optional<std::uint64_t> duration = big(header->body, version1 ? 24 : 16, version1 ? 8 : 4);
  if (!timeScale || !duration || *timeScale == 0) return 0;
  return static_cast<double>(*duration) / static_cast<double>(*timeScale);
}

std::optional<std::uint64_t> firstChunkOffset(std::span<const std::byte> sampleTable,
                                              Budget& budget) {
  if (std::optional<Box> chunks = IsoBoxes::first(sampleTable, "stco", budget)) {
    std::optional<std::uint64_t> count = big(chunks->body, 4, 4);
    if (count && *count >= 1) return big(chunks->body, 8, 4);
  }
  std::optional<Box> chunks = IsoBoxes::first(sampleTable, "co64", budget);
  if (!chunks) return std::nullopt;
  std::optional<std::uint64_t> count = big(chunks->body, 4, 4);
  if (!count || *count == 0) return std::nullopt;
  return big(chunks->body, 8, 8);
}

std::optional<Box> sampleTable(std::span<const std::byte> track, Budget& budget) {
  std::optional<Box> media = IsoBoxes::first(track, "mdia", budget);
  if (!media) return std::nullopt;
  std::optional<Box> information = IsoBoxes::first(media->body, "minf", budget);
  if (!information) return std::nullopt;
  return IsoBoxes::first(information->body, "stbl", budget);
}

TimecodeReadResult result(const MoovLookup& moov, const MediaFile& file, Budget& budget) {
  switch (moov.kind) {
    case MoovLookup::Kind::notBoxFile:
      return TimecodeReadResult::unreadableFormat();
    case MoovLookup::Kind::noMovieBox:
      return TimecodeReadResult::none();
    case MoovLookup::Kind::payload:
      break;
  }
  const double duration = movieDuration(moov.payload, budget);
  IsoBoxes::Walk children(moov.payload, budget);
  while (std::optional<Box> child = children.next()) {
    if (child->type != "trak") continue;
    if (std::optional<ClipTimecode> clip = trackTimecode(child->body, duration, file, budget)) {
      return TimecodeReadResult::found(*clip);
    }
  }
  return TimecodeReadResult::none();
}

TimecodeReadResult result(const std::filesystem::path& path, FileCalls& calls) {
  std::optional<MediaFile> file = MediaFile::open(path, calls);
  if (!file) return TimecodeReadResult::unreadableFormat();
  Budget budget(kMostBoxes);
  const MoovLookup moov = topLevelMoov(*file, budget);
  return result(moov, *file, budget);
}

}  // namespace ardentwick::ISOBMFFTimecode
