#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/timecode/media_file.h"
#include "engine/timecode/timecode.h"

namespace ardentwick::ISOBMFFTimecode {

// The start timecode of a QuickTime or ISO base media file, by walking its boxes: the first track
// whose first sample description is 'tmcd', the frame number in its first sample, the length
// from the movie header. Reads box headers, the movie box (up to 256 MiB) and four sample bytes.
// `unreadableFormat` for a file that is no box file, `none` for one without a usable timecode.
TimecodeReadResult result(const std::filesystem::path& file, FileCalls& calls = systemFileCalls());

// The walk itself, shared with the timecode reader's own track reader.

// A box: its type and its body (the bytes after the header), a view into the bytes walked.
struct Box {
  std::string type;
  std::span<const std::byte> body;
};

// The well-formed boxes of a byte range in order, up to the first malformed one.
std::vector<Box> boxes(std::span<const std::byte> bytes);

// The first box of a type, or nothing.
std::optional<Box> firstBox(const std::vector<Box>& list, std::string_view type);

// The top-level movie box: its payload, no movie box (the file starts like a box file), or not
// a box file at all.
struct MoovLookup {
  enum class Kind { payload, noMovieBox, notBoxFile };
  Kind kind = Kind::notBoxFile;
  std::vector<std::byte> payload;  // only with `payload`
};
MoovLookup topLevelMoov(const MediaFile& file);

// The movie header's duration in seconds; 0 without a usable one.
double movieDuration(const std::vector<Box>& moovChildren);

// The file offset of the first chunk of a sample table ("stco", else "co64"), or nothing.
std::optional<std::uint64_t> firstChunkOffset(const std::vector<Box>& sampleTable);

// The sample table of a track: trak/mdia/minf/stbl, or nothing.
std::optional<Box> sampleTable(const Box& track);

}  // namespace ardentwick::ISOBMFFTimecode
