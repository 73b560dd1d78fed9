#include "engine/timecode/audio_signal.h"

#include "tests/support/audio_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ardentwick {
namespace {

constexpr std::size_t kBlock = AudioSignal::kBlock;

using testing::noise;

// The largest difference from `expected`, in steps of the block's own scale (its peak over
// 32767): every sample is held to within half a step.
double largestError(const std::vector<float>& held, const std::vector<float>& expected) {
  double largest = 0;
  for (std::size_t first = 0; first < expected.size(); first += kBlock) {
    const std::size_t end = std::min(first + kBlock, expected.size());
    float peak = 0;
    for (std::size_t i = first; i < end; ++i) peak = std::max(peak, std::fabs(expected[i]));
    const double step = peak / 32767.0;
    for (std::size_t i = first; i < end; ++i) {
      const double error = std::fabs(double(held[i]) - double(expected[i]));
      largest = std::max(largest, step > 0 ? error / step : error);
    }
  }
  return largest;
}

// Loud and very quiet blocks alike are held to half a step of their own peak: quiet passages
// keep their detail.
TEST(AudioSignal, HoldsEachBlockToHalfAStepOfItsOwnPeak) {
  std::vector<float> samples = noise(3 * kBlock + 100, 1, 0.9f);
  for (std::size_t i = kBlock; i < 2 * kBlock; ++i) samples[i] *= 1e-5f;
  const AudioSignal signal = AudioSignal::of(8000, samples);
  EXPECT_EQ(signal.size(), samples.size());
  EXPECT_EQ(signal.sampleRate(), 8000);
  EXPECT_LE(largestError(signal.floats(), samples), 0.51);
  // 16 bits a sample, and floats only for the unfinished last block.
  EXPECT_LT(signal.bytes(), 3 * kBlock * 2 + 100 * 4 + 64);
}

// What the loader does with a stream that another passes or lags: adds where each stream has
// come to, extending with silence, the whole blocks held again.
TEST(AudioSignal, AddingWhereEachStreamHasComeTo) {
  const std::vector<float> first = noise(3 * kBlock, 2, 0.5f);
  const std::vector<float> second = noise(2 * kBlock + 300, 3, 0.4f);
  const std::size_t at = kBlock + 1000;
  AudioSignal signal(8000);
  // The second stream's first half, the first stream, then the rest of the second.
  signal.add(at, std::span<const float>(second).first(kBlock));
  signal.add(0, first);
  signal.add(at + kBlock, std::span<const float>(second).subspan(kBlock));
  std::vector<float> expected(at + second.size(), 0.0f);
  for (std::size_t i = 0; i < first.size(); ++i) expected[i] += first[i];
  for (std::size_t i = 0; i < second.size(); ++i) expected[at + i] += second[i];
  ASSERT_EQ(signal.size(), expected.size());
  // Blocks held twice may be a step off.
  EXPECT_LE(largestError(signal.floats(), expected), 1.5);
}

TEST(AudioSignal, ResizeCutsInsideABlockOrExtendsWithSilence) {
  const std::vector<float> samples = noise(3 * kBlock, 4, 0.5f);
  AudioSignal signal = AudioSignal::of(8000, samples);
  signal.resize(kBlock + 10);
  ASSERT_EQ(signal.size(), kBlock + 10);
  std::vector<float> held = signal.floats();
  EXPECT_LE(largestError(held, std::vector<float>(samples.begin(), samples.begin() + kBlock + 10)),
            0.51);
  signal.resize(2 * kBlock + 5);
  held = signal.floats();
  ASSERT_EQ(held.size(), 2 * kBlock + 5);
  for (std::size_t i = kBlock + 10; i < held.size(); ++i) ASSERT_EQ(held[i], 0.0f) << i;
  // A copy from the middle, running past the end.
  std::vector<float> part(100);
  EXPECT_EQ(signal.copy(held.size() - 40, part), 40u);
  EXPECT_EQ(part[0], held[held.size() - 40]);
}

// Samples that are no numbers are silence, as the matcher counts them.
TEST(AudioSignal, NonFiniteSamplesAreSilence) {
  std::vector<float> samples = noise(kBlock, 5, 0.5f);
  samples[10] = std::numeric_limits<float>::infinity();
  samples[11] = std::numeric_limits<float>::quiet_NaN();
  samples[12] = -std::numeric_limits<float>::infinity();
  const std::vector<float> held = AudioSignal::of(8000, samples).floats();
  EXPECT_EQ(held[10], 0.0f);
  EXPECT_EQ(held[11], 0.0f);
  EXPECT_EQ(held[12], 0.0f);
  samples[10] = samples[11] = samples[12] = 0.0f;
  EXPECT_LE(largestError(held, samples), 0.51);
}

TEST(AudioSignal, EqualWhenHeldAlike) {
  const std::vector<float> samples = noise(kBlock + 7, 6, 0.5f);
  EXPECT_EQ(AudioSignal::of(8000, samples), AudioSignal::of(8000, samples));
  EXPECT_FALSE(AudioSignal::of(8000, samples) == AudioSignal::of(16000, samples));
  std::vector<float> other = samples;
  other[3] += 0.1f;
  EXPECT_FALSE(AudioSignal::of(8000, samples) == AudioSignal::of(8000, other));
}

}  // namespace
}  // namespace ardentwick
