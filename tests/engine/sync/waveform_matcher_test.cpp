#include "engine/sync/waveform_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

namespace ardentwick {
namespace {

namespace WM = WaveformMatcher;

std::vector<float> randomValues(std::size_t count, unsigned seed, float low = -1, float high = 1) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> distribution(low, high);
  std::vector<float> values(count);
  for (float& value : values) value = distribution(generator);
  return values;
}

std::vector<float> slice(const std::vector<float>& values, std::size_t from, std::size_t count) {
  return {values.begin() + static_cast<std::ptrdiff_t>(from),
          values.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// Speech-like sound at `rate`: white noise whose loudness changes every 20 ms at random.
std::vector<float> contouredNoise(double seconds, double rate, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> noise(0, 1);
  std::lognormal_distribution<float> level(-2.5f, 1.0f);
  auto count = static_cast<std::size_t>(seconds * rate);
  auto segment = static_cast<std::size_t>(rate * 0.02);
  std::vector<float> samples(count);
  float gain = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % segment == 0) gain = level(generator);
    samples[i] = gain * noise(generator);
  }
  return samples;
}

TEST(WaveformMatcher, EnvelopeLengthAndShortestAudio) {
  struct Case {
    double rate;
    std::size_t samples;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {8000, 800, 100},     {8000, 799, std::nullopt},   {8000, 807, 100},
      {44100, 4410, 100},   {44100, 4409, std::nullopt}, {48000, 96000, 2000},
      {22050, 44100, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.samples << " samples");
    std::optional<std::vector<float>> envelope =
        WM::coarseEnvelope(randomValues(c.samples, 7), c.rate);
    ASSERT_EQ(envelope.has_value(), c.length.has_value());
    if (c.length) {
      EXPECT_EQ(envelope->size(), *c.length);
    }
  }
}

// The envelope is normalised, so a step in loudness shows as a ratio of differences:
// (e[k] − e[low]) / (e[high] − e[low]) is where window k's mean lies between the two levels.
double stepPosition(const std::vector<float>& envelope, std::size_t k, std::size_t low,
                    std::size_t high) {
  return (envelope[k] - envelope[low]) / (envelope[high] - envelope[low]);
}

TEST(WaveformMatcher, EnvelopeAveragesWholeWindowsAtWholeRates) {
  // 8 samples per millisecond: the step at sample 804 splits window 100 in halves.
  std::vector<float> samples(1600);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = (i % 2 ? -1.0f : 1.0f) * (i < 804 ? 1 : 3);
  std::optional<std::vector<float>> envelope = WM::coarseEnvelope(samples, 8000);
  ASSERT_TRUE(envelope);
  ASSERT_EQ(envelope->size(), 200u);
  EXPECT_NEAR(stepPosition(*envelope, 99, 0, 150), 0.0, 1e-5);
  EXPECT_NEAR(stepPosition(*envelope, 100, 0, 150), 0.5, 1e-5);
  EXPECT_NEAR(stepPosition(*envelope, 101, 0, 150), 1.0, 1e-5);
}

TEST(WaveformMatcher, EnvelopeAveragesFractionalWindowsAtOtherRates) {
  // 44.1 samples per millisecond: window 100 is [4410, 4454.1); the step at 4431 leaves 21
  // samples at level 1 and 23.1 at level 3 in it.
  std::vector<float> samples(8820);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i < 4431 ? -1.0f : 3.0f;
  std::optional<std::vector<float>> envelope = WM::coarseEnvelope(samples, 44100);
  ASSERT_TRUE(envelope);
  ASSERT_EQ(envelope->size(), 200u);
  EXPECT_NEAR(stepPosition(*envelope, 100, 0, 150), (21 + 23.1 * 3) / 44.1 / 2 - 0.5, 1e-4);
  EXPECT_NEAR(stepPosition(*envelope, 101, 0, 150), 1.0, 1e-4);
}

TEST(WaveformMatcher, EnvelopeIsNormalisedAndIgnoresNonFiniteSamples) {
  std::vector<float> samples = contouredNoise(1.0, 8000, 3);
  std::vector<float> zeroed = samples;
  std::vector<float> broken = samples;
  for (std::size_t i : {10u, 2000u, 4007u}) zeroed[i] = broken[i] = 0;
  broken[10] = std::numeric_limits<float>::quiet_NaN();
  broken[2000] = std::numeric_limits<float>::infinity();
  broken[4007] = -std::numeric_limits<float>::infinity();
  for (double rate : {8000.0, 7999.0}) {
    SCOPED_TRACE(rate);
    std::optional<std::vector<float>> expected = WM::coarseEnvelope(zeroed, rate);
    std::optional<std::vector<float>> envelope = WM::coarseEnvelope(broken, rate);
    ASSERT_TRUE(expected && envelope);
    EXPECT_EQ(*envelope, *expected);
    double sum = 0, squares = 0;
    for (float value : *envelope) sum += value, squares += double(value) * value;
    EXPECT_NEAR(sum / double(envelope->size()), 0.0, 1e-5);
    EXPECT_NEAR(std::sqrt(squares / double(envelope->size())), 1.0, 1e-5);
  }
}

TEST(WaveformMatcher, QuietOrFlatAudioGivesNoEnvelope) {
  std::vector<float> quiet = randomValues(8000, 5, -1.6e-4f, 1.6e-4f);  // RMS about 9.2e-5
  std::vector<float> audible = randomValues(8000, 5, -2e-4f, 2e-4f);    // RMS about 1.15e-4
  std::vector<float> steady(8000, 0.5f);
  // Samples past the last whole window take no part in the level, even when loud.
  std::vector<float> loudTail = randomValues(800, 6, -1e-4f, 1e-4f);
  loudTail.insert(loudTail.end(), 7, 1.0f);
  struct Case {
    const char* name;
    std::vector<float> samples;
    bool envelope;
  };
  const Case cases[] = {
      {"digital silence", std::vector<float>(8000, 0.0f), false},
      {"below the floor", quiet, false},
      {"above the floor", audible, true},
      {"constant level", steady, false},
      {"loud samples after the last window", loudTail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WM::coarseEnvelope(c.samples, 8000).has_value(), c.envelope);
  }
}

// The envelope of a signal held in 16 bits, read a chunk at a time, is the envelope of its
// samples as floats; more than one chunk of values (65,536) and a rate of fractional windows
// included, and quiet or flat signals give none alike.
TEST(WaveformMatcher, EnvelopeOfAHeldSignalIsThatOfItsSamples) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    double rate;
  };
  const std::vector<Case> cases = {
      {"80 s at 8 kHz", contouredNoise(80, 8000, 1), 8000},
      {"3 s at 44.1 kHz", contouredNoise(3, 44100, 2), 44100},
      {"too quiet", std::vector<float>(8000, 5e-5f), 8000},
      {"flat", std::vector<float>(8000, 0.5f), 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioSignal signal = AudioSignal::of(c.rate, c.samples);
    EXPECT_EQ(WM::coarseEnvelope(signal, c.rate), WM::coarseEnvelope(signal.floats(), c.rate));
  }
  EXPECT_TRUE(WM::coarseEnvelope(AudioSignal::of(8000, contouredNoise(80, 8000, 1)), 8000));
}

