/*
 * Finds the start timecode in the timecode track of an MP4 or QuickTime style file. topLevelMoov
 * steps over the top-level boxes to the movie box, then result reads the movie's duration and
 * tries the tracks in order until trackTimecode accepts one. That function checks the sample
 * description, takes rate and flags from it, and follows the first chunk offset to the frame
 * number stored among the media data. One Budget is passed through all these steps, so the box
 * limit holds for the whole search and not for each walk.
 */
#include "engine/timecode/isobmff_timecode.h"

#include <array>
#include <string_view>

#include "engine/timecode/byte_reading.h"

namespace ardentwick::ISOBMFFTimecode {

namespace {

using IsoBoxes::Budget;
using IsoBoxes::FileBox;
using IsoBoxes::Range;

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

// Gives a copy, so the bytes do not depend on later reads through `file`. A failed read gives an
// empty vector, from which the readers of ByteReading then answer nothing.
std::vector<std::byte> bodyHead(BufferedBytes& file, Range body, std::size_t count) {
  std::optional<std::span<const std::byte>> bytes = file.at(body.offset, count, body.end());
  if (!bytes) return {};
  return std::vector<std::byte>(bytes->begin(), bytes->end());
}

std::optional<ClipTimecode> trackTimecode(BufferedBytes& file, Range track, double duration,
                                          Budget& budget) {
  std::optional<FileBox> table = sampleTable(file, track, budget);
  if (!table) return std::nullopt;
  std::optional<FileBox> descriptions = IsoBoxes::first(file, table->body, "stsd", budget);
  if (!descriptions) return std::nullopt;
  // The first entry starts 8 bytes into the body, after version, flags and entry count, so its
  // type is at 12. The fields used from a timecode entry end at byte 40.
  const std::vector<std::byte> head = bodyHead(file, descriptions->body, 40);
  if (ByteReading::fourCC(head, 12) != "tmcd") return std::nullopt;
  std::optional<std::uint64_t> flags = big(head, 28, 4);
  std::optional<std::uint64_t> timeScale = big(head, 32, 4);
  std::optional<std::uint64_t> frameDuration = big(head, 36, 4);
  if (!flags || !timeScale || !frameDuration || *frameDuration == 0) return std::nullopt;
  // A time scale of 30000 with a frame duration of 1001 is about 29.97 frames a second.
  std::optional<FrameRate> rate =
      FrameRates::nearest(static_cast<double>(*timeScale) / static_cast<double>(*frameDuration));
  if (!rate) return std::nullopt;
  std::optional<std::uint64_t> offset = firstChunkOffset(file, table->body, budget);
  if (!offset) return std::nullopt;
  // Chunk offsets count from the start of the file, not from a box, so the read is bounded by the
  // file's size.
  std::optional<std::span<const std::byte>> sample = file.at(*offset, 4, file.size());
  if (!sample || sample->size() < 4) return std::nullopt;
  // The stored frame number is signed: FF FF FF FF is frame -1.
  const auto frameNumber = static_cast<std::int32_t>(*big(*sample, 0, 4));
  Timecode start(frameNumber, *rate, (*flags & 1) != 0);
  return ClipTimecode{start, *rate, duration, TimecodeSource::embedded};
}

MoovLookup topLevelMoov(BufferedBytes& file, Budget& budget) {
  const std::uint64_t size = file.size();
  std::uint64_t offset = 0;
  bool first = true;
  // Running out of readable headers before a single box was passed means this is no box file;
  // after that, it only means that no movie box was found.
  auto stop = [&first] {
    return MoovLookup{first ? MoovLookup::Kind::notBoxFile : MoovLookup::Kind::noMovieBox, {}};
  };
  const MoovLookup noMovieBox{MoovLookup::Kind::noMovieBox, {}};
  while (true) {
    const std::uint64_t remaining = size - offset;
    if (remaining < 8) return stop();
    // Only the header: what follows is media data, or the movie box walked box by box.
    std::optional<std::span<const std::byte>> header = file.at(offset, 16, offset + 16);
    if (!header || header->size() < 8) return stop();
    // The header holds at least 8 bytes here, so size and type can be taken without a check. The
    // 64-bit size needs all 16 and is checked on its own.
    const std::uint64_t size32 = *big(*header, 0, 4);
    const std::string type = *ByteReading::fourCC(*header, 4);
    // Only the first box has to be of a known type; unknown types after it are stepped over.
    if (first && !knownTopLevel(type)) return MoovLookup{MoovLookup::Kind::notBoxFile, {}};
    if (!budget.take()) return noMovieBox;

    std::uint64_t boxSize = size32;
    std::uint64_t headerLength = 8;
    if (size32 == 0) {
      // Size 0 means the box runs to the end of the file, so unless it is the movie box the next
      // round finds nothing left and stops.
      boxSize = remaining;
    } else if (size32 == 1) {
      std::optional<std::uint64_t> large = big(*header, 8, 8);
      // A large size counts its own 16-byte header, so a smaller value cannot be right.
      if (!large || *large < 16 || *large > remaining) return noMovieBox;
      boxSize = *large;
      headerLength = 16;
    } else if (size32 < 8 || size32 > remaining) {
      return noMovieBox;
    }

    if (type == "moov") {
      const std::uint64_t payloadLength = boxSize - headerLength;
      if (payloadLength == 0 || payloadLength > MovieCheck::largestMovieBox(size)) {
        return noMovieBox;
      }
      return MoovLookup{MoovLookup::Kind::payload, Range{offset + headerLength, payloadLength}};
    }
    // Each size that gets here is at least 8 and at most `remaining`, so the walk moves on with
    // every box and `offset` never passes `size`, which keeps their unsigned difference from
    // wrapping.
    offset += boxSize;
    first = false;
  }
}

// Gives 0 when the duration cannot be read, which does not keep a timecode from being found. A
// duration of 90000 at a time scale of 600 is 150 s.
double movieDuration(BufferedBytes& file, Range moov, Budget& budget) {
  std::optional<FileBox> header = IsoBoxes::first(file, moov, "mvhd", budget);
  if (!header) return 0;
  const std::vector<std::byte> body = bodyHead(file, header->body, 32);
  // Version 1 widens the two dates before the time scale from 4 to 8 bytes each, moving it from 12
  // to 20, and widens the duration as well.
  const bool version1 = !body.empty() && body[0] == std::byte{1};
  std::optional<std::uint64_t> timeScale = big(body, version1 ? 20 : 12, 4);
  std::optional<std::uint64_t> duration = big(body, version1 ? 24 : 16, version1 ? 8 : 4);
  if (!timeScale || !duration || *timeScale == 0) return 0;
  return static_cast<double>(*duration) / static_cast<double>(*timeScale);
}

// The 32-bit table is tried first, and the 64-bit one only when that is missing or has no entries.
// In both, the entry count is at byte 4 and the first offset at 8.
std::optional<std::uint64_t> firstChunkOffset(BufferedBytes& file, Range sampleTable,
                                              Budget& budget) {
  if (std::optional<FileBox> chunks = IsoBoxes::first(file, sampleTable, "stco", budget)) {
    const std::vector<std::byte> body = bodyHead(file, chunks->body, 12);
    std::optional<std::uint64_t> count = big(body, 4, 4);
    if (count && *count >= 1) return big(body, 8, 4);
  }
  std::optional<FileBox> chunks = IsoBoxes::first(file, sampleTable, "co64", budget);
  if (!chunks) return std::nullopt;
  const std::vector<std::byte> body = bodyHead(file, chunks->body, 16);
  std::optional<std::uint64_t> count = big(body, 4, 4);
  if (!count || *count == 0) return std::nullopt;
  return big(body, 8, 8);
}

// Goes down the first mdia, minf and stbl boxes in turn; a missing level gives nothing.
std::optional<FileBox> sampleTable(BufferedBytes& file, Range track, Budget& budget) {
  std::optional<FileBox> media = IsoBoxes::first(file, track, "mdia", budget);
  if (!media) return std::nullopt;
  std::optional<FileBox> information = IsoBoxes::first(file, media->body, "minf", budget);
  if (!information) return std::nullopt;
  return IsoBoxes::first(file, information->body, "stbl", budget);
}

TimecodeReadResult result(const MoovLookup& moov, BufferedBytes& file, Budget& budget) {
  switch (moov.kind) {
    case MoovLookup::Kind::notBoxFile:
      return TimecodeReadResult::unreadableFormat();
    case MoovLookup::Kind::noMovieBox:
      return TimecodeReadResult::none();
    case MoovLookup::Kind::payload:
      break;
  }
  const double duration = movieDuration(file, moov.payload, budget);
  IsoBoxes::FileWalk children(file, moov.payload, budget);
  while (std::optional<FileBox> child = children.next()) {
    if (child->type != "trak") continue;
    // A track that is not a usable timecode track is passed over, so one with a bad rate or sample
    // does not end the search.
    if (std::optional<ClipTimecode> clip = trackTimecode(file, child->body, duration, budget)) {
      return TimecodeReadResult::found(*clip);
    }
  }
  return TimecodeReadResult::none();
}

TimecodeReadResult result(const std::filesystem::path& path, FileCalls& calls) {
  std::optional<MediaFile> file = MediaFile::open(path, calls);
  if (!file) return TimecodeReadResult::unreadableFormat();
  BufferedBytes bytes(*file);
  // Shared by the top-level walk and the search inside the movie box, so boxes passed in the first
  // leave fewer for the second.
  Budget budget(kMostBoxes);
  const MoovLookup moov = topLevelMoov(bytes, budget);
  return result(moov, bytes, budget);
}

}  // namespace ardentwick::ISOBMFFTimecode
