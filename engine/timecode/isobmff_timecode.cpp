#include "engine/timecode/isobmff_timecode.h"

#include <array>
#include <string_view>

#include "engine/timecode/byte_reading.h"

namespace ardentwick::ISOBMFFTimecode {

namespace {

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

std::optional<ClipTimecode> timecodeInMoov(std::span<const std::byte> moov, const MediaFile& file) {
  const std::vector<Box> children = boxes(moov);
  const double duration = movieDuration(children);
  for (const Box& track : children) {
    if (track.type != "trak") continue;
    std::optional<Box> table = sampleTable(track);
    if (!table) continue;
    const std::vector<Box> tableChildren = boxes(table->body);
    std::optional<Box> descriptions = firstBox(tableChildren, "stsd");
    if (!descriptions) continue;
    if (ByteReading::fourCC(descriptions->body, 12) != "tmcd") continue;
    std::optional<std::uint64_t> flags = big(descriptions->body, 28, 4);
    std::optional<std::uint64_t> timeScale = big(descriptions->body, 32, 4);
    std::optional<std::uint64_t> frameDuration = big(descriptions->body, 36, 4);
    if (!flags || !timeScale || !frameDuration || *frameDuration == 0) continue;
    std::optional<FrameRate> rate =
        FrameRates::nearest(static_cast<double>(*timeScale) / static_cast<double>(*frameDuration));
    if (!rate) continue;
    std::optional<std::uint64_t> offset = firstChunkOffset(tableChildren);
    if (!offset) continue;
    std::optional<std::vector<std::byte>> sample = file.read(*offset, 4);
    if (!sample || sample->size() < 4) continue;
    const auto frameNumber = static_cast<std::int32_t>(*big(*sample, 0, 4));
    Timecode start(frameNumber, *rate, (*flags & 1) != 0);
    return ClipTimecode{start, *rate, duration, TimecodeSource::embedded};
  }
  return std::nullopt;
}

}  // namespace

std::vector<Box> boxes(std::span<const std::byte> bytes) {
  std::vector<Box> list;
  const auto length = static_cast<std::uint64_t>(bytes.size());
  std::uint64_t position = 0;
  while (true) {
    const auto at = static_cast<std::int64_t>(position);
    std::optional<std::uint64_t> size = big(bytes, at, 4);
    std::optional<std::string> type = ByteReading::fourCC(bytes, at + 4);
    if (!size || !type) break;
    const std::uint64_t remaining = length - position;
    std::uint64_t header = 8;
    std::uint64_t boxSize = *size;
    if (*size == 0) {
      boxSize = remaining;
    } else if (*size == 1) {
      std::optional<std::uint64_t> large = big(bytes, at + 8, 8);
      if (!large || *large < 16) break;
      boxSize = *large;
      header = 16;
    } else if (*size < 8) {
      break;
    }
    if (boxSize > remaining) break;
    list.push_back(Box{*type, bytes.subspan(position + header, boxSize - header)});
    position += boxSize;
  }
  return list;
}

std::optional<Box> firstBox(const std::vector<Box>& list, std::string_view type) {
  for (const Box& box : list) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

MoovLookup topLevelMoov(const MediaFile& file) {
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

double movieDuration(const std::vector<Box>& moovChildren) {
  std::optional<Box> header = firstBox(moovChildren, "mvhd");
  if (!header) return 0;
  const bool version1 = !header->body.empty() && header->body[0] == std::byte{1};
  std::optional<std::uint64_t> timeScale = big(header->body, version1 ? 20 : 12, 4);
  std::optional<std::uint64_t> duration = big(header->body, version1 ? 24 : 16, version1 ? 8 : 4);
  if (!timeScale || !duration || *timeScale == 0) return 0;
  return static_cast<double>(*duration) / static_cast<double>(*timeScale);
}

std::optional<std::uint64_t> firstChunkOffset(const std::vector<Box>& sampleTable) {
  if (std::optional<Box> chunks = firstBox(sampleTable, "stco")) {
    std::optional<std::uint64_t> count = big(chunks->body, 4, 4);
    if (count && *count >= 1) return big(chunks->body, 8, 4);
  }
  std::optional<Box> chunks = firstBox(sampleTable, "co64");
  if (!chunks) return std::nullopt;
  std::optional<std::uint64_t> count = big(chunks->body, 4, 4);
  if (!count || *count == 0) return std::nullopt;
  return big(chunks->body, 8, 8);
}

std::optional<Box> sampleTable(const Box& track) {
  std::optional<Box> media = firstBox(boxes(track.body), "mdia");
  if (!media) return std::nullopt;
  std::optional<Box> information = firstBox(boxes(media->body), "minf");
  if (!information) return std::nullopt;
  return firstBox(boxes(information->body), "stbl");
}

TimecodeReadResult result(const std::filesystem::path& path, FileCalls& calls) {
  std::optional<MediaFile> file = MediaFile::open(path, calls);
  if (!file) return TimecodeReadResult::unreadableFormat();
  MoovLookup moov = topLevelMoov(*file);
  switch (moov.kind) {
    case MoovLookup::Kind::notBoxFile:
      return TimecodeReadResult::unreadableFormat();
    case MoovLookup::Kind::noMovieBox:
      return TimecodeReadResult::none();
    case MoovLookup::Kind::payload:
      break;
  }
  std::optional<ClipTimecode> clip = timecodeInMoov(moov.payload, *file);
  return clip ? TimecodeReadResult::found(*clip) : TimecodeReadResult::none();
}

}  // namespace ardentwick::ISOBMFFTimecode