TEST(WaveformMatcher, Normalized) {
  std::vector<float> values = randomValues(100, 9, 2, 5);
  std::optional<std::vector<float>> result = WM::normalized(values);
  ASSERT_TRUE(result);
  double sum = 0, squares = 0;
  for (float value : *result) sum += value, squares += double(value) * value;
  EXPECT_NEAR(sum / 100, 0.0, 1e-5);
  EXPECT_NEAR(std::sqrt(squares / 100), 1.0, 1e-5);

  EXPECT_FALSE(WM::normalized(slice(values, 0, 99)));
  EXPECT_FALSE(WM::normalized(std::vector<float>(200, 3.0f)));
  values[50] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(WM::normalized(values));
}

TEST(WaveformMatcher, CrossCorrelateEqualsTheDirectSumAtEveryLag) {
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1},  {5, 3},  {3, 5},    {17, 17},
                                                       {64, 1}, {1, 64}, {100, 37}, {129, 255}};
  unsigned seed = 1;
  for (auto [n, m] : sizes) {
    SCOPED_TRACE(testing::Message() << n << " x " << m);
    std::vector<float> reference = randomValues(n, seed++);
    std::vector<float> clip = randomValues(m, seed++);
    std::optional<std::vector<float>> correlation = WM::crossCorrelate(reference, clip);
    ASSERT_TRUE(correlation);
    ASSERT_EQ(correlation->size(), n + m - 1);
    for (std::size_t t = 0; t < correlation->size(); ++t) {
      long lag = long(t) - long(m - 1);
      double sum = 0;
      for (long i = 0; i < long(m); ++i) {
        if (i + lag >= 0 && i + lag < long(n)) sum += double(reference[i + lag]) * clip[i];
      }
      EXPECT_NEAR((*correlation)[t], sum, 1e-4 * (1 + std::sqrt(double(m)))) << "lag " << lag;
    }
  }
  EXPECT_FALSE(WM::crossCorrelate({}, randomValues(4, 1)));
}

