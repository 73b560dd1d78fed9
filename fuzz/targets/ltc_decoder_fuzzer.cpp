// LTC as sound: LTCDecoder::decode over raw samples. The first byte picks the sample rate (low
// bits) and how the rest is read (bits 6 and 7: 8-bit unsigned, 16-bit signed little-endian or
// 32-bit floats as stored, which may be NaN or infinite, as a float WAV file can hold).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "engine/timecode/ltc_decoder.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;

namespace {

constexpr std::array<double, 8> kRates = {48000, 44100, 96000, 8000, 16000, 32000, 22050, 192000};

std::vector<float> samples(const std::uint8_t* data, size_t size, int format) {
  std::vector<float> out;
  switch (format) {
    case 0:
    case 1:
      for (size_t i = 0; i < size; ++i) out.push_back((float(data[i]) - 128.0f) / 128.0f);
      break;
    case 2:
      for (size_t i = 0; i + 1 < size; i += 2) {
        auto value = static_cast<std::int16_t>(data[i] | data[i + 1] << 8);
        out.push_back(float(value) / 32768.0f);
      }
      break;
    default:
      for (size_t i = 0; i + 3 < size; i += 4) {
        float value;
        std::memcpy(&value, data + i, sizeof value);
        out.push_back(value);
      }
      break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const double rate = kRates[data[0] % kRates.size()];
  const std::vector<float> sound = samples(data + 1, size - 1, data[0] >> 6);
  const std::optional<LTCDecoder::Decoded> decoded = LTCDecoder::decode(sound, rate);
  if (!decoded) return 0;
  const double length = double(sound.size()) / rate;
  if (!(decoded->offsetSeconds >= 0) || decoded->offsetSeconds > length) {
    fuzzing::fail("the first word starts outside the sound");
  }
  if (!std::isfinite(decoded->timecode.seconds()) || decoded->timecode.string().size() < 11) {
    fuzzing::fail("the decoded start is no usable timecode: " + decoded->timecode.string());
  }
  return 0;
}
