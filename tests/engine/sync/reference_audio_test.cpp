#include "engine/sync/reference_audio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/sync/waveform_matcher.h"
#include "tests/engine/sync/session_fixture.h"
#include "tests/support/bounded_run.h"
#include "tests/support/hostile_files.h"
#include "tests/support/stopping_file_calls.h"

namespace ardentwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// One run's reads over a tree of scripted files.
struct Reads {
  TempTree tree;
  ScriptedReaders readers;
  SourceCheck sources{tree.path(), kDay, systemFileCalls()};
  std::stop_source stop;
  SyncReads reads{readers, sources, stop.get_token()};

  SyncClip clip(const std::string& relative, ClipScript script,
                std::optional<ClipTimecode> timecode = {}) {
    SyncClip made;
    made.id = relative;
    made.url = tree.writeFile(relative, "bytes");
    made.timecode = timecode;
    readers.scripts[made.url.filename().string()] = std::move(script);
    return made;
  }
};

ClipScript withSound(std::vector<std::vector<float>> channels, double rate = kRate) {
  ClipScript script;
  script.audio = sound(std::move(channels), rate);
  return script;
}

Segment segmentOf(double start, std::vector<float> envelope) {
  return Segment{start, std::move(envelope), {}};
}

// The envelope of samples as the sync holds them: a signal of 16-bit blocks.
std::vector<float> envelopeOf(const std::vector<float>& samples) {
  return WaveformMatcher::coarseEnvelope(AudioSignal::of(kRate, samples), kRate).value();
}

TEST(ReferenceAudio, DayArithmetic) {
  struct Case {
    double x;
    double y;
    double moved;
  };
  const Case moves[] = {
      {100, 200, 100},    {86300, 100, -100},
      {-2, 86000, 86398}, {43200, 0, -43200},  // half a day rounds away from zero
      {-43200, 0, 43200}, {3 * 86400 + 5, 0, 5},
  };
  for (const Case& c : moves) {
    EXPECT_EQ(ReferenceAudio::movedToDayNearest(c.x, c.y), c.moved) << c.x << " near " << c.y;
  }
  const std::pair<double, double> wraps[] = {
      {-2, 86398}, {0, 0}, {86400, 0}, {90000, 3600}, {-86400 - 1, 86399}, {12.5, 12.5}};
  for (const auto& [x, wrapped] : wraps) {
    EXPECT_EQ(ReferenceAudio::wrappedIntoDay(x), wrapped) << x;
  }
  const double wrapped = ReferenceAudio::wrappedIntoDay(-1e-20);
  EXPECT_GE(wrapped, 0);
  EXPECT_LT(wrapped, 86400);
}

TEST(ReferenceAudio, MixFilesByName) {
  const std::pair<const char*, bool> cases[] = {
      {"T001_TrLR.WAV", true},      {"T001_trlr.wav", true},      {"T001_TRMIX.WAV", true},
      {"T001_TrMix.bwf", true},     {"T001_trlr", true},          {"T001_Tr1.WAV", false},
      {"T001_TrLRx.WAV", false},    {"T001TrLR.WAV", false},      {"T001_Tr_LR.WAV", false},
      {"T001_TrLR.tar.WAV", false}, {"T001_TrLR.WAV.bak", false}, {"T001_Tr12.WAV", false},
  };
  for (const auto& [name, mix] : cases) {
    SyncClip clip;
    clip.url = fs::path("/drive/02_Audio") / name;
    EXPECT_EQ(ReferenceAudio::isMix(clip), mix) << name;
  }
}

TEST(ReferenceAudio, EnvelopeForReferenceSumsLoudChannelsWithoutLtc) {
  Reads reads;
  const std::vector<float> voice = speechLike(4, 1);
  const std::vector<float> other = speechLike(2, 2);
  const std::vector<float> quiet(voice.size(), 5e-5f);
  const std::vector<float> ltc = speechLike(4, 3);

  // Channels of different lengths sum over the shorter one and keep the first's length; the
  // quiet and the empty channel add nothing.
  SyncClip summed = reads.clip(recorderPath("T001_TrLR.WAV"), withSound({{}, quiet, voice, other}));
  std::vector<float> sum = voice;
  for (std::size_t i = 0; i < other.size(); ++i) sum[i] += other[i];
  std::optional<std::vector<float>> envelope = ReferenceAudio::envelope(summed, true, reads.reads);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->size(), 4000u);
  EXPECT_EQ(*envelope, envelopeOf(sum));

  // A recorder file whose only loud channel is its LTC channel gives nothing.
  SyncClip onlyLtc = reads.clip(recorderPath("T002_TrLR.WAV"), withSound({quiet, ltc}));
  onlyLtc.ltcChannel = 1;
  EXPECT_FALSE(ReferenceAudio::envelope(onlyLtc, true, reads.reads));
  onlyLtc.ltcChannel.reset();
  EXPECT_EQ(ReferenceAudio::envelope(onlyLtc, true, reads.reads), envelopeOf(ltc));
}

