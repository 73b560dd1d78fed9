#include "engine/timecode/audio_loader.h"

#include "engine/platform/error.h"
#include "engine/platform/file_calls.h"
#include "tests/engine/timecode/held_memory.h"
#include "tests/engine/timecode/reduced_signal.h"
#include "tests/support/audio_fixture.h"
#include "tests/support/bounded_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/helper_cost.h"
#include "tests/support/hostile_files.h"
#include "tests/support/run_command.h"
#include "tests/support/stopping_file_calls.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::AudioStream;
using testing::makeAudioFile;
using testing::noise;
using testing::TempTree;
using testing::tone;

float largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  float largest = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    largest = std::max(largest, std::fabs(a[i] - b[i]));
  }
  return largest;
}

// Normalised correlation of two signals over their common length.
double similarity(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// The fixtures, each made once per test program on first use (the ffmpeg command takes most
// of a second to start).
class Fixtures {
 public:
  static Fixtures& shared() {
    static Fixtures fixtures;
    return fixtures;
  }

  // Video, then a stereo track (a 300 Hz tone, noise) and a mono track (700 Hz), all PCM at
  // 8 kHz for 2 s.
  const fs::path& orderMovie() {
    return make(m_orderMovie, "A001.mov", [](const fs::path& path) {
      makeAudioFile(path, {{{left(), right()}, 8000}, {{mono()}, 8000}}, 2);
    });
  }
  static std::vector<float> left() { return tone(300, 2, 8000); }
  static std::vector<float> right() { return noise(16000, 1); }
  static std::vector<float> mono() { return tone(700, 2, 8000, 0.3f); }

  // 6 channels, 24-bit, 48 kHz, 2 s: channel k holds a tone of 250 (k + 1) Hz over faint noise.
  const fs::path& sixChannelWav() {
    return make(m_sixChannelWav, "six.wav", [](const fs::path& path) {
      std::vector<std::vector<float>> channels;
      for (int k = 0; k < 6; ++k) {
        std::vector<float> channel = sixChannelTone(k, 48000);
        std::vector<float> hiss = noise(channel.size(), 10 + unsigned(k), 0.05f);
        for (std::size_t i = 0; i < channel.size(); ++i) channel[i] += hiss[i];
        channels.push_back(channel);
      }
      makeAudioFile(path, {{channels, 48000, "pcm_s24le"}});
    });
  }
  static std::vector<float> sixChannelTone(int k, int rate) {
    return tone(250.0 * (k + 1), 2, rate);
  }

  // A camera clip: video, stereo AAC at 48 kHz, mono 24-bit PCM at 44.1 kHz.
  const fs::path& cameraMovie() {
    return make(m_cameraMovie, "C0001.mov", [](const fs::path& path) {
      makeAudioFile(path,
                    {{{noise(96000, 2), tone(440, 2, 48000)}, 48000, "aac"},
                     {{noise(88200, 3, 0.2f)}, 44100, "pcm_s24le"}},
                    2);
    });
  }

  // Four mono PCM tracks at 8 kHz: 16000 samples, then 30, 64 and 65 fewer.
  const fs::path& shortTracksMovie() {
    return make(m_shortTracksMovie, "tracks.mov", [](const fs::path& path) {
      std::vector<AudioStream> streams;
      for (std::size_t shortBy : kShortBy) streams.push_back({{shortTrack(shortBy)}, 8000});
      makeAudioFile(path, streams);
    });
  }
  static constexpr std::size_t kShortBy[] = {0, 30, 64, 65};
  static std::vector<float> shortTrack(std::size_t shortBy) {
    std::vector<float> samples = tone(300 + double(shortBy), 2, 8000);
    samples.resize(samples.size() - shortBy);
    return samples;
  }

  // 60 s of stereo at 48 kHz (a 440 and a 660 Hz tone), about 11 MB.
  const fs::path& minuteWav() {
    return make(m_minuteWav, "minute.wav", [](const fs::path& path) {
      testing::writeWav(path, {tone(440, 60, 48000), tone(660, 60, 48000)}, 48000);
    });
  }

  // 4.2 s of mono at 44.1 kHz.
  const fs::path& shortWav() {
    return make(m_shortWav, "short.wav", [](const fs::path& path) {
      testing::writeWav(path, {tone(440, 4.2, 44100)}, 44100);
    });
  }

  const fs::path& videoOnly() {
    return make(m_videoOnly, "silent.mov", [](const fs::path& path) { testing::makeClip(path); });
  }

  TempTree& tree() { return m_tree; }

 private:
  template <typename Maker>
  const fs::path& make(std::optional<fs::path>& slot, const char* name, Maker maker) {
    if (!slot) {
      fs::path path = m_tree.at(name);
      maker(path);
      slot = path;
    }
    return *slot;
  }

  TempTree m_tree;
  std::optional<fs::path> m_orderMovie, m_sixChannelWav, m_cameraMovie, m_shortTracksMovie,
      m_minuteWav, m_shortWav, m_videoOnly;
};

// What the ffmpeg command makes of every audio stream at 8000 Hz, each split into channels.
std::vector<std::vector<float>> ffmpegChannels(const fs::path& file,
                                               const std::vector<int>& streamChannels) {
  TempTree scratch;
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-i", file.string()};
  for (std::size_t s = 0; s < streamChannels.size(); ++s) {
    command.insert(command.end(), {"-map", "0:a:" + std::to_string(s), "-ar", "8000", "-f", "f32le",
                                   "-y", scratch.at(std::to_string(s) + ".raw")});
  }
  testing::runCommandOrThrow(command);
  std::vector<std::vector<float>> result;
  for (std::size_t s = 0; s < streamChannels.size(); ++s) {
    std::ifstream in(scratch.at(std::to_string(s) + ".raw"), std::ios::binary);
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(streamChannels[s]));
    float sample;
    for (std::size_t i = 0; in.read(reinterpret_cast<char*>(&sample), sizeof sample); ++i) {
      channels[i % channels.size()].push_back(sample);
    }
    result.insert(result.end(), channels.begin(), channels.end());
  }
  return result;
}

