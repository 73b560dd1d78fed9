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

// The movie box (and track or fragment box at the top of a file) any file may have: a long
// take with many tracks needs a few MiB an hour (one hour of 60p video with eight PCM tracks
// and timecode, as the ffmpeg command writes it: 6.9 MiB).
inline constexpr std::uint64_t kLargestMovieBox = 32ULL * 1024 * 1024;

// A larger movie box is taken only while the media it indexes is at least a quarter of its
// size: a movie box of 4/5 of the file at most. A movie box costs the demuxer about its size in
// memory, so the cost follows what the file holds. The smallest media the ffmpeg command writes
// beside its tables (a black 64x36 picture, silent AAC) is two thirds of its movie box.
std::uint64_t largestMovieBox(std::uint64_t fileBytes);

// The index entries the demuxer may build over every track of any file: a little under a second
// of its time and about 150 MB.
inline constexpr std::uint64_t kMostIndexEntries = 3'000'000;

// Beyond them, an index entry for every kBytesPerIndexEntry bytes of the file: an entry stands
// for a sample or a chunk of them, and a real one holds far more (the ffmpeg command's black
// 64x36 H.264 with silent AAC: 25 bytes an entry, movie box included; PCM chunks: 2 KB). A
// 12-hour 60p take with one picture and one sound track needs about 4.6 million entries.
inline constexpr std::uint64_t kBytesPerIndexEntry = 8;
std::uint64_t indexBudget(std::uint64_t fileBytes);

// The most boxes one file's check walks, top-level boxes included.
inline constexpr std::uint64_t kMostBoxes = 1'000'000;

// Why the demuxer may not be given a file.
enum class Refusal {
  unreadable,           // a read failed
  tooManyBoxes,         // more than kMostBoxes
  tooDeep,              // boxes nested deeper than the demuxer reads
  movieBoxTooLarge,     // a movie box larger than largestMovieBox
  compressedMovie,      // a compressed movie header, which would be inflated unseen
  tableOutOfPlace,      // a sample table outside a track, or inside a sample description
  repeatedTable,        // two tables of one kind in one track
  trackInTrack,         // a track inside a track
  entriesBeyondBox,     // a table claims more entries than its box holds
  descriptionOutOfBox,  // a sample description ends past its box, or may read into the next
  samplesBeyondFile,    // the tracks claim more samples than the file has bytes
  indexOverBudget,      // the index over every track would pass indexBudget
};

std::string_view describe(Refusal refusal);

// Nothing when the demuxer may be given the file; else why not.
std::optional<Refusal> check(ByteSource& file);

}  // namespace ardentwick::MovieCheck
