#include "engine/timecode/ltc_decoder.h"

#include "engine/platform/log.h"
#include "engine/timecode/timecode.h"
#include "tests/support/audio_fixture.h"
#include "tests/support/bounded_run.h"
#include "tests/support/helper_cost.h"
#include "tests/support/hostile_files.h"
#include "tests/support/long_takes.h"
#include "tests/support/ltc_fixture.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
namespace LTC = LTCDecoder;
using testing::encodeLtc;
using testing::ltcSequence;
using testing::LtcWord;
using testing::ltcWordAt;
using testing::TempTree;

constexpr int kRate = 48000;

// The samples from `from` frames into the signal up to `to` frames (fractions allowed).
std::vector<float> cut(const std::vector<float>& samples, double fps, double from, double to) {
  auto at = [&](double frames) {
    return std::min(samples.size(), static_cast<std::size_t>(std::lround(frames * kRate / fps)));
  };
  return {samples.begin() + std::ptrdiff_t(at(from)), samples.begin() + std::ptrdiff_t(at(to))};
}

enum class Damage { noise, dcOffset, inverted, gainRamp, noiseAndOffset, rampAndInverted };

void damage(std::vector<float>& samples, Damage kind) {
  std::mt19937 generator(42);
  std::uniform_real_distribution<float> noise(-0.08f, 0.08f);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float& x = samples[i];
    float ramp = 0.05f + 1.2f * float(i) / float(samples.size());
    switch (kind) {
      case Damage::noise:
        x += noise(generator);
        break;
      case Damage::dcOffset:
        x = 0.4f * x + 0.5f;  // never crosses zero before the local mean is taken out
        break;
      case Damage::inverted:
        x = -x;
        break;
      case Damage::gainRamp:
        x *= ramp;
        break;
      case Damage::noiseAndOffset:
        x = 0.4f * x + noise(generator) - 0.5f;
        break;
      case Damage::rampAndInverted:
        x *= -ramp;
        break;
    }
  }
}

TEST(LTCDecoder, StartOfWavAtEveryRateThroughDamage) {
  struct Case {
    FrameRate rate;
    std::string first;  // the word playing at the file's first sample
    Damage damage;
  };
  const Case cases[] = {
      {FrameRate::fps23_976, "14:22:07:11", Damage::noise},
      {FrameRate::fps24, "00:00:00:00", Damage::dcOffset},
      {FrameRate::fps25, "23:59:58:20", Damage::inverted},     // runs over midnight
      {FrameRate::fps29_97, "09:00:59;27", Damage::gainRamp},  // through a dropped label
      {FrameRate::fps29_97, "09:00:59:27", Damage::noiseAndOffset},
      {FrameRate::fps30, "01:02:03:04", Damage::rampAndInverted},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " at " + FrameRates::label(c.rate));
    const double fps = FrameRates::framesPerSecond(c.rate);
    std::vector<float> samples = encodeLtc(ltcSequence(c.first, c.rate, 91), fps);
    // The file begins 30 % into the first word, so that word is the one playing at sample 0.
    samples = cut(samples, fps, 0.3, 91);
    damage(samples, c.damage);
    fs::path wav = tree.at(std::string("ltc-") + FrameRates::toRaw(c.rate) + ".wav");
    testing::writeWav(wav, {samples}, kRate);

    std::optional<LTC::Found> found = LTC::ltcChannel(wav);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->channel, 0);
    EXPECT_EQ(found->timecode.start, *Timecode::fromString(c.first, c.rate));
    EXPECT_EQ(found->timecode.start.string(), c.first);
    EXPECT_EQ(found->timecode.rate, c.rate);
    EXPECT_EQ(found->timecode.source, TimecodeSource::ltc);
    EXPECT_NEAR(found->timecode.duration, double(samples.size()) / kRate, 1e-3);
  }
}

