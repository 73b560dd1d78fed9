#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/audio_signal.h"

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

// The most memory one signal may take: fourteen hours at 8 kHz in 16 bits (806.4 MB), so a
// recorder's whole day in one file still loads (a WAV of 4 GiB holds 13.5 hours of mono 16-bit
// sound at 44.1 kHz). The sync holds one file's signal at a time (and the envelopes of its
// reference takes, 4 KB a second).
inline constexpr std::size_t kLargestSignal = std::size_t{14} * 3600 * 8000 * sizeof(std::int16_t);

}  // namespace AudioLoader

// Which one signal of a file's sound is kept for matching.
struct SignalRequest {
  enum class Kind {
    // The sum of every channel whose level (the root-mean-square of its samples) is at least
    // `levelFloor`; channels of different streams add over the length of the first one kept.
    mixed,
    // The first channel, in order, whose samples are not one value throughout (silence, an
    // offset) and that `usable` accepts (any such, without a test).
    firstUsable,
  };

  Kind kind = Kind::mixed;
  double sampleRate = 8000;
  std::optional<int> leaveOut;  // a channel never used, by its place among all channels
  float levelFloor = 0;
  std::function<bool(const AudioSignal&)> usable;
  // The most memory the signal may take, in bytes.
  std::size_t room = AudioLoader::kLargestSignal;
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

// Loads one signal of `file`'s whole sound as `request` asks, at the request's rate, the whole
// length of the file (each stream brought to the length rule of `load`). Only the streams that
// hold a channel asked for are decoded; their channels are summed (mixed) or one is picked
// (firstUsable) before the rate is changed, so one signal is resampled and kept, whatever the
// number of channels. A channel's level is judged on the file's own samples. A mixed load where
// a channel below the level floor is not silence, and a channel that `usable` turns down, take
// one more pass over the file; each pass has the request's whole room, and the signal of one
// pass is let go before the next begins.
//
// A pass that would take more than the request's room, or more than 64 samples of signal per
// byte of the file, fails with AudioLoadError "more sound than one load may hold": from the file's
// stated length before anything is decoded, else as soon as the signal grows past either. No
// channel to use gives an empty signal at the asked rate. Throws as `load` does otherwise.
//
// Each pass decodes in the reader helper (engine/helper), under limits that follow the request's
// room and the file's size (engine/platform/reader_file.h): the file is opened here through `calls`
// and the helper opens it anew through the descriptor's /proc/self/fd name. A drive's failed read
// is MediaError "read" with the system's text. Anything else that ends the file in the helper
// throws AudioLoadError in the application's words, the raw text in the log: a decoder's own
// error, a crash or a reply that is no pass this call asked for (a signal at another rate, the
// shared memory not holding what the reply names) "the file is damaged"; a helper ended at its
// CPU or memory limit, or a decoder out of memory, "the file needs more time or memory than one
// file may take"; no helper "the reader is missing or broken". A file that ended a helper at its
// limit is not read again (ReaderFile::call). `stop` ends the helper and throws Cancelled.
AudioSignal loadSignal(const std::filesystem::path& file, const SignalRequest& request,
                       std::stop_token stop = {}, FileCalls& calls = systemFileCalls());

// The same load decoded in the calling process, every read through `calls`: what the helper's
// job runs, and what the fuzz target drives.
namespace InProcess {
AudioSignal loadSignal(const std::filesystem::path& file, const SignalRequest& request,
                       std::stop_token stop = {}, FileCalls& calls = systemFileCalls());
}  // namespace InProcess

// The helper's job: one pass of a signal load over the file of its one descriptor.
inline constexpr std::string_view kSignalJobName = "sound-signal";
std::string runSignalJob(std::string_view request, std::span<const int> fds);

// The length every channel is brought to: the limit (the maximum when below the duration,
// else the duration) times the rate, rounded half away from zero. Nothing when the limit is
// negative or not finite, or the product does not stay below 2^53.
std::optional<std::size_t> targetLength(std::optional<double> maxSeconds, double durationSeconds,
                                        double sampleRate);

// The length rule for one channel.
void fitToLength(std::vector<float>& channel, std::size_t target);
// The length a channel of `length` samples is brought to.
std::size_t fittedLength(std::size_t length, std::size_t target);

}  // namespace AudioLoader
}  // namespace ardentwick
