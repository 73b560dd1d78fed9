#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/file_calls.h"
#include "engine/timecode/timecode.h"

namespace ardentwick::LTCDecoder {

// Linear timecode recorded as sound: finds the channel that carries it and the timecode of the
// file's first sample. Pure signal steps, each usable on its own.

// The 16 bits that end every LTC word, in the order they arrive (0x3FFD from bit 15 down).
const std::array<bool, 16>& syncWord();

// One recovered bit: its value and when its cell begins (seconds from the first sample).
struct Bit {
  bool value = false;
  double time = 0;

  friend bool operator==(const Bit&, const Bit&) = default;
};

// One decoded LTC word; `start` is the time of its first bit.
struct Frame {
  int h = 0;
  int m = 0;
  int s = 0;
  int f = 0;  // 0 to 39 as read; checked against the rate later
  bool dropFrame = false;
  double start = 0;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// The timecode of the first word kept and when that word starts.
struct Decoded {
  Timecode timecode;
  double offsetSeconds = 0;

  friend bool operator==(const Decoded&, const Decoded&) = default;
};

// The first channel that carries LTC (counted as AudioLoader lists channels) and the clip
// timecode at the file's first sample.
struct Found {
  int channel = 0;
  ClipTimecode timecode;

  friend bool operator==(const Found&, const Found&) = default;
};

// Loads the first 10 s of every channel at 48 kHz and decodes them in order; nothing when no
// channel decodes or the sound cannot be loaded. The duration is the file's, 0 when it states
// none. Throws only Cancelled, when `stop` is requested during the load.
//
// The load and the decoding run in the reader helper (engine/helper), under limits that follow
// the file's size: the file is opened here through `calls` and the helper reads it through the
// descriptor. A file the helper cannot load, or a helper ended by its limits or a crash, gives
// nothing, with the reason in the log; `stop` ends the helper. A seam whose descriptors are not
// the system's (files held in memory) has its file searched in this process, through the seam.
std::optional<Found> ltcChannel(const std::filesystem::path& file, std::stop_token stop = {},
                                FileCalls& calls = systemFileCalls());

// The first channel that carries LTC and its first word kept, as the helper finds them.
struct FirstWord {
  int channel = 0;
  Decoded decoded;

  friend bool operator==(const FirstWord&, const FirstWord&) = default;
};

// The search of ltcChannel decoded in the calling process, every read through `calls`: what the
// helper's job runs. Nothing when no channel decodes; throws what AudioLoader::load throws.
namespace InProcess {
std::optional<FirstWord> firstWord(const std::filesystem::path& file, std::stop_token stop = {},
                                   FileCalls& calls = systemFileCalls());
}  // namespace InProcess

// The helper's job: the search over the file of its one descriptor.
inline constexpr std::string_view kJobName = "ltc-search";
std::string runJob(std::string_view request, std::span<const int> fds);

// The timecode of the first word of the first run of at least three consecutive frame numbers,
// its rate confirmed by a least-squares fit of word times, and that word's start; nothing when
// the channel holds no such LTC.
std::optional<Decoded> decode(std::span<const float> samples, double sampleRate);

// Zero crossings, in samples (fractional), of the signal less its local mean, counted only
// where the signal swings past a threshold set per 10 ms block; silent blocks give none.
std::vector<double> zeroCrossings(std::span<const float> samples, double sampleRate);

// The valid words in crossing times (seconds), recovered from biphase-mark intervals.
std::vector<Frame> frames(std::span<const double> crossings);

// Reads 80 bits as a word; nothing when a units digit exceeds 9 or the time is out of range.
std::optional<Frame> parse(std::span<const Bit> bits);

}  // namespace ardentwick::LTCDecoder