TEST(LTCDecoder, LtcOnTheSecondChannel) {
  TempTree tree;
  const double fps = 30000.0 / 1001;
  std::vector<float> ltc =
      cut(encodeLtc(ltcSequence("10:00:00;00", FrameRate::fps29_97, 62), fps), fps, 0.2, 62);
  std::mt19937 generator(7);
  std::uniform_real_distribution<float> hiss(-0.3f, 0.3f);
  std::vector<float> voice = testing::tone(220, double(ltc.size()) / kRate, kRate, 0.4f);
  for (float& sample : voice) sample += hiss(generator);

  // A camera movie whose stereo track holds sound on the left and LTC on the right, and a
  // recorder's WAV whose first channel is silent.
  fs::path movie = tree.at("C0001.mov");
  testing::makeAudioFile(movie, {{{voice, ltc}, kRate}}, 2);
  fs::path wav = tree.at("T001.wav");
  testing::writeWav(wav, {std::vector<float>(ltc.size(), 0.0f), ltc}, kRate);

  for (const fs::path& file : {movie, wav}) {
    SCOPED_TRACE(file.filename().string());
    std::optional<LTC::Found> found = LTC::ltcChannel(file);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->channel, 1);
    EXPECT_EQ(found->timecode.start.string(), "10:00:00;00");
    EXPECT_TRUE(found->timecode.start.dropFrame());
  }
}

TEST(LTCDecoder, StartBeforeTheFirstWordWrapsIntoTheDay) {
  // 2.51 s of silence, then LTC from one second past midnight: the first sample lies 1.51 s
  // before midnight at 25 fps, -37.75 frames, rounded to -38; at 29.97 drop frame 1.509 s
  // (the label's second lasts 1.001 s), -45.2 frames, in a day of 2589408 frames.
  struct Case {
    FrameRate rate;
    std::string first;
    std::int64_t frameNumber;
    std::string start;
  };
  const Case cases[] = {
      {FrameRate::fps25, "00:00:01:00", 2159962, "23:59:58:12"},
      {FrameRate::fps29_97, "00:00:01;00", 2589363, "23:59:58;15"},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<float> samples(std::size_t(2.51 * kRate), 0.0f);
    std::vector<float> ltc =
        encodeLtc(ltcSequence(c.first, c.rate, 50), FrameRates::framesPerSecond(c.rate));
    samples.insert(samples.end(), ltc.begin(), ltc.end());
    fs::path wav = tree.at(std::string("late-") + FrameRates::toRaw(c.rate) + ".wav");
    testing::writeWav(wav, {samples}, kRate);

    std::optional<LTC::Found> found = LTC::ltcChannel(wav);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->timecode.start.frameNumber(), c.frameNumber);
    EXPECT_EQ(found->timecode.start.string(), c.start);
  }
}

TEST(LTCDecoder, NothingFromWhatHoldsNoLtc) {
  TempTree tree;
  fs::path tone = tree.at("tone.wav");
  testing::writeWav(tone, {testing::tone(1000, 3, kRate), std::vector<float>(3 * kRate, 0.0f)},
                    kRate);
  fs::path text = tree.writeFile("notes.wav", "no sound in here");
  EXPECT_FALSE(LTC::ltcChannel(tone));
  // A file whose sound cannot be loaded gives nothing too, and the log says which and why.
  for (const fs::path& file : {text, tree.at("missing.wav")}) {
    SCOPED_TRACE(file.filename().string());
    auto log = std::make_shared<MemoryLogSink>();
    std::shared_ptr<LogSink> previous = setLogSink(log);
    EXPECT_FALSE(LTC::ltcChannel(file));
    setLogSink(previous);
    const std::vector<LogRecord> records = log->records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const LogRecord& record) {
      return record.message.find(file.string() + ": ") != std::string::npos;
    }));
  }
}

std::vector<double> crossingTimes(const std::vector<float>& samples) {
  std::vector<double> times = LTC::zeroCrossings(samples, kRate);
  for (double& time : times) time /= kRate;
  return times;
}

