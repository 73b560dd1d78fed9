#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/timecode/audio_loader.h"
#include "engine/timecode/audio_signal.h"

namespace ardentwick::testing {

// The signal a request asks for, taken from channels already decoded (the levels judged on
// them): what AudioLoader::loadSignal gives for a file whose channels these are, up to the
// resampling. Scripted readers answer with it, and the loader's tests hold it against what the
// loader streams.
inline AudioSignal reducedSignal(const AudioChannels& audio, const SignalRequest& request) {
  auto leftOut = [&](std::size_t c) {
    return request.leaveOut && *request.leaveOut >= 0 && std::size_t(*request.leaveOut) == c;
  };
  auto level = [](std::span<const float> samples) {
    double sum = 0;
    for (float sample : samples) sum += double(sample) * double(sample);
    return static_cast<float>(std::sqrt(sum / double(samples.size())));
  };
  if (request.kind == SignalRequest::Kind::mixed) {
    std::vector<float> sum;
    bool anyKept = false;
    for (std::size_t c = 0; c < audio.channels.size(); ++c) {
      const std::vector<float>& channel = audio.channels[c];
      if (leftOut(c) || channel.empty()) continue;
      const float rms = level(channel);
      if (!std::isfinite(rms) || rms < request.levelFloor) continue;
      if (!anyKept) {
        sum = channel;
        anyKept = true;
        continue;
      }
      const std::size_t common = std::min(sum.size(), channel.size());
      for (std::size_t i = 0; i < common; ++i) sum[i] += channel[i];
    }
    return AudioSignal::of(audio.sampleRate, sum);
  }
  for (std::size_t c = 0; c < audio.channels.size(); ++c) {
    const std::vector<float>& channel = audio.channels[c];
    if (leftOut(c) || std::all_of(channel.begin(), channel.end(),
                                  [&](float v) { return v == channel.front(); })) {
      continue;
    }
    AudioSignal signal = AudioSignal::of(audio.sampleRate, channel);
    if (!request.usable || request.usable(signal)) return signal;
  }
  return AudioSignal(audio.sampleRate);
}

}  // namespace ardentwick::testing
