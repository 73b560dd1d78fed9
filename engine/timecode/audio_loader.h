#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/timecode/asset_probe.h"

namespace ardentwick {

// A file's sound as 32-bit float samples, one list per channel: the channels of the first
// audio stream in their order, then those of the next, and so on. Nothing is mixed or
// normalised.
struct AudioChannels {
  double sampleRate = 0;
  std::vector<std::vector<float>> channels;

  friend bool operator==(const AudioChannels&, const AudioChannels&) = default;
};

// Why a file's sound could not be loaded; what() is the short text.
class AudioLoadError : public Error {
 public:
  enum class Kind { cannotRead };

  static AudioLoadError cannotRead(std::string text);

  Kind kind() const noexcept { return m_kind; }
  const std::string& text() const noexcept { return m_text; }

 private:
  AudioLoadError(Kind kind, std::string text);

  Kind m_kind;
  std::string m_text;
};

namespace AudioLoader {

// Decodes every audio stream of `file` to float samples at `sampleRate` (a whole number of
// samples per second), limited to the first `maxSeconds` when given. All streams are read in
// one pass over the file, every read through `calls`, as one work on the blocking pool while
// the caller waits.
//
// Each channel is brought to the target length (the limit times the rate): cut when longer,
// padded with zeros when short by at most 64 samples, left short otherwise. A file without
// audio gives no channels.
//
// A stream whose sample rate lies outside 1 kHz to 768 kHz is no sound this loader reads ("no
// audio format"). Resampling runs in bounded steps, and a stream takes nothing past the length
// its channels are cut to, so no packet can make more sound than was asked for.
//
// Throws AudioLoadError ("bad sample rate" before the file is opened, "no audio format",
// "cannot add audio output", "startReading failed", "read failed"), what AssetProbe::openOrThrow
// throws when the file cannot be opened, MediaError for every read or decoding failure (call
// "allocate" when memory runs out), and Cancelled when `stop` is requested (checked between
// packets). Never returns partial audio.
AudioChannels load(const std::filesystem::path& file, double sampleRate,
                   std::optional<double> maxSeconds, std::stop_token stop = {},
                   FileCalls& calls = systemFileCalls());

// The length every channel is brought to: the limit (the maximum when below the duration,
// else the duration) times the rate, rounded half away from zero. Nothing when the limit is
// negative or not finite, or the product does not stay below 2^53.
std::optional<std::size_t> targetLength(std::optional<double> maxSeconds, double durationSeconds,
                                        double sampleRate);

// The length rule for one channel.
void fitToLength(std::vector<float>& channel, std::size_t target);

}  // namespace AudioLoader
}  // namespace ardentwick
