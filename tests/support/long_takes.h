#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Long takes as cameras and recorders write them, hours long yet small on disk: the ffmpeg
// command writes a one-second clip of the layout, whose sample descriptions (the codecs'
// settings) the take keeps, and the take's movie box is then written for real with honest
// tables for every sample of the whole length. The media data the tables point into is a hole
// (sparse), which reads as zeros, but for the clip's own samples at its start: the timecode
// sample and the first two seconds of pictures and AAC, which decode.
namespace ardentwick::testing::LongTakes {

struct Layout {
  double seconds = 3600;
  int rateNumerator = 60000;  // picture rate
  int rateDenominator = 1001;
  int pcmTracks = 0;                    // mono 48 kHz 16-bit PCM tracks, 1,024 samples a chunk
  bool aac = false;                     // one mono 48 kHz AAC track, one frame a chunk
  std::optional<std::string> timecode;  // "10:00:00:00": a timecode track (QuickTime only)
  std::string make, model;              // the camera's, in the movie's user data when set
  std::uint32_t pictureBytes = 100;     // each later H.264 picture (the ffmpeg command's at 64x36)
  std::uint32_t aacFrameBytes = 8;      // each later AAC frame (silence)
};

// What was written.
struct Take {
  std::uint64_t fileBytes = 0;
  std::uint64_t movieBoxBytes = 0;
  std::uint64_t samples = 0;  // pictures, sound samples (PCM counts each sample) and timecode
  std::uint64_t chunks = 0;
};

// Writes `file`, a QuickTime movie or an MP4 by its extension (.mov or .mp4; AAC wants .mp4): the
// media data first, then the movie box, as the ffmpeg command lays them out. Throws
// std::runtime_error when it cannot.
Take write(const std::filesystem::path& file, const Layout& layout);

// A sound recorder's take as one RF64 Broadcast WAV (a data size past 32 bits in its 'ds64'
// chunk, as recorders write takes of 4 GiB and more): mono 16-bit PCM whose 'bext' time
// reference is the time of day of its first sample. The sound is silence, a hole, but for the
// stretches given.
struct Recording {
  struct Sound {
    double at = 0;  // seconds from the take's start
    std::vector<float> samples;
  };

  double seconds = 3600;
  int rate = 48000;
  double startsAt = 0;  // seconds since midnight
  std::vector<Sound> sounds;
};

// Writes the take and returns its size in bytes. Throws std::runtime_error when it cannot.
std::uint64_t writeRecording(const std::filesystem::path& file, const Recording& recording);

}  // namespace ardentwick::testing::LongTakes
