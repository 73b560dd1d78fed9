#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/byte_source.h"
#include "engine/media/iso_boxes.h"
#include "engine/media/movie_check.h"
#include "engine/platform/file_calls.h"
#include "engine/timecode/media_file.h"
#include "engine/timecode/timecode.h"

namespace ardentwick::ISOBMFFTimecode {

// The start timecode of a QuickTime or ISO base media file, by walking its boxes: the first track
// whose first sample description is 'tmcd', the frame number in its first sample, the length
// from the movie header. Reads box headers, what it needs of the movie box's boxes (never the
// box whole) and four sample bytes. `unreadableFormat` for a file that is no box file, `none` for
// one without a usable timecode.
TimecodeReadResult result(const std::filesystem::path& file, FileCalls& calls = systemFileCalls());

// The walk itself, shared with the timecode reader's own track reader.

// The boxes one file's walk may take, top-level boxes included: far more than any real movie
// holds, and few enough that a movie box of millions of tiny boxes costs little.
inline constexpr std::uint64_t kMostBoxes = 100'000;

// A movie box larger than this in any file is none, and so is a larger one than the file's
// size allows (MovieCheck::largestMovieBox): the same limit as for what FFmpeg's demuxer is given.
inline constexpr std::uint64_t kLargestMovieBox = MovieCheck::kLargestMovieBox;

// The top-level movie box: where its payload lies, no movie box (the file starts like a box
// file), or not a box file at all.
struct MoovLookup {
  enum class Kind { payload, noMovieBox, notBoxFile };
  Kind kind = Kind::notBoxFile;
  IsoBoxes::Range payload;  // only with `payload`
};
MoovLookup topLevelMoov(BufferedBytes& file, IsoBoxes::Budget& budget);

// What the movie box gives once its payload is found.
TimecodeReadResult result(const MoovLookup& moov, BufferedBytes& file, IsoBoxes::Budget& budget);

// The movie header's duration in seconds; 0 without a usable one.
double movieDuration(BufferedBytes& file, IsoBoxes::Range moov, IsoBoxes::Budget& budget);

// The file offset of the first chunk of a sample table body ("stco", else "co64"), or nothing.
std::optional<std::uint64_t> firstChunkOffset(BufferedBytes& file, IsoBoxes::Range sampleTable,
                                              IsoBoxes::Budget& budget);

// The sample table of a track's body: mdia/minf/stbl, or nothing.
std::optional<IsoBoxes::FileBox> sampleTable(BufferedBytes& file, IsoBoxes::Range track,
                                             IsoBoxes::Budget& budget);

// Up to `count` (at most BufferedBytes::kLargestRead) bytes at the start of a box's body; fewer
// where the body or file ends, none when a read fails.
std::vector<std::byte> bodyHead(BufferedBytes& file, IsoBoxes::Range body, std::size_t count);

// The clip timecode of one track by this walk's rules (its first sample description 'tmcd', the
// frame number read from its first chunk), or nothing.
std::optional<ClipTimecode> trackTimecode(BufferedBytes& file, IsoBoxes::Range track,
                                          double duration, IsoBoxes::Budget& budget);

}  // namespace ardentwick::ISOBMFFTimecode