TEST(ReferenceAudio, EnvelopeForPlacingTakesTheFirstChannelThatGivesOne) {
  Reads reads;
  const std::vector<float> silent(16000, 0.0f);
  const std::vector<float> voice = speechLike(2, 4);
  const std::vector<float> other = speechLike(2, 5);
  SyncClip clip = reads.clip(cameraPath("A", "A001.MOV"), withSound({silent, voice, other}));
  EXPECT_EQ(ReferenceAudio::envelope(clip, false, reads.reads), envelopeOf(voice));
  // The LTC channel is left out, whatever it holds.
  clip.ltcChannel = 1;
  EXPECT_EQ(ReferenceAudio::envelope(clip, false, reads.reads), envelopeOf(other));
  clip.ltcChannel = 7;
  EXPECT_EQ(ReferenceAudio::envelope(clip, false, reads.reads), envelopeOf(voice));
}

TEST(ReferenceAudio, EnvelopeNeedsAUsableRateAndLoadableSound) {
  Reads reads;
  struct Case {
    double rate;
    bool envelope;
  };
  const Case cases[] = {{999, false},
                        {1000, true},
                        {9'999'999, true},
                        {10'000'000, false},
                        {std::numeric_limits<double>::infinity(), false},
                        {std::numeric_limits<double>::quiet_NaN(), false}};
  for (const Case& c : cases) {
    // 0.2 s of sound at whatever rate the loader claims.
    const auto length = std::isfinite(c.rate) ? static_cast<std::size_t>(c.rate / 5) : 2000;
    std::vector<float> samples = speechLike(1, 6);
    samples.resize(length, 0.3f);
    for (bool mix : {true, false}) {
      SyncClip clip = reads.clip(cameraPath("A", "rate.MOV"), withSound({samples}, c.rate));
      EXPECT_EQ(ReferenceAudio::envelope(clip, mix, reads.reads).has_value(), c.envelope)
          << c.rate << (mix ? " mixed" : " first");
    }
  }
  SyncClip unloadable = reads.clip(cameraPath("A", "broken.MOV"), ClipScript{});
  EXPECT_FALSE(ReferenceAudio::envelope(unloadable, false, reads.reads));
  EXPECT_FALSE(ReferenceAudio::envelope(unloadable, true, reads.reads));
}