// Words 1 … n of a 25 fps signal: half of word 0 is cut off ahead and half of word n + 1 kept
// after, so each kept word has the crossings on both sides of its bits.
std::vector<float> middleWords(const std::vector<LtcWord>& words, double fps = 25) {
  return cut(encodeLtc(words, fps), fps, 0.5, double(words.size()) - 0.5);
}

TEST(LTCDecoder, ThreeWordsDecodeTwoDoNot) {
  std::vector<LtcWord> words = ltcSequence("11:30:00:00", FrameRate::fps25, 5);
  std::optional<LTC::Decoded> three = LTC::decode(middleWords(words), kRate);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->timecode.string(), "11:30:00:01");
  EXPECT_EQ(three->timecode.rate(), FrameRate::fps25);
  EXPECT_NEAR(three->offsetSeconds, 0.02, 2e-4);

  words.pop_back();
  std::vector<float> two = middleWords(words);
  EXPECT_GE(LTC::zeroCrossings(two, kRate).size(), 161u);
  EXPECT_EQ(LTC::frames(crossingTimes(two)).size(), 2u);
  EXPECT_FALSE(LTC::decode(two, kRate));
}

TEST(LTCDecoder, FewerThan161CrossingsGiveNothing) {
  std::vector<float> samples = middleWords(ltcSequence("00:10:00:00", FrameRate::fps25, 30));
  std::vector<double> crossings = LTC::zeroCrossings(samples, kRate);
  ASSERT_GT(crossings.size(), 200u);
  EXPECT_TRUE(LTC::decode(samples, kRate));
  // The shortest start of the signal that holds 161 crossings, and one sample less.
  std::size_t length = static_cast<std::size_t>(crossings[160]);
  auto prefix = [&](std::size_t count) {
    return std::vector<float>(samples.begin(), samples.begin() + std::ptrdiff_t(count));
  };
  while (LTC::zeroCrossings(prefix(length), kRate).size() < 161) ++length;
  EXPECT_EQ(LTC::zeroCrossings(prefix(length - 1), kRate).size(), 160u);
  EXPECT_FALSE(LTC::decode(prefix(length - 1), kRate));

  // A square wave after one faint sample: the swing out of the first state counts nothing,
  // though the sign changed, whichever way it swings; every later edge is one crossing.
  // Silence has none.
  for (float first : {-0.5f, 0.5f}) {
    std::vector<float> square(4801);
    square[0] = first < 0 ? 1e-5f : -1e-5f;
    for (std::size_t i = 1; i < square.size(); ++i) square[i] = ((i - 1) / 20) % 2 ? -first : first;
    EXPECT_EQ(LTC::zeroCrossings(square, kRate).size(), 4800u / 20 - 1) << first;
  }
  EXPECT_TRUE(LTC::zeroCrossings(std::vector<float>(4800, 0.0f), kRate).empty());
  EXPECT_TRUE(LTC::zeroCrossings(testing::tone(1000, 0.1, kRate, 0.0001f), kRate).empty());
}

TEST(LTCDecoder, CrossingsLieBetweenSamples) {
  // A 110 Hz sine crosses zero at (k pi - phase) / omega, every 218.18 samples. Away from the
  // ends, where the local mean's window is whole, the mean of a sine is a scaled sine and the
  // crossings stay where they are.
  const double phase = 0.3;
  const double omega = 2 * std::numbers::pi * 110 / kRate;
  std::vector<float> sine = testing::tone(110, 0.2, kRate, 0.5f, phase);
  std::size_t checked = 0;
  for (double crossing : LTC::zeroCrossings(sine, kRate)) {
    if (crossing < 200 || crossing > double(sine.size()) - 200) continue;
    double k = std::round((crossing * omega + phase) / std::numbers::pi);
    EXPECT_NEAR(crossing, (k * std::numbers::pi - phase) / omega, 0.01);
    ++checked;
  }
  EXPECT_GT(checked, 40u);
}

