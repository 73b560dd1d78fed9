#pragma once

#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ardentwick::testing {

// One audio stream of a fixture: its channels (equal lengths), their rate and the codec the
// ffmpeg command stores them with.
struct AudioStream {
  std::vector<std::vector<float>> channels;
  int rate = 48000;
  std::string codec = "pcm_s16le";
};

// Uniform noise of the given amplitude, the same for the same seed.
inline std::vector<float> noise(std::size_t count, unsigned seed, float amplitude = 0.3f) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
  std::vector<float> samples(count);
  for (float& sample : samples) sample = distribution(generator);
  return samples;
}

inline std::vector<float> tone(double frequency, double seconds, int rate, float amplitude = 0.5f,
                               double phase = 0) {
  std::vector<float> samples(static_cast<std::size_t>(std::llround(seconds * rate)));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        amplitude *
        static_cast<float>(std::sin(2 * std::numbers::pi * frequency * double(i) / rate + phase));
  }
  return samples;
}

// Writes a plain PCM WAV file of 16-bit samples (or 32-bit floats) from the channels, with
// no outside tool: the quick way to a long fixture.
inline void writeWav(const std::filesystem::path& path,
                     const std::vector<std::vector<float>>& channels, int rate,
                     bool floats = false) {
  const std::size_t frames = channels.empty() ? 0 : channels.front().size();
  const std::uint32_t width = floats ? 4 : 2;
  const auto count = static_cast<std::uint32_t>(channels.size());
  const auto dataSize = static_cast<std::uint32_t>(frames * count * width);
  std::string bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  bytes += "RIFF";
  put(36 + dataSize, 4);
  bytes += "WAVEfmt ";
  put(16, 4);
  put(floats ? 3 : 1, 2);
  put(count, 2);
  put(static_cast<std::uint32_t>(rate), 4);
  put(static_cast<std::uint32_t>(rate) * count * width, 4);
  put(count * width, 2);
  put(width * 8, 2);
  bytes += "data";
  put(dataSize, 4);
  bytes.reserve(bytes.size() + dataSize);
  for (std::size_t i = 0; i < frames; ++i) {
    for (const std::vector<float>& channel : channels) {
      if (floats) {
        std::uint32_t bits;
        std::memcpy(&bits, &channel[i], 4);
        put(bits, 4);
      } else {
        float clamped = std::clamp(channel[i], -1.0f, 1.0f);
        auto value = static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
        put(static_cast<std::uint16_t>(value), 2);
      }
    }
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the streams into one file with the ffmpeg command (the container follows the
// extension), each from exact float samples; with `videoSeconds`, a small video stream first.
inline void makeAudioFile(const std::filesystem::path& path,
                          const std::vector<AudioStream>& streams, double videoSeconds = 0,
                          const std::vector<std::string>& extra = {}) {
  TempTree scratch;
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  int input = 0;
  std::vector<std::string> maps;
  if (videoSeconds > 0) {
    command.insert(command.end(),
                   {"-f", "lavfi", "-i",
                    "color=c=gray:size=64x36:rate=25:duration=" + std::to_string(videoSeconds)});
    maps.insert(maps.end(), {"-map", std::to_string(input++) + ":v", "-c:v", "mpeg4"});
  }
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const AudioStream& stream = streams[s];
    std::filesystem::path raw = scratch.at("stream" + std::to_string(s) + ".raw");
    std::ofstream out(raw, std::ios::binary);
    const std::size_t frames = stream.channels.empty() ? 0 : stream.channels.front().size();
    for (std::size_t i = 0; i < frames; ++i) {
      for (const std::vector<float>& channel : stream.channels) {
        out.write(reinterpret_cast<const char*>(&channel[i]), sizeof(float));
      }
    }
    out.close();
    command.insert(command.end(), {"-f", "f32le", "-ar", std::to_string(stream.rate), "-ac",
                                   std::to_string(stream.channels.size()), "-i", raw.string()});
    maps.insert(maps.end(), {"-map", std::to_string(input++) + ":a", "-c:a:" + std::to_string(s),
                             stream.codec});
  }
  command.insert(command.end(), maps.begin(), maps.end());
  command.insert(command.end(), extra.begin(), extra.end());
  command.push_back(path.string());
  runCommandOrThrow(command);
}

}  // namespace ardentwick::testing