TEST(AudioLoader, StreamsGiveTheirChannelsInOrder) {
  AudioChannels audio = AudioLoader::load(Fixtures::shared().orderMovie(), 8000, std::nullopt);
  EXPECT_EQ(audio.sampleRate, 8000);
  ASSERT_EQ(audio.channels.size(), 3u);
  const std::vector<float> expected[] = {Fixtures::left(), Fixtures::right(), Fixtures::mono()};
  for (std::size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(audio.channels[c].size(), 16000u);
    EXPECT_LT(largestDifference(audio.channels[c], expected[c]), 1e-4f);
  }
}

TEST(AudioLoader, SixChannelsKeepTheirOrderThroughTheResampler) {
  AudioChannels audio = AudioLoader::load(Fixtures::shared().sixChannelWav(), 8000, std::nullopt);
  ASSERT_EQ(audio.channels.size(), 6u);
  for (std::size_t c = 0; c < 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(audio.channels[c].size(), 16000u);
    for (int k = 0; k < 6; ++k) {
      double likeness = similarity(audio.channels[c], Fixtures::sixChannelTone(k, 8000));
      if (k == int(c)) {
        EXPECT_GT(likeness, 0.98);
      } else {
        EXPECT_LT(std::fabs(likeness), 0.05);
      }
    }
  }
}

TEST(AudioLoader, SamplesEqualTheFfmpegCommandAt8kHz) {
  struct Case {
    fs::path file;
    std::vector<int> streamChannels;
  };
  const Case cases[] = {{Fixtures::shared().cameraMovie(), {2, 1}},
                        {Fixtures::shared().sixChannelWav(), {6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    AudioChannels audio = AudioLoader::load(c.file, 8000, std::nullopt);
    std::vector<std::vector<float>> expected = ffmpegChannels(c.file, c.streamChannels);
    ASSERT_EQ(audio.channels.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      SCOPED_TRACE(k);
      const std::vector<float>& ours = audio.channels[k];
      EXPECT_NEAR(double(ours.size()), double(expected[k].size()), 64);
      std::size_t common = std::min(ours.size(), expected[k].size());
      ASSERT_GT(common, 15000u);
      double squares = 0;
      for (std::size_t i = 0; i < common; ++i) {
        squares += std::pow(double(ours[i]) - expected[k][i], 2);
      }
      EXPECT_LT(std::sqrt(squares / double(common)), 1e-5);
    }
  }
}

TEST(AudioLoader, TargetLength) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::optional<double> maxSeconds;
    double duration;
    double rate;
    std::optional<std::size_t> target;
  };
  const Case cases[] = {
      {"maximum below the duration", 10.0, 60, 48000, 480000},
      {"duration below the maximum", 10.0, 4.2, 48000, 201600},
      {"no maximum", std::nullopt, 4.2, 48000, 201600},
      {"half a sample rounds up", std::nullopt, 0.0000625, 8000, 1},
      {"negative maximum", -1.0, 60, 48000, std::nullopt},
      {"duration not a number", std::nullopt, nan, 48000, std::nullopt},
      {"maximum against a duration that is not a number", 10.0, nan, 48000, std::nullopt},
      {"infinite duration", std::nullopt, infinity, 48000, std::nullopt},
      {"absurd claimed duration", std::nullopt, 1e300, 48000, std::nullopt},
      {"absurd maximum under an absurd duration", 1e300, 1e301, 8000, std::nullopt},
      {"just below 2^53", std::nullopt, 9007199254740991.0, 1, 9007199254740991u},
      {"2^53", std::nullopt, 9007199254740992.0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AudioLoader::targetLength(c.maxSeconds, c.duration, c.rate), c.target);
  }
}