TEST(WaveformMatcher, OffsetOfAClipInsideAndBeforeTheReference) {
  std::vector<float> reference = randomValues(10000, 11, 0, 1);
  std::optional<WM::EnvelopeMatch> inside =
      WM::matchEnvelopes(slice(reference, 2500, 3000), {reference});
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->index, 0u);
  EXPECT_DOUBLE_EQ(inside->match.offsetSeconds, 2.5);
  EXPECT_GT(inside->match.confidence, 0.5);

  std::vector<float> early = randomValues(300, 12, 0, 1);
  std::vector<float> start = slice(reference, 0, 2700);
  early.insert(early.end(), start.begin(), start.end());
  std::optional<WM::EnvelopeMatch> before = WM::matchEnvelopes(early, {reference});
  ASSERT_TRUE(before);
  EXPECT_DOUBLE_EQ(before->match.offsetSeconds, -0.3);
  EXPECT_GT(before->match.confidence, 0.3);
}

TEST(WaveformMatcher, IdenticalReferencesCompeteUnlessTheirStartsAgree) {
  std::vector<float> reference = randomValues(6000, 13, 0, 1);
  std::vector<float> clip = slice(reference, 1000, 2000);
  std::optional<WM::EnvelopeMatch> alone = WM::matchEnvelopes(clip, {reference});
  ASSERT_TRUE(alone);
  ASSERT_GT(alone->match.confidence, 0.5);

  std::optional<WM::EnvelopeMatch> competing = WM::matchEnvelopes(clip, {reference, reference});
  ASSERT_TRUE(competing);
  EXPECT_EQ(competing->index, 0u);
  EXPECT_EQ(competing->match, (WaveformMatch{1.0, 0.0}));

  // Both place the clip at 101.0 s (within 0.05 s), so the second is no rival.
  std::optional<WM::EnvelopeMatch> agreeing =
      WM::matchEnvelopes(clip, {reference, reference}, std::vector<double>{100.0, 100.04});
  ASSERT_TRUE(agreeing);
  EXPECT_EQ(*agreeing, *alone);

  std::optional<WM::EnvelopeMatch> apart =
      WM::matchEnvelopes(clip, {reference, reference}, std::vector<double>{100.0, 100.06});
  ASSERT_TRUE(apart);
  EXPECT_EQ(apart->match.confidence, 0.0);

  // A reference that cannot score is skipped; the one listed after it is still chosen.
  std::optional<WM::EnvelopeMatch> skipping =
      WM::matchEnvelopes(clip, {std::vector<float>(50, 1.0f), reference});
  ASSERT_TRUE(skipping);
  EXPECT_EQ(skipping->index, 1u);
  EXPECT_EQ(skipping->match, alone->match);
}

