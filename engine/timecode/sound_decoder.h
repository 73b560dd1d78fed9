#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/timecode/audio_loader.h"
#include "engine/timecode/audio_signal.h"

// The sound loader's decoding: FFmpeg demuxes, decodes and resamples a file's audio streams in
// one pass, into every channel or into one signal. What is asked for (the length rule, which
// channels a signal keeps, how many passes a load takes) is AudioLoader's. Both run on the
// calling thread; the loader hands them to the blocking pool.
namespace ardentwick::SoundDecoder {

// A channel this much shorter than its target is padded to it; a shorter one stays short.
inline constexpr std::size_t kPaddingLimit = 64;
// Sound is judged by the file's size, from the length the file states or, where it states none,
// while it is decoded: at 8 kHz a byte of real sound gives a few samples, a byte of silence in the
// codecs cameras and recorders use a few dozen at most (about 20 in AAC, 40 to 50 in FLAC), while
// 36 bytes of forged FLAC frame claim 65,535 samples of 8 channels.
inline constexpr std::size_t kMostSamplesPerByte = 64;
inline constexpr const char* kTooMuchSound = "more sound than one load may hold";

// What one pass over a file gives of a signal.
struct SignalPass {
  AudioSignal signal;
  std::vector<char> candidates;      // per channel: not the one left out
  std::vector<double> levels;        // per channel, root-mean-square (NaN without samples)
  std::vector<char> sounding;        // per channel
  std::vector<char> varying;         // per channel
  std::vector<char> summed;          // per channel: summed into the signal
  std::vector<int> channelTrack;     // per channel, its stream's place among the streams
  std::vector<std::size_t> lengths;  // per stream, the signal samples it gave (fitted)
};

// Chooses the channels a signal takes, by their place among all channels, from those that may
// be used (every channel but the one left out).
using Choice = std::function<std::vector<char>(const std::vector<char>& candidates)>;

// Every channel of every audio stream at `sampleRate`, each brought to the length rule;
// with `wanted`, a stream stops once it has that many samples per channel. Throws as
// AudioLoader::load does.
AudioChannels channels(const std::filesystem::path& file, double sampleRate,
                       std::optional<double> maxSeconds, std::optional<std::size_t> wanted,
                       const std::stop_token& stop, FileCalls& calls);

// One pass over the file keeping, in one signal at the request's rate, the channels `choose`
// takes, and judging every channel that may be used. With `loudOnly`, a channel taken that
// sounds below the request's level floor over the first seconds of its stream is left out of
// the sum (the pass's `summed` tells which were kept); the sum is formed once that much has been
// looked at, as it would have been had those channels been chosen from the start. The signal may
// take `room` bytes. Throws as AudioLoader::loadSignal does.
SignalPass signal(const std::filesystem::path& file, const SignalRequest& request, Choice choose,
                  bool loudOnly, std::size_t room, const std::stop_token& stop, FileCalls& calls);

}  // namespace ardentwick::SoundDecoder