TEST(AudioLoader, LengthRule) {
  struct Case {
    std::size_t delivered;
    std::size_t target;
    std::size_t length;
  };
  for (Case c :
       {Case{480100, 480000, 480000}, Case{480000, 480000, 480000}, Case{479970, 480000, 480000},
        Case{479936, 480000, 480000}, Case{479935, 480000, 479935}}) {
    std::vector<float> channel(c.delivered, 0.25f);
    AudioLoader::fitToLength(channel, c.target);
    ASSERT_EQ(channel.size(), c.length) << c.delivered;
    // What was delivered stays; only zeros are added.
    EXPECT_EQ(channel[std::min(c.delivered, c.length) - 1], 0.25f);
    if (c.length > c.delivered) {
      EXPECT_EQ(channel.back(), 0.0f);
    }
  }
}

TEST(AudioLoader, MaximumLimitsEveryChannel) {
  AudioChannels limited = AudioLoader::load(Fixtures::shared().minuteWav(), 48000, 10.0);
  ASSERT_EQ(limited.channels.size(), 2u);
  for (const std::vector<float>& channel : limited.channels) EXPECT_EQ(channel.size(), 480000u);
  EXPECT_LT(largestDifference(limited.channels[1], tone(660, 10, 48000)), 1e-4f);

  AudioChannels whole = AudioLoader::load(Fixtures::shared().shortWav(), 48000, 10.0);
  ASSERT_EQ(whole.channels.size(), 1u);
  EXPECT_EQ(whole.channels[0].size(), 201600u);
}

TEST(AudioLoader, ShortTrackIsPaddedUpTo64SamplesAndNoMore) {
  const fs::path& movie = Fixtures::shared().shortTracksMovie();
  AudioChannels audio = AudioLoader::load(movie, 8000, std::nullopt);
  // A negative maximum reads everything and fits nothing.
  AudioChannels untouched = AudioLoader::load(movie, 8000, -1.0);
  ASSERT_EQ(audio.channels.size(), std::size(Fixtures::kShortBy));
  ASSERT_EQ(untouched.channels.size(), std::size(Fixtures::kShortBy));
  for (std::size_t t = 0; t < std::size(Fixtures::kShortBy); ++t) {
    const std::size_t shortBy = Fixtures::kShortBy[t];
    SCOPED_TRACE(shortBy);
    const std::vector<float>& channel = audio.channels[t];
    EXPECT_EQ(channel.size(), shortBy <= 64 ? 16000u : 16000u - shortBy);
    EXPECT_LT(largestDifference(channel, Fixtures::shortTrack(shortBy)), 1e-4f);
    for (std::size_t i = 16000 - shortBy; i < channel.size(); ++i) ASSERT_EQ(channel[i], 0.0f);
    EXPECT_EQ(untouched.channels[t].size(), 16000u - shortBy);
  }
}

TEST(AudioLoader, FileWithoutAudioGivesNoChannels) {
  AudioChannels audio = AudioLoader::load(Fixtures::shared().videoOnly(), 8000, std::nullopt);
  EXPECT_EQ(audio.sampleRate, 8000);
  EXPECT_TRUE(audio.channels.empty());
}