TEST(WaveformMatcher, NothingToMatch) {
  std::vector<float> reference = randomValues(3000, 14, 0, 1);
  EXPECT_FALSE(WM::matchEnvelopes(slice(reference, 0, 99), {reference}));
  EXPECT_FALSE(WM::matchEnvelopes(slice(reference, 0, 500), std::vector<std::vector<float>>{}));
  EXPECT_FALSE(WM::matchEnvelopes(slice(reference, 0, 500), {std::vector<float>(3000, 2.0f)}));
}

TEST(WaveformMatcher, SteadyBeatGivesLowConfidence) {
  // A click every 500 ms: every beat lines up as well as the true one.
  std::vector<float> beat(20000, 0.0f);
  for (std::size_t i = 0; i < beat.size(); ++i) beat[i] = i % 500 < 40 ? 1.0f : 0.0f;
  std::optional<WM::EnvelopeMatch> periodic = WM::matchEnvelopes(slice(beat, 5000, 4000), {beat});
  ASSERT_TRUE(periodic);
  EXPECT_LT(periodic->match.confidence, 0.2);
}

// Matching sound, end to end from audio at 8000 Hz: a clip cut 30 s into a 2 min take, against
// that take and a 10 min take that holds a fainter look-alike of the clip. The 10 min take's
// transform is eight times larger; its correlation must not outweigh the true take for that.
struct TwoTakes {
  std::vector<float> clip;
  std::vector<std::vector<float>> references;
};

const TwoTakes& twoTakes() {
  static const TwoTakes takes = [] {
    constexpr double rate = 8000;
    std::vector<float> shortTake = contouredNoise(120, rate, 21);
    std::vector<float> longTake = contouredNoise(600, rate, 22);
    std::vector<float> clip = slice(shortTake, 30 * 8000, 10 * 8000);
    std::vector<float> other = contouredNoise(10, rate, 23);
    for (std::size_t i = 0; i < clip.size(); ++i) {
      longTake[300 * 8000 + i] = 0.6f * clip[i] + 0.6f * other[i];
    }
    TwoTakes result;
    result.clip = *WM::coarseEnvelope(clip, rate);
    result.references = {*WM::coarseEnvelope(shortTake, rate), *WM::coarseEnvelope(longTake, rate)};
    return result;
  }();
  return takes;
}

TEST(WaveformMatcher, TrueShortTakeBeatsFainterLookAlikeInLongTake) {
  const TwoTakes& takes = twoTakes();
  std::optional<WM::EnvelopeMatch> match = WM::matchEnvelopes(takes.clip, takes.references);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->index, 0u);
  EXPECT_NEAR(match->match.offsetSeconds, 30.0, 1e-9);
  // The look-alike is the best rival: it correlates with the clip at about 0.6.
  EXPECT_GT(match->match.confidence, 0.3);
  EXPECT_LT(match->match.confidence, 0.6);

  // Each take alone finds the clip where it is.
  std::optional<WM::EnvelopeMatch> lookAlike =
      WM::matchEnvelopes(takes.clip, {takes.references[1]});
  ASSERT_TRUE(lookAlike);
  EXPECT_NEAR(lookAlike->match.offsetSeconds, 300.0, 1e-9);
}

TEST(WaveformMatcher, ThreadsMatchingAtOnceAnswerAsOneDoes) {
  const TwoTakes& takes = twoTakes();
  std::optional<WM::EnvelopeMatch> expected = WM::matchEnvelopes(takes.clip, takes.references);
  ASSERT_TRUE(expected);
  std::vector<std::optional<WM::EnvelopeMatch>> answers(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      threads.emplace_back([&, i] {
        // Mixed transform sizes, so plans are made and destroyed while others run.
        WM::crossCorrelate(slice(takes.references[0], 0, 1000 + i * 300), takes.clip);
        answers[i] = WM::matchEnvelopes(takes.clip, takes.references);
      });
    }
  }
  for (const std::optional<WM::EnvelopeMatch>& answer : answers) EXPECT_EQ(answer, expected);
}

}  // namespace
}  // namespace ardentwick