TEST(ReferenceAudio, SegmentsOnePerTakeFromTheMixFirst) {
  Reads reads;
  const std::vector<float> loud = speechLike(2, 7);
  const std::vector<float> belowFloor(16000, 5e-5f);
  const ClipTimecode at10 = timecodeAt(36000, FrameRate::fps25, 2, TimecodeSource::bwf);
  const ClipTimecode at11 = timecodeAt(39600, FrameRate::fps25, 2, TimecodeSource::bwf);

  auto recorder = [&](const std::string& name, const std::string& take, ClipScript script,
                      std::optional<ClipTimecode> timecode) {
    SyncClip clip = reads.clip(recorderPath(name), std::move(script), timecode);
    clip.group = SyncGroup::f8n();
    clip.takeKey = take;
    return clip;
  };
  // Take T002 lists its files out of order: its mix is too quiet, so _Tr1 is next and _Tr2 is
  // never loaded. Take T001's mix has no timecode and is passed over. Take T003 gives nothing.
  std::vector<SyncClip> clips = {
      recorder("T002_Tr2.WAV", "T002", withSound({loud}), at11),
      recorder("T002_Tr1.WAV", "T002", withSound({loud}), at11),
      recorder("T002_TrLR.WAV", "T002", withSound({belowFloor, belowFloor}), at11),
      recorder("T001_TrLR.WAV", "T001", withSound({loud}), std::nullopt),
      recorder("T001_Tr1.WAV", "T001", withSound({loud}), at10),
      recorder("T003_Tr1.WAV", "T003", withSound({belowFloor}), at10),
  };
  std::vector<SyncProgress> progress;
  const ReferenceAudio::References references = ReferenceAudio::loadSegments(
      clips, [&](const SyncProgress& value) { progress.push_back(value); }, reads.reads);
  const std::vector<Segment>& segments = references.segments;
  EXPECT_TRUE(references.notLoaded.empty());

  EXPECT_EQ(
      reads.readers.callsOf("audio"),
      (std::vector<std::string>{"T001_Tr1.WAV", "T002_TrLR.WAV", "T002_Tr1.WAV", "T003_Tr1.WAV"}));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].start, 36000);
  EXPECT_EQ(segments[0].owners,
            (std::set<std::string>{recorderPath("T001_TrLR.WAV"), recorderPath("T001_Tr1.WAV")}));
  EXPECT_EQ(segments[0].envelope, envelopeOf(loud));
  EXPECT_EQ(segments[1].start, 39600);
  EXPECT_EQ(segments[1].owners,
            (std::set<std::string>{recorderPath("T002_Tr2.WAV"), recorderPath("T002_Tr1.WAV"),
                                   recorderPath("T002_TrLR.WAV")}));
  EXPECT_EQ(progress, (std::vector<SyncProgress>{{"Loading reference audio", 0, 3},
                                                 {"Loading reference audio", 1, 3},
                                                 {"Loading reference audio", 2, 3},
                                                 {"Loading reference audio", 3, 3}}));
}

// A take none of whose files loads names each file that failed and why; a file whose take
// another file stands for, and a file that merely holds no sound, are no failure.
TEST(ReferenceAudio, SegmentsNameTheTakesWhoseSoundDidNotLoad) {
  Reads reads;
  const ClipTimecode at10 = timecodeAt(36000, FrameRate::fps25, 2, TimecodeSource::bwf);
  auto recorder = [&](const std::string& name, const std::string& take, ClipScript script) {
    SyncClip clip = reads.clip(recorderPath(name), std::move(script), at10);
    clip.group = SyncGroup::f8n();
    clip.takeKey = take;
    return clip;
  };
  const std::vector<SyncClip> clips = {
      recorder("T001_TrLR.WAV", "T001", ClipScript{}),
      recorder("T001_Tr1.WAV", "T001", withSound({speechLike(2, 3)})),
      recorder("T002_TrLR.WAV", "T002", ClipScript{}),
      recorder("T002_Tr1.WAV", "T002", ClipScript{}),
      recorder("T003_Tr1.WAV", "T003", withSound({std::vector<float>(16000, 0.0f)})),
      recorder("T004_Tr1.WAV", "T004", ClipScript{}),
  };
  reads.readers.onLoad = [](const fs::path& file) {
    if (file.filename() == "T004_Tr1.WAV") {
      throw AudioLoadError::cannotRead("more sound than one load may hold");
    }
  };
  const ReferenceAudio::References references = ReferenceAudio::loadSegments(
      clips, [](const SyncProgress&) {}, reads.reads);
  ASSERT_EQ(references.segments.size(), 1u);
  auto notLoaded = [&](const char* name, const char* reason) {
    return ReferenceAudio::NotLoaded{recorderPath(name), reads.tree.at(recorderPath(name)), reason};
  };
  EXPECT_EQ(references.notLoaded,
            (std::vector<ReferenceAudio::NotLoaded>{
                notLoaded("T002_TrLR.WAV", "no audio format"),
                notLoaded("T002_Tr1.WAV", "no audio format"),
                notLoaded("T004_Tr1.WAV", "more sound than one load may hold")}));
}

TEST(ReferenceAudio, SegmentsOfCamerasAreTakesByClip) {
  Reads reads;
  const ClipTimecode at10 = timecodeAt(36000, FrameRate::fps25, 2);
  SyncClip b = reads.clip(cameraPath("A", "A002.MOV"), withSound({speechLike(2, 8)}), at10);
  SyncClip a = reads.clip(cameraPath("A", "A001.MOV"), withSound({speechLike(2, 9)}), at10);
  std::vector<Segment> segments = ReferenceAudio::loadSegments(
                                      {b, a}, [](const SyncProgress&) {}, reads.reads)
                                      .segments;
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].owners, std::set<std::string>{a.id});
  EXPECT_EQ(segments[1].owners, std::set<std::string>{b.id});
}