TEST(AudioLoader, BadSampleRatesNeverOpenTheFile) {
  const fs::path& wav = Fixtures::shared().shortWav();
  for (double rate : {0.0, -48000.0, std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(rate);
    FaultInjectingFileCalls calls;
    try {
      AudioLoader::load(wav, rate, std::nullopt, {}, calls);
      ADD_FAILURE() << "loaded";
    } catch (const AudioLoadError& error) {
      EXPECT_STREQ(error.what(), "bad sample rate");
    }
    EXPECT_EQ(calls.count(FaultInjectingFileCalls::Operation::open), 0);
  }
}

std::string loadFailure(const fs::path& file, double rate = 8000,
                        FileCalls& calls = systemFileCalls()) {
  try {
    AudioLoader::load(file, rate, std::nullopt, {}, calls);
  } catch (const AudioLoadError& error) {
    return std::string("AudioLoadError: ") + error.what();
  } catch (const MediaError& error) {
    return "MediaError from " + error.call() + ": " + error.what();
  } catch (const PosixError& error) {
    return std::string("PosixError: ") + error.what();
  } catch (const Error& error) {
    return std::string("Error: ") + error.what();
  }
  return "loaded";
}

// Replaces the n-th occurrence (from 0) of `from` in the file's bytes with `to`, same length.
void patch(const fs::path& file, const std::string& from, const std::string& to, int n = 0) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::size_t at = bytes.find(from);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = bytes.find(from, at + 1);
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, to.size(), to);
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(AudioLoader, FailuresNameWhatWentWrong) {
  TempTree tree;
  const fs::path& good = Fixtures::shared().orderMovie();

  // The second track's codec is one no decoder knows: the whole load fails.
  fs::path unknownCodec = tree.at("unknown.mov");
  fs::copy_file(good, unknownCodec);
  patch(unknownCodec, "sowt", "qzqz", 1);

  // The second track claims no channels: the whole load fails even though the first is fine.
  fs::path noChannels = tree.at("nochannels.mov");
  {
    std::string bytes = tree.readFile(good);
    std::size_t entry = bytes.find("sowt", bytes.find("sowt") + 1);
    ASSERT_NE(entry, std::string::npos);
    // The sound sample entry's channel count follows 6 reserved bytes, the data reference
    // index, version, revision and vendor; the channel layout box after it would tell the
    // count again, so it becomes a box nobody reads.
    bytes[entry + 20] = bytes[entry + 21] = 0;
    std::size_t layout = bytes.find("chan", entry);
    ASSERT_NE(layout, std::string::npos);
    bytes.replace(layout, 4, "xxxx");
    tree.writeFile(noChannels, bytes);
  }

  // A stereo 16-bit WAV whose data ends 2 bytes into a sample frame: the decoder refuses the
  // last packet.
  fs::path torn = tree.at("torn.wav");
  testing::writeWav(torn, {tone(440, 0.5, 8000), tone(440, 0.5, 8000)}, 8000);
  {
    std::string bytes = tree.readFile("torn.wav") + std::string("\x01\x02", 2);
    auto setSize = [&](std::size_t at, std::size_t value) {
      for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = char((value >> (8 * i)) & 0xFF);
    };
    setSize(4, bytes.size() - 8);
    setSize(40, bytes.size() - 44);
    tree.writeFile("torn.wav", bytes);
  }

  fs::path text = tree.writeFile("notes.wav", "not a sound file at all");
  fs::path fifo = tree.makeFifo("pipe.wav");

  struct Case {
    const char* name;
    fs::path file;
    double rate;
    std::string failure;
  };
  const Case cases[] = {
      {"a track without channels", noChannels, 8000, "AudioLoadError: no audio format"},
      {"a codec without decoder", unknownCodec, 8000, "AudioLoadError: cannot add audio output"},
      {"a rate the resampler cannot make", good, 8000.5, "AudioLoadError: startReading failed"},
      {"a rate beyond the resampler", good, 3e9, "AudioLoadError: startReading failed"},
      {"a packet the decoder refuses", torn, 8000,
       "MediaError from avcodec_receive_frame: Invalid data found when processing input"},
      {"not a media file", text, 8000,
       "MediaError from avformat_open_input: Invalid data found when processing input"},
      {"a FIFO under a clip's name", fifo, 8000, "Error: pipe.wav is not a regular file"},
      {"no such file", tree.at("missing.wav"), 8000, "PosixError: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadFailure(c.file, c.rate), c.failure);
  }
  EXPECT_EQ(loadFailure(good), "loaded");
}

// A stream at a rate no sound is recorded at is refused before anything is decoded: a
// 1,068-byte WAV at 1 Hz would otherwise turn each of its 512 samples into 48,000 (the LTC
// search) or 8,000 (the whole-file load). Rates from 1 kHz to 768 kHz are read.
TEST(AudioLoader, InputRatesOutsideSound_AreRefusedWithoutDecoding) {
  TempTree tree;
  struct Case {
    int rate;
    bool refused;
  };
  for (const Case& c : {Case{1, true}, Case{999, true}, Case{1000, false}, Case{768'000, false},
                        Case{768'001, true}}) {
    SCOPED_TRACE(c.rate);
    const fs::path file = tree.at("rate-" + std::to_string(c.rate) + ".wav");
    testing::writeWav(file, {tone(0.25, 512.0 / c.rate, c.rate)}, c.rate);
    ASSERT_EQ(fs::file_size(file), 1068u);
    for (std::optional<double> maximum : {std::optional<double>(10.0), std::optional<double>()}) {
      const double rate = maximum ? 48000 : 8000;
      std::string failure;
      const std::int64_t held = timecode_testing::mostHeld([&] {
        try {
          AudioChannels audio = AudioLoader::load(file, rate, maximum);
          failure = "loaded " + std::to_string(audio.channels.size());
        } catch (const AudioLoadError& error) {
          failure = error.what();
        }
      });
      EXPECT_EQ(failure, c.refused ? "no audio format" : "loaded 1");
      EXPECT_LT(held, 8 << 20);
    }
  }
}

// The LTC search's ten seconds take each channel's room once, also from a file that does not
// state its length: grown step by step, eight channels of 480,000 samples would take about twice
// their bytes, copying each on the way (ten hours of 8-channel FLAC at 1 kHz claimed in 20 KB).
TEST(AudioLoader, TenSecondsTakeTheirRoomOnce) {
  TempTree tree;
  testing::HostileFiles::flacSilence(tree.at("guessed.wav"), 36000, false);
  std::size_t samples = 0;
  const std::int64_t taken = timecode_testing::bytesTaken([&] {
    const AudioChannels audio = AudioLoader::load(tree.at("guessed.wav"), 48000, 10.0);
    for (const std::vector<float>& channel : audio.channels) samples += channel.size();
  });
  ASSERT_EQ(samples, 8u * 480000);
  EXPECT_LT(taken, std::int64_t(samples * sizeof(float)) * 5 / 4);
}

// Memory running out fails the file like any other read, never as an escaping bad_alloc.
TEST(AudioLoader, OutOfMemory_FailsTheFileOnly) {
  // The fixture is made (or found) before counting starts: only the load is held to the limit.
  const fs::path wav = Fixtures::shared().shortWav();
  std::string failure;
  timecode_testing::mostHeld(
      [&] {
        try {
          AudioLoader::load(wav, 48000, std::nullopt);
          failure = "loaded";
        } catch (const MediaError& error) {
          failure = error.call() + ": " + error.what();
        }
      },
      16 * 1024);
  EXPECT_EQ(failure, "allocate: Cannot allocate memory");
}

TEST(AudioLoader, ReadErrorsFailTheLoad) {
  const fs::path& wav = Fixtures::shared().minuteWav();  // about 45 reads
  for (int skip : {0, 1, 6}) {
    SCOPED_TRACE(skip);
    FaultInjectingFileCalls calls;
    calls.add({FaultInjectingFileCalls::Operation::read, "minute.wav", EIO, skip, 1});
    try {
      AudioLoader::load(wav, 8000, std::nullopt, {}, calls);
      ADD_FAILURE() << "loaded";
    } catch (const MediaError& error) {
      EXPECT_EQ(error.code(), AVERROR(EIO));
      EXPECT_STREQ(error.what(), "Input/output error");
    }
  }
}

using testing::StoppingFileCalls;

TEST(AudioLoader, StopMidFileThrowsCancelled) {
  const fs::path& wav = Fixtures::shared().minuteWav();
  std::stop_source source;
  StoppingFileCalls calls(source, 4);
  EXPECT_THROW(AudioLoader::load(wav, 8000, std::nullopt, source.get_token(), calls), Cancelled);
}

// What the sync keeps, against the channels `load` gives reduced by the same rules: the
// streamed load sums the channels before their rate is changed and judges their level on the
// file's own samples, and holds the one signal in 16 bits; the two agree up to that. A tone, noise
// below the level floor (not silence), silence, a second tone and a loud channel left out.
TEST(AudioLoader, LoadSignal_AgreesWithTheChannelsReduced) {
  TempTree tree;
  const fs::path file = tree.at("poly.wav");
  testing::writeWav(file,
                    {tone(300, 2, 48000), noise(96000, 7, 5e-5f), std::vector<float>(96000, 0.0f),
                     tone(700, 2, 48000, 0.3f), noise(96000, 8, 0.5f)},
                    48000, true);
  const AudioChannels channels = AudioLoader::load(file, 8000, std::nullopt);
  struct Case {
    const char* name;
    SignalRequest::Kind kind;
    std::function<bool(const AudioSignal&)> usable;
    std::vector<int> expected;  // the channels of `channels` the signal holds
  };
  int tried = 0;
  const std::vector<Case> cases = {
      {"the loud channels summed", SignalRequest::Kind::mixed, {}, {0, 3}},
      {"the first channel", SignalRequest::Kind::firstUsable, {}, {0}},
      // The silence after it is never offered.
      {"the first channel the caller takes",
       SignalRequest::Kind::firstUsable,
       [&](const AudioSignal&) { return ++tried > 2; },
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignalRequest request;
    request.kind = c.kind;
    request.levelFloor = 1e-4f;
    request.leaveOut = 4;
    request.usable = c.usable;
    tried = 0;
    const std::vector<float> streamed = AudioLoader::loadSignal(file, request).floats();
    tried = 0;
    const std::vector<float> reduced = testing::reducedSignal(channels, request).floats();
    ASSERT_EQ(streamed.size(), 16000u);
    ASSERT_EQ(reduced.size(), 16000u);
    EXPECT_GT(similarity(streamed, reduced), 0.9999);
    EXPECT_LT(largestDifference(streamed, reduced), 2e-3f);
    std::vector<float> expected(16000, 0.0f);
    for (int k : c.expected) {
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] += channels.channels[k][i];
    }
    EXPECT_LT(largestDifference(streamed, expected), 2e-3f);
    EXPECT_GT(similarity(streamed, expected), 0.9999);
  }
}

// The signal decoded in the reader helper comes back as the helper held it, block for block: over
// more than one page of blocks with an unfinished tail, exactly whole blocks, and a tail alone.
TEST(AudioLoader, LoadSignal_TheHelpersSignalIsTheOneDecodedInProcess) {
  TempTree tree;
  struct Case {
    const char* name;
    std::size_t samples;  // at 8 kHz
  };
  const Case cases[] = {
      {"140 s: 273 blocks and a tail", 140 * 8000},
      {"two whole blocks", 2 * AudioSignal::kBlock},
      {"less than a block", 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.at("T" + std::to_string(c.samples) + ".wav");
    std::vector<float> sound = noise(c.samples, 11, 0.4f);
    // Quiet and loud passages, so that the blocks' scales differ.
    for (std::size_t i = 0; i < sound.size(); i += 3 * AudioSignal::kBlock) sound[i] = 0.95f;
    testing::writeWav(file, {sound}, 8000);
    SignalRequest request;
    request.levelFloor = 1e-4f;
    const AudioSignal helped = AudioLoader::loadSignal(file, request);
    const AudioSignal here = AudioLoader::InProcess::loadSignal(file, request);
    EXPECT_EQ(helped.size(), c.samples);
    EXPECT_EQ(helped.sampleRate(), 8000);
    EXPECT_TRUE(helped == here);
  }
}

// The streams of a movie: a stereo track (a tone, noise) and a mono track (a tone). The sum takes
// every channel; the first usable channel after the one left out is the noise.
TEST(AudioLoader, LoadSignal_OfEveryStream) {
  const fs::path& movie = Fixtures::shared().orderMovie();
  const AudioChannels channels = AudioLoader::load(movie, 8000, std::nullopt);
  for (SignalRequest::Kind kind : {SignalRequest::Kind::mixed, SignalRequest::Kind::firstUsable}) {
    SignalRequest request;
    request.kind = kind;
    request.levelFloor = 1e-4f;
    request.leaveOut = 0;
    const std::vector<float> streamed = AudioLoader::loadSignal(movie, request).floats();
    const std::vector<float> reduced = testing::reducedSignal(channels, request).floats();
    ASSERT_EQ(streamed.size(), reduced.size());
    EXPECT_GT(similarity(streamed, reduced), 0.9999);
  }
}

// One load holds at most fourteen hours of one signal at 8 kHz, and at most 64 samples of it per
// byte of the file. A file that states more than either fails before a sample is decoded: 14 h
// of 8-bit sound with its bytes, 10 h of FLAC stated in 20 KB; one that does not state its
// length fails once its signal outgrows what its bytes can hold. A recorder's day in one 4 GiB
// WAV (2 channels, 48 kHz, 24 bits: 4.1 hours) is read, until it is stopped; an hour of sound is
// a normal load.
TEST(AudioLoader, LoadSignal_MoreSoundThanALoadMayHold) {
  TempTree tree;
  testing::HostileFiles::eightBitSound(tree.at("long.wav"), 8ULL * (14 * 3600 + 1) * 1000);
  testing::HostileFiles::flacSilence(tree.at("stated.wav"), 36000, true);
  testing::HostileFiles::flacSilence(tree.at("guessed.wav"), 36000, false);
  testing::HostileFiles::pcmSound(tree.at("day.wav"), 2, 48000, 24, 4'294'967'256);
  testing::writeWav(tree.at("hour.wav"), {tone(440, 3600, 8000, 0.3f)}, 8000);
  SignalRequest request;
  request.levelFloor = 1e-4f;
  for (const char* name : {"long.wav", "stated.wav", "guessed.wav"}) {
    SCOPED_TRACE(name);
    try {
      AudioLoader::loadSignal(tree.at(name), request);
      ADD_FAILURE() << "loaded";
    } catch (const AudioLoadError& error) {
      EXPECT_EQ(error.text(), "more sound than one load may hold");
    }
  }
  // The decoding runs in the reader helper, whose reads no FileCalls of this process sees: the
  // stop comes while it reads, and ends it.
  std::stop_source source;
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.request_stop();
  });
  EXPECT_THROW(AudioLoader::loadSignal(tree.at("day.wav"), request, source.get_token()), Cancelled);
  const AudioSignal hour = AudioLoader::loadSignal(tree.at("hour.wav"), request);
  EXPECT_EQ(hour.size(), 3600u * 8000);
  EXPECT_LT(hour.bytes(), 3600 * 8000 * sizeof(std::int16_t) + 1024 * 1024);
}

// A recorder's whole day in one file, as recorders write one past 4 GiB: an RF64 Broadcast WAV,
// 48 kHz, 16-bit stereo, starting at 08:00:00. The first `headSeconds` are real sound (speech-like
// bursts on channel 1; on channel 2 silence, or noise of one step either way when `quietNoise`),
// the rest silence left as a hole, so a long day takes a few megabytes of disk.
void writeDayRecording(const fs::path& file, double seconds, double headSeconds, bool quietNoise) {
  constexpr std::uint32_t kRate = 48000;
  const auto frames = static_cast<std::uint64_t>(std::llround(seconds * kRate));
  const auto headFrames = std::min<std::uint64_t>(
      frames, static_cast<std::uint64_t>(std::llround(headSeconds * kRate)));
  const std::uint64_t dataBytes = frames * 4;
  std::string bytes;
  auto put = [&](std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string bext(602, '\0');
  const std::string originator = "ZOOM F8n";
  bext.replace(256, originator.size(), originator);
  const std::uint64_t start = std::uint64_t{8} * 3600 * kRate;
  for (int i = 0; i < 8; ++i) bext[338 + i] = static_cast<char>((start >> (8 * i)) & 0xFF);
  const std::uint64_t headerBytes = 12 + (8 + 28) + (8 + 16) + (8 + bext.size()) + 8;
  bytes += "RF64";
  put(0xFFFFFFFF, 4);
  bytes += "WAVEds64";
  put(28, 4);
  put(headerBytes + dataBytes - 8, 8);  // the RIFF size
  put(dataBytes, 8);
  put(frames, 8);
  put(0, 4);
  bytes += "fmt ";
  put(16, 4);
  put(1, 2);
  put(2, 2);
  put(kRate, 4);
  put(kRate * 4, 4);
  put(4, 2);
  put(16, 2);
  bytes += "bext";
  put(bext.size(), 4);
  bytes += bext;
  bytes += "data";
  put(0xFFFFFFFF, 4);
  std::mt19937 generator(71);
  std::mt19937 hiss(72);
  std::uniform_int_distribution<int> step(-1, 1);
  std::uniform_real_distribution<double> level(0.05, 0.5);
  std::uniform_real_distribution<double> pitch(120, 400);
  double amplitude = 0;
  double frequency = 200;
  for (std::uint64_t i = 0; i < headFrames; ++i) {
    // Syllables of a fifth of a second, one in three a pause.
    if (i % (kRate / 5) == 0) {
      amplitude = (i / (kRate / 5)) % 3 == 2 ? 0 : level(generator);
      frequency = pitch(generator);
    }
    const double phase = 2 * 3.141592653589793 * frequency * double(i) / kRate;
    put(static_cast<std::uint16_t>(
            static_cast<std::int16_t>(std::lrint(amplitude * std::sin(phase) * 32767))),
        2);
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(quietNoise ? step(hiss) : 0)), 2);
  }
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_EQ(bytes.size(), headerBytes + headFrames * 4);
  fs::resize_file(file, headerBytes + dataBytes);
}

// A day recorded in one file, with a second channel of noise far below the level floor: that
// channel is left out, in a reading that has the whole room of a load, and a second reading (a
// clip's channel turned down, below) has the whole room again. The same file with that channel
// all zeros gives the same: channel 1 alone. Shown with a room of 60 s on a 40 s file (at its real
// size, eight hours in a 5.5 GB file, a reading takes a minute and a half in the checked build).
TEST(AudioLoader, LoadSignal_AQuietChannelLeavesTheLoadItsWholeRoom) {
  TempTree tree;
  writeDayRecording(tree.at("noise.wav"), 40, 10, true);
  writeDayRecording(tree.at("zeros.wav"), 40, 10, false);
  SignalRequest request;
  request.levelFloor = 1e-4f;
  request.room = std::size_t{60} * 8000 * sizeof(std::int16_t);
  std::vector<std::vector<float>> loaded;
  for (const char* name : {"noise.wav", "zeros.wav"}) {
    SCOPED_TRACE(name);
    try {
      loaded.push_back(AudioLoader::loadSignal(tree.at(name), request).floats());
    } catch (const AudioLoadError& error) {
      FAIL() << error.text();
    }
    EXPECT_EQ(loaded.back().size(), 40u * 8000);
  }
  EXPECT_EQ(loaded[0], loaded[1]);
  // A clip's first channel turned down takes one more reading for the next, again with the
  // whole room.
  SignalRequest first = request;
  first.kind = SignalRequest::Kind::firstUsable;
  int offered = 0;
  first.usable = [&](const AudioSignal&) { return ++offered == 2; };
  try {
    const AudioSignal second = AudioLoader::loadSignal(tree.at("noise.wav"), first);
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(second.size(), 40u * 8000);
    EXPECT_NE(second.floats(), loaded[0]);
  } catch (const AudioLoadError& error) {
    ADD_FAILURE() << "the second channel: " << error.text();
  }
  // What the room is for still holds: 61 s do not fit in 60.
  writeDayRecording(tree.at("longer.wav"), 61, 10, true);
  try {
    AudioLoader::loadSignal(tree.at("longer.wav"), request);
    ADD_FAILURE() << "loaded";
  } catch (const AudioLoadError& error) {
    EXPECT_EQ(error.text(), "more sound than one load may hold");
  }
}

// Counts the openings of files through the seam: each reading of a file's sound opens it once.
class CountingFileCalls : public FileCalls {
 public:
  int open(const std::string& path, int flags, mode_t mode) override {
    ++opened;
    return FileCalls::open(path, flags, mode);
  }
  int opened = 0;
};

// A recorder's 8 channels of 32-bit float sound, 30 s at 16 kHz: speech-like bursts on every
// channel but `quiet`, which `quietAt` fills (hiss far below the level floor, silence, or what a
// case makes of it).
std::vector<std::vector<float>> recorderChannels(
    int quiet, const std::function<float(std::size_t i, float loud)>& quietAt) {
  constexpr std::size_t kFrames = 30 * 16000;
  std::vector<std::vector<float>> channels;
  std::mt19937 random(91);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int c = 0; c < 8; ++c) {
    std::vector<float> channel(kFrames);
    float gain = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
      if (i % 400 == 0) gain = 0.05f + 0.4f * (unit(random) + 1) / 2;
      const float loud = gain * unit(random);
      channel[i] = c == quiet ? quietAt(i, loud) : loud;
    }
    channels.push_back(std::move(channel));
  }
  return channels;
}

// A reference recorded with one channel of hiss (a recorder's input left open) is read once: the
// sum of its loud channels is formed as the file is read, and it is exactly what a reading of
// those channels alone gives, which the same file with that channel silent shows (silence adds
// nothing, and takes one reading either way). Where the start misleads (a channel quiet there
// and loud later, or loud there and hiss the rest of the day), the file is read again for the sum
// its levels ask for. The reader helper's sum is the one formed in process.
TEST(AudioLoader, LoadSignal_AQuietChannelTakesOneReading) {
  TempTree tree;
  auto hiss = [](std::size_t i, float) { return (i % 7 < 3 ? 1.0f : -1.0f) * 3e-5f; };
  auto silence = [](std::size_t, float) { return 0.0f; };
  // The look-ahead is 20 s: 25 s are past it.
  constexpr std::size_t kLater = 25 * 16000;
  struct Case {
    const char* name;
    std::function<float(std::size_t, float)> quietAt;
    int readings;
    const char* sameAs;  // the case whose sum this one is, to the bit
  };
  const std::vector<Case> cases = {
      {"silence", silence, 1, nullptr},
      {"hiss", hiss, 1, "silence"},
      {"silence, then speech", [&](std::size_t i, float loud) { return i < kLater ? 0.0f : loud; },
       1, nullptr},
      {"hiss, then speech",
       [&](std::size_t i, float loud) { return i < kLater ? hiss(i, loud) : loud; }, 2, nullptr},
      // Loud enough over the first 20 s, below the floor over the whole 30 s.
      {"a second of a tone, then hiss",
       [&](std::size_t i, float loud) {
         return i < 16000 ? (i % 2 == 0 ? 4.8e-4f : -4.8e-4f) : hiss(i, loud);
       },
       2, "silence"},
  };
  SignalRequest request;
  request.levelFloor = 1e-4f;
  std::map<std::string, AudioSignal> loaded;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tree.at(std::string(c.name) + ".wav");
    const std::vector<std::vector<float>> channels = recorderChannels(3, c.quietAt);
    testing::writeWav(file, channels, 16000, true);
    CountingFileCalls calls;
    AudioSignal here = AudioLoader::InProcess::loadSignal(file, request, {}, calls);
    EXPECT_EQ(calls.opened, c.readings);
    ASSERT_EQ(here.size(), 30u * 8000);
    EXPECT_TRUE(AudioLoader::loadSignal(file, request) == here);
    const std::vector<float> reduced =
        testing::reducedSignal(AudioLoader::load(file, 8000, std::nullopt), request).floats();
    EXPECT_GT(similarity(here.floats(), reduced), 0.9999);
    if (c.sameAs != nullptr) {
      EXPECT_TRUE(here == loaded.at(c.sameAs));
    }
    loaded.emplace(c.name, std::move(here));
  }
}

