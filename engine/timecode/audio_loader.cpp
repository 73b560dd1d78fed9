#include "engine/timecode/audio_loader.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "engine/media/ffmpeg_input.h"
#include "engine/timecode/blocking_io.h"
#include "engine/timecode/sound_decoder.h"

namespace ardentwick {

namespace fs = std::filesystem;

AudioLoadError::AudioLoadError(Kind kind, std::string text)
    : Error(text), m_kind(kind), m_text(std::move(text)) {}

AudioLoadError AudioLoadError::cannotRead(std::string text) {
  return AudioLoadError(Kind::cannotRead, std::move(text));
}

namespace AudioLoader {

namespace {

// Products from 2^53 on are no longer whole sample counts a double can tell apart.
constexpr double kLargestTarget = 9007199254740992.0;

}  // namespace

std::optional<std::size_t> targetLength(std::optional<double> maxSeconds, double durationSeconds,
                                        double sampleRate) {
  double limit = durationSeconds;
  if (maxSeconds && *maxSeconds < durationSeconds) limit = *maxSeconds;
  if (!std::isfinite(limit) || limit < 0) return std::nullopt;
  double product = std::round(limit * sampleRate);
  if (!(product < kLargestTarget)) return std::nullopt;
  return static_cast<std::size_t>(product);
}

void fitToLength(std::vector<float>& channel, std::size_t target) {
  channel.resize(fittedLength(channel.size(), target), 0.0f);
}

std::size_t fittedLength(std::size_t length, std::size_t target) {
  if (length > target || target - length <= SoundDecoder::kPaddingLimit) return target;
  return length;
}

AudioChannels load(const fs::path& file, double sampleRate, std::optional<double> maxSeconds,
                   std::stop_token stop, FileCalls& calls) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
    throw AudioLoadError::cannotRead("bad sample rate");
  }

  // With a maximum, reading ends once the maximum's worth of samples is there.
  std::optional<std::size_t> wanted;
  if (maxSeconds && *maxSeconds >= 0) {
    double samples = std::ceil(*maxSeconds * sampleRate);
    if (samples < kLargestTarget) wanted = static_cast<std::size_t>(samples);
  }

  try {
    return BlockingIO::run(
        [&] { return SoundDecoder::channels(file, sampleRate, maxSeconds, wanted, stop, calls); });
  } catch (const std::bad_alloc&) {
    // More sound than memory holds (or no memory left to hand the work to a thread) fails this
    // file only, as any other failed read would.
    throw MediaError("allocate", file, AVERROR(ENOMEM));
  }
}

namespace {

using SoundDecoder::Choice;
using SoundDecoder::SignalPass;

bool validRate(double sampleRate) { return sampleRate > 0 && std::isfinite(sampleRate); }

bool levelKept(double level, float floor) {
  const auto value = static_cast<float>(level);
  return std::isfinite(value) && value >= floor;
}

// One pass over the file, keeping the channels `choose` takes in one signal.
SignalPass readSignal(const fs::path& file, const SignalRequest& request, Choice choose,
                      std::size_t room, const std::stop_token& stop, FileCalls& calls) {
  return BlockingIO::run(
      [&] { return SoundDecoder::signal(file, request, std::move(choose), room, stop, calls); });
}

// The mixed signal of a pass: cut to the length of the stream of the first channel kept.
AudioSignal mixedResult(SignalPass& pass, const std::vector<char>& kept) {
  const auto first = std::find(kept.begin(), kept.end(), 1);
  if (first == kept.end()) return AudioSignal(pass.signal.sampleRate());
  const int track = pass.channelTrack[static_cast<std::size_t>(first - kept.begin())];
  pass.signal.resize(pass.lengths[static_cast<std::size_t>(track)]);
  return std::move(pass.signal);
}

AudioSignal mixed(const fs::path& file, const SignalRequest& request, const std::stop_token& stop,
                  FileCalls& calls) {
  const std::size_t room = request.room;
  SignalPass pass = readSignal(
      file, request, [](const std::vector<char>& candidates) { return candidates; }, room, stop,
      calls);
  std::vector<char> kept(pass.candidates.size(), 0);
  bool again = false;
  for (std::size_t c = 0; c < kept.size(); ++c) {
    if (!pass.candidates[c]) continue;
    kept[c] = levelKept(pass.levels[c], request.levelFloor) ? 1 : 0;
    // Silence adds nothing to the sum; any other channel below the floor must come out of it.
    if (!kept[c] && pass.sounding[c]) again = true;
  }
  if (!again) return mixedResult(pass, kept);
  // The second reading has the whole room: the first one's signal is let go before it starts,
  // so only one signal is held at a time.
  pass.signal = AudioSignal();
  SignalPass exact = readSignal(
      file, request, [&](const std::vector<char>&) { return kept; }, room, stop, calls);
  return mixedResult(exact, kept);
}

AudioSignal firstUsable(const fs::path& file, const SignalRequest& request,
                        const std::stop_token& stop, FileCalls& calls) {
  const std::size_t room = request.room;
  std::vector<char> passedOver;  // channels tried, or found silent on the way
  while (true) {
    std::optional<std::size_t> picked;
    SignalPass pass = readSignal(
        file, request,
        [&](const std::vector<char>& candidates) {
          passedOver.resize(candidates.size(), 0);
          std::vector<char> taken(candidates.size(), 0);
          for (std::size_t c = 0; c < candidates.size(); ++c) {
            if (candidates[c] && !passedOver[c]) {
              taken[c] = 1;
              picked = c;
              break;
            }
          }
          return taken;
        },
        room, stop, calls);
    if (!picked) return AudioSignal(request.sampleRate);
    const int track = pass.channelTrack[*picked];
    passedOver[*picked] = 1;
    // The other channels of the stream read: one that holds a single value throughout (silence
    // or a constant offset) gives no envelope and is not tried.
    for (std::size_t c = 0; c < passedOver.size(); ++c) {
      if (pass.channelTrack[c] == track && !pass.varying[c]) passedOver[c] = 1;
    }
    if (pass.varying[*picked]) {
      pass.signal.resize(pass.lengths[static_cast<std::size_t>(track)]);
      if (!request.usable || request.usable(pass.signal)) return std::move(pass.signal);
    }
    // The signal of this reading goes before the next one starts, which has the whole room.
  }
}

}  // namespace

AudioSignal loadSignal(const fs::path& file, const SignalRequest& request, std::stop_token stop,
                       FileCalls& calls) {
  if (!validRate(request.sampleRate)) throw AudioLoadError::cannotRead("bad sample rate");
  try {
    switch (request.kind) {
      case SignalRequest::Kind::mixed:
        return mixed(file, request, stop, calls);
      case SignalRequest::Kind::firstUsable:
        return firstUsable(file, request, stop, calls);
    }
    return AudioSignal(request.sampleRate);
  } catch (const std::bad_alloc&) {
    throw MediaError("allocate", file, AVERROR(ENOMEM));
  }
}

}  // namespace AudioLoader
}  // namespace ardentwick