TEST(ReferenceAudio, LocateSearchesOnlyInsideTheWindow) {
  const std::vector<float> take = envelopeOf(speechLike(20, 10));
  // The clip holds the take's first 100 ms and matches only there.
  const std::vector<float> clip(take.begin(), take.begin() + 100);
  const Segment segment = segmentOf(100, take);

  struct Case {
    double upper;
    bool kept;
  };
  // The window ends 98.5 ms (99 values) or 99.5 ms (100 values) into the segment.
  for (const Case& c : {Case{100.0985, false}, Case{100.0995, true}}) {
    std::optional<ReferenceAudio::Located> located =
        ReferenceAudio::locate(clip, {&segment}, ReferenceAudio::Window{90, c.upper});
    ASSERT_EQ(located.has_value(), c.kept) << c.upper;
    if (located) {
      EXPECT_NEAR(located->position, 100, 1e-9);
    }
  }

  // Without a window, the whole of every segment.
  const std::vector<float> middle(take.begin() + 12000, take.begin() + 15000);
  std::optional<ReferenceAudio::Located> whole =
      ReferenceAudio::locate(middle, {&segment}, std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_NEAR(whole->position, 112, 1e-9);
  EXPECT_GT(whole->confidence, 0.35);
}

TEST(ReferenceAudio, LocateMovesASegmentOfThePreviousDay) {
  // A take from 23:59:00 running two minutes; the clip's window is just after midnight.
  const std::vector<float> take = envelopeOf(speechLike(120, 11));
  const Segment segment = segmentOf(86340, take);
  const std::vector<float> clip(take.begin() + 92000, take.begin() + 102000);
  std::optional<ReferenceAudio::Located> located =
      ReferenceAudio::locate(clip, {&segment}, ReferenceAudio::Window{20, 50});
  ASSERT_TRUE(located);
  EXPECT_NEAR(located->position, 32, 1e-9);
}

TEST(ReferenceAudio, OffByOverlap) {
  auto other = [](const std::string& id, std::optional<double> start, double duration) {
    SyncClip clip;
    clip.id = id;
    clip.duration = duration;
    if (start) clip.timecode = timecodeAt(*start, FrameRate::fps25, duration);
    return clip;
  };
  const std::vector<SyncClip> day = {other("a", 36000, 600), other("b", 40000, 100),
                                     other("untimed", std::nullopt, 100)};
  const std::vector<SyncClip> midnight = {other("late", 85800, 60), other("early", 600, 60)};
  // A recorder's 13 hours from 06:00 and a camera's clips at 06:31 and 18:31.
  const std::vector<SyncClip> longDay = {other("T001", 21600, 46800), other("b1", 23460, 6),
                                         other("b2", 66660, 6)};
  struct Case {
    const char* name;
    double start;
    double duration;
    std::vector<SyncClip> others;
    bool off;
  };
  const Case cases[] = {
      {"no other timecoded clip", 0, 10, {other("untimed", std::nullopt, 5)}, false},
      {"no others at all", 0, 10, {}, false},
      {"overlapping", 36300, 10, day, false},
      {"touching a span's end, near it", 40100, 10, day, false},
      {"ending 1800 s before the earliest start", 36000 - 1800 - 10, 10, day, false},
      {"ending 1800.5 s before it", 36000 - 1800.5 - 10, 10, day, true},
      {"starting 1800 s after the latest end", 40100 + 1800, 10, day, false},
      {"starting 1800.5 s after it", 40100 + 1800.5, 10, day, true},
      {"hours later", 70000, 10, day, true},
      {"between clips across midnight", 300, 10, midnight, false},
      {"a day later, still near", 36300 + 86400, 10, day, false},
      {"inside a 13-hour recording", 43200, 10, longDay, false},
      {"an hour after a 13-hour recording ends", 72000, 10, longDay, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReferenceAudio::isOffByOverlap(c.start, c.duration, c.others), c.off) << c.name;
  }
  // A later clip with the same id replaces the earlier start; both durations still count.
  const std::vector<SyncClip> repeated = {other("x", 10000, 100), other("x", 36000, 200)};
  EXPECT_FALSE(ReferenceAudio::isOffByOverlap(36100, 10, repeated));
  EXPECT_TRUE(ReferenceAudio::isOffByOverlap(10000, 10, repeated));
}

// The sync loads a file's whole sound, for placing a clip and for the reference: files that claim
// far more sound than they hold give no envelope, each within the reader's bound. A movie of a
// few kilobytes whose ten tracks claim ten million samples each; a WAV of 8 MiB of empty chunks;
// FLAC of 20 KB holding ten hours of 8 channels at 1 kHz, its length stated and only guessed;
// 8-bit 8-channel sound at 1 kHz, 4 MiB of it, and over fourteen hours of it (403 MB, more than
// one load may hold). 64 MiB of it (2.3 hours) is a recording the sync reads whole, past the
// bound of a reader on a hostile file.
TEST(ReferenceAudio, HostileSound_GivesNoEnvelopeWithinTheReadersBound) {
  namespace HostileFiles = testing::HostileFiles;
  TempTree tree;
  struct Case {
    std::string relative;
    std::function<void(const fs::path&)> write;
  };
  const std::vector<Case> cases = {
      {cameraPath("A", "C0001.MOV"),
       [](const fs::path& file) { HostileFiles::claimingMovie(file, 10, 10'000'000); }},
      {recorderPath("T001.WAV"),
       [](const fs::path& file) { HostileFiles::wavOfEmptyChunks(file, 8 << 20); }},
      {recorderPath("T002.WAV"),
       [](const fs::path& file) { HostileFiles::flacSilence(file, 36000, true); }},
      {recorderPath("T003.WAV"),
       [](const fs::path& file) { HostileFiles::flacSilence(file, 36000, false); }},
      {recorderPath("T004.WAV"),
       [](const fs::path& file) {
         HostileFiles::eightBitSound(file, std::uint64_t{8} * (14 * 3600 + 1) * 1000);
       }},
      {recorderPath("T005.WAV"),
       [](const fs::path& file) { HostileFiles::eightBitSound(file, 4 << 20); }},
  };
  for (const Case& c : cases) {
    fs::create_directories(tree.at(c.relative).parent_path());
    c.write(tree.at(c.relative));
  }
  for (const Case& c : cases) {
    for (bool mix : {true, false}) {
      SCOPED_TRACE(c.relative + (mix ? " mixed" : " first"));
      const testing::BoundedRun run = testing::runBounded([&] {
        MediaReaders readers;
        SourceCheck sources(tree.path(), kDay, systemFileCalls());
        SyncReads reads{readers, sources, {}};
        SyncClip clip;
        clip.id = c.relative;
        clip.url = tree.at(c.relative);
        return ReferenceAudio::envelope(clip, mix, reads) ? 1 : 0;
      });
      RecordProperty(c.relative + (mix ? " mixed" : " first"), run.describe());
      EXPECT_TRUE(run.within(0)) << run.describe();
    }
  }
}

// A recorder's whole day in one file, its length stated and its bytes there: a 4 GiB WAV of two
// 24-bit channels at 48 kHz (4.1 hours). The sync reads it for the reference, until it is
// stopped, rather than turning it away for its length.
TEST(ReferenceAudio, RecordersDayInOneFile_IsRead) {
  TempTree tree;
  const fs::path file = tree.at(recorderPath("T001.WAV"));
  fs::create_directories(file.parent_path());
  testing::HostileFiles::pcmSound(file, 2, 48000, 24, 4'294'967'256);
  for (bool mix : {true, false}) {
    SCOPED_TRACE(mix ? "mixed" : "first");
    // The sound is decoded in the reader helper, whose reads no FileCalls of this process sees:
    // the stop comes while it reads.
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.request_stop();
    });
    MediaReaders readers(systemFileCalls());
    SourceCheck sources(tree.path(), kDay, systemFileCalls());
    SyncReads reads{readers, sources, stop.get_token()};
    SyncClip clip;
    clip.id = recorderPath("T001.WAV");
    clip.url = file;
    EXPECT_THROW(ReferenceAudio::envelope(clip, mix, reads), Cancelled);
  }
}

}  // namespace
}  // namespace ardentwick