// Small files that drive the demuxers far past any sane cost (thousands of empty tracks and
// fragments, a segment index of 65,535 references, 100,000 metadata sets, a packet table that is
// a hole) fail in the application's words, while this process spends next to nothing on them:
// the decoding runs in the reader helper, under limits that follow the file's size.
TEST(AudioLoader, LoadSignal_HostileFilesFailWithinTheCallersBound) {
  TempTree tree;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"fragments.mov", [](const fs::path& f) { testing::HostileFiles::emptyFragmentsMovie(f); }},
      {"more-fragments.mov",
       [](const fs::path& f) { testing::HostileFiles::emptyFragmentsMovie(f, 1000, 100'000); }},
      {"no-file-type.mov",
       [](const fs::path& f) {
         testing::HostileFiles::emptyFragmentsMovie(f, 1000, 100'000, false);
       }},
      {"segment-index.mp4", [](const fs::path& f) { testing::HostileFiles::segmentIndexMovie(f); }},
      {"metadata-sets.mxf",
       [](const fs::path& f) { testing::HostileFiles::manyMetadataSetsMxf(f); }},
      {"packet-table.WAV", [](const fs::path& f) { testing::HostileFiles::zeroPacketTableCaf(f); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path file = tree.at(test.name);
    test.make(file);
    for (SignalRequest::Kind kind :
         {SignalRequest::Kind::mixed, SignalRequest::Kind::firstUsable}) {
      SignalRequest request;
      request.kind = kind;
      request.levelFloor = 1e-4f;
      const double bound = testing::helperCpuBound(fs::file_size(file));
      const testing::BoundedRun run = testing::runBounded(
          [&] {
            int outcome = 2;
            try {
              // Where the helper reads the file within its limits (unsanitized builds), it
              // finds what a file without sound gives: an empty signal.
              outcome = AudioLoader::loadSignal(file, request).empty() ? 0 : 1;
            } catch (const AudioLoadError& error) {
              // Else the file is told in the application's words, never the decoder's: damaged,
              // too costly, or (read within the limits) more sound than the load may hold.
              std::fprintf(stderr, "%s: %s\n", test.name, error.what());
              outcome = error.text() == "the file is damaged" ||
                                error.text() ==
                                    "the file needs more time or memory than one file may take" ||
                                error.text() == "more sound than one load may hold"
                            ? 0
                            : 4;
            } catch (...) {
              outcome = 2;
            }
            const double helper = testing::helperCpuSeconds();
            std::fprintf(stderr, "%s: %.2f s of the helpers' CPU, %.2f s allowed\n", test.name,
                         helper, bound);
            return helper > bound ? 3 : outcome;
          },
          std::chrono::seconds(120));
      EXPECT_TRUE(run.within()) << run.describe();
    }
  }
}
}  // namespace
}  // namespace ardentwick
