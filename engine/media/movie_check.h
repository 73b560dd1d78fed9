#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/media/byte_source.h"

// What a movie's header may ask of FFmpeg's movie demuxer before the demuxer is given the file.
// The demuxer believes the counts of a movie's sample tables: a table of a few bytes can claim
// ten million samples, and each sample then costs an index entry of memory and time. So the
// file's boxes are walked first, from its first byte and the way the demuxer walks them, without
// holding any box whole: every table's entries must lie inside its box, the samples the tracks
// claim must have bytes of the file to lie in (one each at least), and the index the demuxer
// would build over every track must fit a budget. A file that holds no movie box passes.
namespace ardentwick::MovieCheck {

// The largest movie box (and track or fragment box at the top of a file) checked: a long take
// with many tracks needs a few MiB (one hour of 60p video with eight PCM tracks and timecode, as
// the ffmpeg command writes it: 6.9 MiB), so this leaves room for hours of the heaviest layouts.
inline constexpr std::uint64_t kLargestMovieBox = 32ULL * 1024 * 1024;

// The most entries the demuxer's index may take over every track: a little under a second of
// its time and about 150 MB. The hour above needs 1.57 million; a 60p camera take with one
// video, one sound and one metadata track needs about 650,000 an hour.
inline constexpr std::uint64_t kMostIndexEntries = 3'000'000;

// The most boxes one file's check walks, top-level boxes included.
inline constexpr std::uint64_t kMostBoxes = 1'000'000;

// Why the demuxer may not be given a file.
enum class Refusal {
  unreadable,           // a read failed
  tooManyBoxes,         // more than kMostBoxes
  tooDeep,              // boxes nested deeper than the demuxer reads
  movieBoxTooLarge,     // a movie box larger than kLargestMovieBox
  compressedMovie,      // a compressed movie header, which would be inflated unseen
  tableOutOfPlace,      // a sample table outside a track, or inside a sample description
  repeatedTable,        // two tables of one kind in one track
  trackInTrack,         // a track inside a track
  entriesBeyondBox,     // a table claims more entries than its box holds
  descriptionOutOfBox,  // a sample description ends past its box, or may read into the next
  samplesBeyondFile,    // the tracks claim more samples than the file has bytes
  indexOverBudget,      // the index over every track would pass kMostIndexEntries
};

std::string_view describe(Refusal refusal);

// Nothing when the demuxer may be given the file; else why not.
std::optional<Refusal> check(ByteSource& file);

}  // namespace ardentwick::MovieCheck