TEST(LTCDecoder, InvalidWordsAreSkipped) {
  std::vector<LtcWord> words = ltcSequence("03:00:00:00", FrameRate::fps25, 12);
  words[3].h = 24;
  words[4].s = 60;
  words[5].frameUnits = 10;
  std::vector<float> samples = middleWords(words);

  std::vector<LTC::Frame> found = LTC::frames(crossingTimes(samples));
  std::vector<int> frameNumbers;
  for (const LTC::Frame& word : found) frameNumbers.push_back(word.f);
  // Words 1 and 2, then 6 to 10: the three damaged ones are gone, the rest still decode.
  EXPECT_EQ(frameNumbers, (std::vector<int>{1, 2, 6, 7, 8, 9, 10}));

  // Words 1 and 2 are too short a run; the result comes from word 6.
  std::optional<LTC::Decoded> decoded = LTC::decode(samples, kRate);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->timecode.string(), "03:00:00:06");
  EXPECT_NEAR(decoded->offsetSeconds, 0.02 + 5 * 0.04, 2e-4);
}

TEST(LTCDecoder, DropFrameFlagsDecideByMajority) {
  // 20 kept words at a label range where drop-frame and plain labels coincide.
  auto words = [](int flagged) {
    std::vector<LtcWord> result = ltcSequence("05:04:30:00", FrameRate::fps30, 22);
    for (int i = 1; i <= flagged; ++i) result[std::size_t(i)].drop = true;
    return result;
  };
  struct Case {
    const char* name;
    int flagged;
    double fps;
    std::optional<FrameRate> rate;
    bool dropFrame;
  };
  const Case cases[] = {
      {"half flagged at 30", 10, 30, FrameRate::fps30, false},
      {"one more flagged at 30", 11, 30, std::nullopt, false},
      {"one more flagged at 29.97", 11, 30000.0 / 1001, FrameRate::fps29_97, true},
      {"none flagged at 29.97", 0, 30000.0 / 1001, FrameRate::fps29_97, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<LTC::Decoded> decoded = LTC::decode(middleWords(words(c.flagged), c.fps), kRate);
    ASSERT_EQ(decoded.has_value(), c.rate.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->timecode.rate(), *c.rate);
    EXPECT_EQ(decoded->timecode.dropFrame(), c.dropFrame);
    EXPECT_EQ(decoded->timecode.string(), c.dropFrame ? "05:04:30;01" : "05:04:30:01");
  }
}

TEST(LTCDecoder, FiftyFramesPerSecondIsNotRead) {
  std::vector<LtcWord> words = ltcSequence("00:00:10:00", FrameRate::fps50, 40);
  EXPECT_FALSE(LTC::decode(middleWords(words, 50), kRate));
}

TEST(LTCDecoder, BackwardJumpIsPassedOver) {
  // Words 1–6 count on from 12:00:00:00; 7–12 jump back by four; 13–18 count on as if the
  // jump never happened. Kept, the jumped run would spoil the rate fit.
  std::vector<LtcWord> words;
  std::optional<Timecode> start = Timecode::fromString("12:00:00:00", FrameRate::fps25);
  for (std::int64_t i = 0; i < 20; ++i) {
    std::int64_t number = start->frameNumber() + i - (i >= 7 && i <= 12 ? 4 : 0);
    words.push_back(ltcWordAt(number, FrameRate::fps25, false));
  }
  std::optional<LTC::Decoded> decoded = LTC::decode(middleWords(words), kRate);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->timecode.string(), "12:00:00:01");
  EXPECT_NEAR(decoded->offsetSeconds, 0.02, 2e-4);

  // A run of two words is too short: the result comes from the first run that is kept.
  words.clear();
  for (std::int64_t i = 0; i < 20; ++i) {
    words.push_back(
        ltcWordAt(start->frameNumber() + i + (i >= 3 ? 7 : 0), FrameRate::fps25, false));
  }
  decoded = LTC::decode(middleWords(words), kRate);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->timecode.string(), "12:00:00:10");
  EXPECT_NEAR(decoded->offsetSeconds, 0.02 + 2 * 0.04, 2e-4);
}

