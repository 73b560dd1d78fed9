#pragma once

#include <cstdint>

#include "engine/media/byte_source.h"

// The chunk walk of WAV files, bounded: a recorder's file holds a dozen chunks (format, bext,
// iXML, padding, the sound, a list or two), while a file of a few megabytes can hold a million
// empty ones, each a step of every walk and, in FFmpeg's WAV demuxer, a look at the file's
// length through the file system.
namespace ardentwick::WavChunks {

// The most chunks one walk of a WAV file takes, before and after its sound together.
inline constexpr std::uint64_t kMostChunks = 1024;

// Whether FFmpeg's WAV demuxer may be given the file: a RIFF, RIFX, RF64 or BW64 WAVE file
// whose chunks, walked as the demuxer walks them (the sub-chunks of an INFO list included),
// number at most kMostChunks. Any other file passes. False also when a read fails.
bool fitsDemuxer(ByteSource& file);

}  // namespace ardentwick::WavChunks