TEST(LTCDecoder, BackwardsPlayedLtcYieldsNoWords) {
  std::vector<float> samples = middleWords(ltcSequence("08:15:00:00", FrameRate::fps25, 40));
  ASSERT_FALSE(LTC::frames(crossingTimes(samples)).empty());
  std::reverse(samples.begin(), samples.end());
  EXPECT_TRUE(LTC::frames(crossingTimes(samples)).empty());
  EXPECT_FALSE(LTC::decode(samples, kRate));
}

TEST(LTCDecoder, BadInputGivesNothing) {
  std::vector<float> samples = middleWords(ltcSequence("08:15:00:00", FrameRate::fps25, 10));
  for (double rate : {0.0, -48000.0, std::nan("")}) EXPECT_FALSE(LTC::decode(samples, rate));
  ASSERT_TRUE(LTC::decode(samples, kRate));
  EXPECT_FALSE(LTC::decode(std::vector<float>{0.5f}, kRate));
}

// The LTC search loads the first seconds of a clip's sound, in the reader helper. Small files that
// drive the demuxers for seconds and through gigabytes (a movie whose ten tracks claim ten million
// samples each, a WAV of 8 MiB of empty chunks, 1,000 empty tracks with 10,000 or 100,000 empty
// fragments, with or without the leading ftyp) give no timecode while this process stays within
// the reader's bound, whether the helper reads them within its limits or is stopped at them, and
// the helper spends no more than the file's size allows.
TEST(LTCDecoder, HostileFiles_GiveNothingWithinTheCallersBound) {
  namespace HostileFiles = testing::HostileFiles;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"C0001.MOV", [](const fs::path& f) { HostileFiles::claimingMovie(f, 10, 10'000'000); }},
      {"T001.WAV", [](const fs::path& f) { HostileFiles::wavOfEmptyChunks(f, 8 << 20); }},
      {"C0002.MOV", [](const fs::path& f) { HostileFiles::emptyFragmentsMovie(f); }},
      {"C0003.MOV", [](const fs::path& f) { HostileFiles::emptyFragmentsMovie(f, 1000, 100'000); }},
      {"C0004.MOV",
       [](const fs::path& f) { HostileFiles::emptyFragmentsMovie(f, 1000, 100'000, false); }},
  };
  TempTree tree;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path file = tree.at(test.name);
    test.make(file);
    const double bound = testing::helperCpuBound(fs::file_size(file));
    const testing::BoundedRun run = testing::runBounded(
        [&] {
          const bool found = LTC::ltcChannel(file).has_value();
          const double helper = testing::helperCpuSeconds();
          std::fprintf(stderr, "%s: %.2f s of the helpers' CPU, %.2f s allowed\n", test.name,
                       helper, bound);
          if (helper > bound) return 3;
          return found ? 1 : 0;
        },
        std::chrono::seconds(120));
    RecordProperty(test.name, run.describe());
    EXPECT_TRUE(run.within(0)) << run.describe();
  }
}

// A twelve-hour take's sample tables are read within the search's limits: its sound (silence past
// its first second) is searched and gives no timecode, with no failure logged.
TEST(LTCDecoder, LongTake_IsSearchedWithinTheHelpersLimits) {
  TempTree tree;
  const fs::path file = tree.at("A001C001.MOV");
  testing::LongTakes::Layout layout;
  layout.seconds = 12 * 3600;
  layout.rateNumerator = 60;
  layout.rateDenominator = 1;
  layout.pcmTracks = 2;
  testing::LongTakes::write(file, layout);
  auto log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous = setLogSink(log);
  EXPECT_FALSE(LTC::ltcChannel(file));
  setLogSink(previous);
  for (const LogRecord& record : log->records()) {
    EXPECT_EQ(record.message.find(file.string()), std::string::npos) << record.message;
  }
}

}  // namespace
}  // namespace ardentwick
