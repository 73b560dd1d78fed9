/*
 * Runs shooting days through SyncSession over files in a folder tree, with scripted readers
 * supplying timecode, media facts, LTC and sound. A test adds clips to a DayFixture, runs the day,
 * then checks the placements, warnings, progress reports and the log of reader calls. A run reads
 * timecode and facts first, then tries LTC, loads the reference group's sound, matches other clips
 * against it and builds the timeline. Expected starts are seconds from the earliest placed clip.
 * The later tests stop runs, reuse one session, or make files and folders fail midway.
 */
#include "engine/sync/sync_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/timecode/asset_probe.h"
#include "tests/engine/sync/session_fixture.h"

namespace ardentwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Seconds since midnight. A take that starts here and is the earliest clip lands at 0, so a clip
// at kTen + 20 is expected at start 20.
constexpr double kTen = 36000;  // 10:00:00
// This and kByAudio enclose the printed number of seconds. Tests compare complete warning strings,
// so the spacing and the dash count too.
const char* const kDisagrees = ": timecode disagrees with audio by ";
const char* const kByAudio = " s \u2014 placed by audio";

// The facts hold the duration in seconds and then the audio channel count, so {30, 2} is 30 s of
// two channels. The outer vector of audio has one entry for each channel.
ClipScript timed(ClipTimecode timecode, MediaFacts facts, std::vector<std::vector<float>> audio) {
  ClipScript script;
  script.timecode = TimecodeReadResult::found(timecode);
  script.facts = facts;
  script.audio = sound(std::move(audio));
  return script;
}

// A nullopt audio leaves the script without sound, which makes a load fail with "no audio format".
// That differs from a channel of zeros, which loads and is silent. The timecode result stays at
// its default.
ClipScript untimed(MediaFacts facts, std::optional<std::vector<std::vector<float>>> audio) {
  ClipScript script;
  script.facts = facts;
  if (audio) script.audio = sound(std::move(*audio));
  return script;
}

// Starts from a clip without sound and replaces its timecode result, so the session can tell a
// format it cannot read from a clip that merely has no timecode. The default facts have no
// channels, which also keeps the clip out of the LTC attempt.
ClipScript unreadable(MediaFacts facts = {}) {
  ClipScript script = untimed(facts, std::nullopt);
  script.timecode = TimecodeReadResult::unreadableFormat();
  return script;
}

// Takes the seconds as text because their rounding to two decimals is part of what is tested:
// 0.041 has to be shown as 0.04 and 2.996 as 3.00.
std::string disagreement(const std::string& name, const std::string& seconds) {
  return name + kDisagrees + seconds + kByAudio;
}

// The name is what follows the first path component equal to the day, so a second such folder
// further down stays in the name. Doubled slashes collapse. If the day is not in the path, or
// nothing follows it, the id comes back unchanged, trailing slash included.
TEST(SyncSession, DisplayNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"01_Footage/01_Captured/Day01_2024-05-01/A-Cam/A001/C0001.MP4", "A-Cam/A001/C0001.MP4"},
      {"01_Footage//Day01_2024-05-01//A-Cam/C0001.MP4", "A-Cam/C0001.MP4"},
      {"Day01_2024-05-01/x/Day01_2024-05-01/C0001.MP4", "x/Day01_2024-05-01/C0001.MP4"},
      {"01_Footage/01_Captured/Day02_2024-05-02/A-Cam/C0001.MP4",
       "01_Footage/01_Captured/Day02_2024-05-02/A-Cam/C0001.MP4"},
      {"01_Footage/01_Captured/Day01_2024-05-01", "01_Footage/01_Captured/Day01_2024-05-01"},
      {"01_Footage/01_Captured/Day01_2024-05-01/", "01_Footage/01_Captured/Day01_2024-05-01/"},
      {"", ""},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(SyncSession::displayName(id, kDay), name) << id;
}

// The recorder group f8n comes first, then dji, then the camera with the largest sum of timecoded
// durations, and a group without a timecoded clip is passed over. In the camera case A has 100 s
// and B has 60 + 60 = 120 s, so B wins; A's further 500 s carry no timecode and do not count.
TEST(SyncSession, ReferenceGroup) {
  // A timecodeDuration of 0 still gives the clip a timecode, while {} leaves it without one. The
  // seconds that are summed come from duration, not from the timecode.
  auto clip = [](SyncGroup group, std::optional<double> timecodeDuration, double duration) {
    SyncClip made;
    made.group = std::move(group);
    made.duration = duration;
    if (timecodeDuration) made.timecode = timecodeAt(kTen, FrameRate::fps25, *timecodeDuration);
    return made;
  };
  const SyncGroup a = SyncGroup::camera("A");
  const SyncGroup b = SyncGroup::camera("B");
  struct Case {
    const char* name;
    std::vector<SyncClip> clips;
    std::optional<SyncGroup> reference;
  };
  // The negative case tells clamping from plain adding: with -500 counted, A would have -490 and
  // lose to B's 10, but as zero it ties at 10 and A sorts first. In the last case both have 5 s,
  // and capital B (66) sorts before small a (97).
  const Case cases[] = {
      {"nothing timecoded", {clip(a, {}, 900), clip(SyncGroup::f8n(), {}, 60)}, std::nullopt},
      {"f8n over longer cameras",
       {clip(a, 0, 9000), clip(SyncGroup::dji(), 0, 100), clip(SyncGroup::f8n(), 0, 5)},
       SyncGroup::f8n()},
      {"dji without a timecoded f8n",
       {clip(a, 0, 9000), clip(SyncGroup::f8n(), {}, 100), clip(SyncGroup::dji(), 0, 5)},
       SyncGroup::dji()},
      {"the camera with more timecoded seconds",
       {clip(a, 0, 100), clip(b, 0, 60), clip(b, 0, 60), clip(a, {}, 500)},
       b},
      {"equal sums go to the letter sorting first", {clip(b, 0, 60), clip(a, 0, 60)}, a},
      {"a negative duration counts as none", {clip(a, 0, -500), clip(a, 0, 10), clip(b, 0, 10)}, a},
      {"letters compare by code point", {clip(SyncGroup::camera("a"), 0, 5), clip(b, 0, 5)}, b},
  };
  for (const Case& c : cases) EXPECT_EQ(SyncSession::reference(c.clips), c.reference) << c.name;
}

// 23.976, 29.97 and 59.94 form one family and the whole-number rates the other. A day is mixed
// when both families occur; different rates within one family do not count, and a clip without
// timecode adds no rate.
TEST(SyncSession, MixedRateFamilies) {
  auto at = [](std::optional<FrameRate> rate) {
    SyncClip clip;
    if (rate) clip.timecode = timecodeAt(kTen, *rate);
    return clip;
  };
  using R = FrameRate;
  struct Case {
    std::vector<std::optional<FrameRate>> rates;
    bool mixed;
  };
  const Case cases[] = {
      {{R::fps29_97, R::fps25}, true},
      {{R::fps23_976, R::fps60}, true},
      {{R::fps59_94, R::fps24}, true},
      {{R::fps29_97, R::fps59_94, R::fps23_976}, false},
      {{R::fps24, R::fps25, R::fps30, R::fps50, R::fps60}, false},
      {{R::fps29_97, std::nullopt}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::vector<SyncClip> clips;
    for (const auto& rate : c.rates) clips.push_back(at(rate));
    EXPECT_EQ(SyncSession::mixesRateFamilies(clips), c.mixed) << c.rates.size();
  }
}

// A day without media still goes through the stages and ends with a finished timeline, so the
// progress display completes. The text file is listed as skipped and reaches no reader, and there
// is no reference because no clip has a timecode.
TEST(SyncSession, EmptyDay) {
  DayFixture day;
  day.tree.writeFile(cameraPath("A", "notes.txt"), "not media");
  SyncResult result = day.run();
  EXPECT_EQ(day.progress, (std::vector<SyncProgress>{{"Reading timecode", 0, 0},
                                                     {"Loading reference audio", 0, 0},
                                                     {"Matching audio", 0, 0},
                                                     {"Building timeline", 0, 1},
                                                     {"Building timeline", 1, 1}}));
  EXPECT_FALSE(result.reference);
  EXPECT_TRUE(result.timeline.placements.empty());
  EXPECT_EQ(result.timeline.day, kDay);
  EXPECT_TRUE(result.unverified.empty());
  EXPECT_EQ(result.skipped, std::vector<std::string>{cameraPath("A", "notes.txt")});
  EXPECT_TRUE(day.readers.calls.empty());
}

// The normal course of a day: a recorder take as reference, a camera clip whose timecode the sound
// confirms, and a camera clip without timecode that its sound alone can place.
TEST(SyncSession, ThreeClipDay) {
  DayFixture day;
  const std::vector<float> sound = speechLike(120, 1);
  day.add(recorderPath("T001.WAV"),
          timed(timecodeAt(kTen, FrameRate::fps25, 120, TimecodeSource::bwf), {120, 1}, {sound}));
  day.add(cameraPath("A", "A001.MOV"),
          timed(timecodeAt(kTen + 20), {30, 2}, {cut(sound, 20, 30, 1), cut(sound, 20, 30, 2)}));
  day.add(cameraPath("B", "B001.MP4"), untimed({20, 2}, {{cut(sound, 50.25, 20, 3)}}));
  SyncResult result = day.run();

  // The clip stages count clips, but the loading stage counts the reference group's files, here
  // one take. Matching counts the reference take as well, hence 3 and not 2.
  EXPECT_EQ(day.progress, (std::vector<SyncProgress>{{"Reading timecode", 0, 3},
                                                     {"Reading timecode", 1, 3},
                                                     {"Reading timecode", 2, 3},
                                                     {"Reading timecode", 3, 3},
                                                     {"Loading reference audio", 0, 1},
                                                     {"Loading reference audio", 1, 1},
                                                     {"Matching audio", 0, 3},
                                                     {"Matching audio", 1, 3},
                                                     {"Matching audio", 2, 3},
                                                     {"Matching audio", 3, 3},
                                                     {"Building timeline", 0, 1},
                                                     {"Building timeline", 1, 1}}));
  // Clips are read in path order, timecode before probe. LTC is tried for B001.MOV alone, because
  // it has channels and no timecode. The take's sound is loaded before the camera clips' sound,
  // since they are matched against it.
  EXPECT_EQ(day.readers.calls,
            (std::vector<std::string>{"timecode A001.MOV", "probe A001.MOV", "timecode B001.MP4",
                                      "probe B001.MP4", "timecode T001.WAV", "probe T001.WAV",
                                      "ltc B001.MP4", "audio T001.WAV", "audio A001.MOV",
                                      "audio B001.MP4"}));
  EXPECT_EQ(result.reference, SyncGroup::f8n());
  const SyncPlacement& take = placementOf(result, "T001.WAV");
  const SyncPlacement& a = placementOf(result, "A001.MOV");
  const SyncPlacement& b = placementOf(result, "B001.MP4");
  EXPECT_EQ(take.start, 0);
  EXPECT_EQ(take.method, SyncMethod::timecode);
  EXPECT_EQ(a.start, 20);
  EXPECT_EQ(a.method, SyncMethod::timecode);
  EXPECT_EQ(a.clip.duration, 30);
  EXPECT_EQ(a.clip.audioChannelCount, 2);
  // The clip's sound was cut 50.25 s into the take, which itself lies at 0. The tolerance of 1.5
  // ms is 12 samples at 8000 Hz.
  EXPECT_NEAR(b.start, 50.25, 0.0015);
  EXPECT_EQ(b.method, SyncMethod::waveform);
  EXPECT_EQ(result.timeline.warnings, std::vector<std::string>{"3 clips aren't verified yet"});
  EXPECT_EQ(result.unverified,
            (std::vector<std::string>{cameraPath("A", "A001.MOV"), cameraPath("B", "B001.MP4"),
                                      recorderPath("T001.WAV")}));
}

// Clips of the reference group are the fixed scale for the rest, so their own sound must not move
// them, even where it matches another take perfectly.
TEST(SyncSession, ReferenceClipsKeepTheirTimecode) {
  // The second take holds the first take's sound, yet it stays where its timecode puts it.
  DayFixture day;
  const std::vector<float> sound = speechLike(30, 2);
  day.add(recorderPath("T001.WAV"),
          timed(timecodeAt(kTen, FrameRate::fps25, 30), {30, 1}, {sound}));
  day.add(recorderPath("T002.WAV"),
          timed(timecodeAt(kTen + 3600, FrameRate::fps25, 30), {30, 1}, {sound}));
  // This sound is found equally well 5 s into either take, so the match has no clear winner and
  // the clip is not placed.
  day.add(cameraPath("A", "A001.MOV"), untimed({10, 1}, {{cut(sound, 5, 10)}}));
  SyncResult result = day.run();
  EXPECT_EQ(placementOf(result, "T002.WAV").start, 3600);
  EXPECT_EQ(placementOf(result, "T002.WAV").method, SyncMethod::timecode);
  // Two takes with the same sound make the match of a clip without timecode uncertain.
  EXPECT_EQ(placementOf(result, "A001.MOV").endReason, EndReason::uncertainMatch);
}

// One frame at 25 fps is 0.040 s. A difference of exactly one frame still leaves the timecode in
// charge; at 0.041 s the sound takes over and a warning tells the difference.
TEST(SyncSession, AudioOffByMoreThanOneFrameWins) {
  // A take at midnight and a camera clip whose timecode says midnight too: its sound starts
  // `offset` later in the take.
  struct Case {
    double offset;
    std::optional<std::string> shown;  // the difference printed, when placed by audio
  };
  // The offsets are whole sample counts at 8000 Hz, for example 0.041 s = 328 and 2.996 s = 23968.
  // That is why the start can be compared to within 1e-9 below.
  const Case cases[] = {{0, {}}, {0.040, {}}, {0.041, "0.04"}, {0.5, "0.50"}, {2.996, "3.00"}};
  for (const Case& c : cases) {
    DayFixture day;
    const std::vector<float> sound = speechLike(30, 3);
    day.add(recorderPath("T001.WAV"), timed(timecodeAt(0, FrameRate::fps25, 30), {30, 1}, {sound}));
    day.add(cameraPath("A", "A001.MOV"),
            timed(timecodeAt(0), {10, 1}, {cut(sound, c.offset, 10, 1, 0)}));
    SyncResult result = day.run();
    const SyncPlacement& clip = placementOf(result, "A001.MOV");
    // The count of unverified clips comes first and clip warnings follow. Comparing the complete
    // list also proves that a clip kept at its timecode adds no warning.
    std::vector<std::string> warnings = {"2 clips aren't verified yet"};
    if (c.shown) {
      EXPECT_EQ(clip.method, SyncMethod::waveform) << c.offset;
      EXPECT_NEAR(clip.start, c.offset, 1e-9) << c.offset;
      warnings.push_back(disagreement("A-Cam/Card01/A001.MOV", *c.shown));
    } else {
      EXPECT_EQ(clip.method, SyncMethod::timecode) << c.offset;
      EXPECT_EQ(clip.start, 0) << c.offset;
    }
    EXPECT_EQ(result.timeline.warnings, warnings) << c.offset;
  }
}

TEST(SyncSession, WaveformConfidenceThreshold) {
  // The reference holds the clip's sound twice, the second copy at `gain`: the match's
  // confidence is 1 − gain, so 0.64 passes the 0.35 threshold and 0.66 does not.
  for (const auto& [gain, placed] : {std::pair{0.64f, true}, std::pair{0.66f, false}}) {
    DayFixture day;
    const std::vector<float> clip = speechLike(4, 4);
    // The take is silent except for the two copies, at 3 s and at 12 s, so the second copy is the
    // sole rival of the best match and its gain alone sets the confidence.
    std::vector<float> take(static_cast<std::size_t>(20 * kRate), 0.0f);
    std::copy(clip.begin(), clip.end(), take.begin() + 3 * 8000);
    for (std::size_t i = 0; i < clip.size(); ++i) take[12 * 8000 + i] = gain * clip[i];
    day.add(recorderPath("T001.WAV"),
            timed(timecodeAt(kTen, FrameRate::fps25, 20), {20, 1}, {take}));
    day.add(cameraPath("A", "A001.MOV"), untimed({4, 1}, {{clip}}));
    // The same sound with a timecode that says 5 s, although it lies at 3 s. This shows that one
    // threshold guards both decisions: placing a clip without timecode and overruling a timecode.
    day.add(cameraPath("B", "B001.MOV"), timed(timecodeAt(kTen + 5), {4, 1}, {clip}));
    SyncResult result = day.run();
    const SyncPlacement& untimedClip = placementOf(result, "A001.MOV");
    const SyncPlacement& timedClip = placementOf(result, "B001.MOV");
    if (placed) {
      EXPECT_EQ(untimedClip.method, SyncMethod::waveform);
      EXPECT_NEAR(untimedClip.start, 3, 1e-9);
      EXPECT_EQ(timedClip.method, SyncMethod::waveform);
      EXPECT_NEAR(timedClip.start, 3, 1e-9);
    } else {
      // At confidence 0.34 the match decides nothing. The clip without timecode has no other
      // position and goes to the end, while the timed one falls back on its timecode.
      EXPECT_EQ(untimedClip.endReason, EndReason::uncertainMatch);
      EXPECT_EQ(timedClip.method, SyncMethod::timecode);
      EXPECT_EQ(timedClip.start, 5);
    }
  }
}

// Timecode of the two rate families can drift apart, so on a mixed day the sound is searched
// further from where the timecode points. The two passes differ only in camera B's rate; camera
// A's clip is the same in both.
TEST(SyncSession, MixedRatesWidenTheWindowAndWarnFirst) {
  for (bool mixed : {false, true}) {
    DayFixture day;
    const std::vector<float> sound = speechLike(30, 5);
    day.add(recorderPath("T001.WAV"),
            timed(timecodeAt(kTen, FrameRate::fps25, 30), {30, 1}, {sound}));
    // Its timecode says 10:01:00, 30 s after the take ends; its sound is from 10:00:10.
    day.add(cameraPath("A", "A001.MOV"), timed(timecodeAt(kTen + 60), {5, 1}, {cut(sound, 10, 5)}));
    // Camera B sets the day's rates; its own sound agrees with its timecode.
    const FrameRate rateB = mixed ? FrameRate::fps29_97 : FrameRate::fps25;
    const ClipTimecode timecodeB = timecodeAt(kTen + 5, rateB);
    // A 29.97 timecode may not fall exactly on the requested second. Cutting the sound at the
    // seconds the timecode really holds keeps camera B in agreement with its timecode at both
    // rates.
    day.add(cameraPath("B", "B001.MOV"),
            timed(timecodeB, {5, 1}, {cut(sound, timecodeB.start.seconds() - kTen, 5, 2)}));
    SyncResult result = day.run();

    const SyncPlacement& a = placementOf(result, "A001.MOV");
    const SyncPlacement& b = placementOf(result, "B001.MOV");
    EXPECT_EQ(b.method, SyncMethod::timecode) << mixed;
    if (mixed) {
      EXPECT_EQ(a.method, SyncMethod::waveform);
      EXPECT_NEAR(a.start, 10, 0.0015);
      // The warning about the rates comes before those about single clips. The difference shown is
      // 60 s by timecode less 10 s by sound, which gives 50.00.
      EXPECT_EQ(result.timeline.warnings,
                (std::vector<std::string>{
                    "3 clips aren't verified yet",
                    "This day mixes 23.976/29.97/59.94 and whole-number timecode rates \u2014 "
                    "check sync.",
                    disagreement("A-Cam/Card01/A001.MOV", "50.00")}));
    } else {
      EXPECT_EQ(a.method, SyncMethod::timecode);
      EXPECT_EQ(a.start, 60);
      EXPECT_EQ(result.timeline.warnings, std::vector<std::string>{"3 clips aren't verified yet"});
      // Without the wider window camera A's timecode lies too far past the take for a comparison,
      // so its sound is not even loaded and the clip stays at 60 s without a warning.
      EXPECT_EQ(day.readers.callsOf("audio"), (std::vector<std::string>{"T001.WAV", "B001.MOV"}));
    }
  }
}

// With a single timecoded camera that camera is the reference. Its second clip, five hours later,
// keeps its timecode although nothing lies near it; the test for a timecode that fits no other
// source does not apply to it.
TEST(SyncSession, LoneCameraByItsTimecode) {
  DayFixture day;
  day.add(cameraPath("A", "A001.MOV"), timed(timecodeAt(kTen), {10, 1}, {speechLike(10, 6)}));
  day.add(cameraPath("A", "A002.MOV"),
          timed(timecodeAt(kTen + 5 * 3600), {10, 1}, {speechLike(10, 7)}));
  day.add(cameraPath("B", "B001.MOV"), untimed({10, 0}, std::nullopt));
  SyncResult result = day.run();
  EXPECT_EQ(result.reference, SyncGroup::camera("A"));
  EXPECT_EQ(placementOf(result, "A001.MOV").start, 0);
  EXPECT_EQ(placementOf(result, "A002.MOV").start, 5 * 3600);
  EXPECT_EQ(placementOf(result, "A002.MOV").method, SyncMethod::timecode);
  EXPECT_EQ(placementOf(result, "B001.MOV").endReason, EndReason::noTimecodeOrAudio);
  // The only clip without timecode has no audio channels, so there is nothing to look for LTC in.
  EXPECT_TRUE(day.readers.callsOf("ltc").empty());
}

// Checks why clips end up unplaced, once with a recorder take to match against and once without.
// The unreadable format is reported ahead of the other reasons, whether or not the clip has sound.
TEST(SyncSession, EndReasons) {
  const std::vector<float> sound = speechLike(30, 8);
  for (bool withReference : {false, true}) {
    DayFixture day;
    if (withReference) {
      day.add(recorderPath("T001.WAV"),
              timed(timecodeAt(kTen, FrameRate::fps25, 30), {30, 1}, {sound}));
    }
    day.add(cameraPath("A", "A001.MOV"), untimed({10, 0}, std::nullopt));  // no sound
    day.add(cameraPath("A", "A002.R3D"), unreadable());
    day.add(cameraPath("A", "A003.MOV"), untimed({10, 1}, {{speechLike(10, 9)}}));  // unrelated
    // 80000 zero samples are 10 s at 8000 Hz. This clip loads and has a channel, but silence
    // offers nothing to match, so it counts as having no audio and not as an uncertain match.
    day.add(cameraPath("A", "A004.MOV"), untimed({10, 1}, {{std::vector<float>(80000, 0.0f)}}));
    day.add(cameraPath("A", "A005.R3D"), unreadable({10, 2}));  // sound, but none that matches
    // Sets the sound after the clip was added, because unreadable() takes no audio. The name is
    // qualified since the local vector called sound hides the helper function.
    day.readers.scripts["A005.R3D"].audio = testing::sound(std::vector<std::vector<float>>{
        std::vector<float>(80000, 0.0f), std::vector<float>(80000, 0.0f)});
    SyncResult result = day.run();

    // A match can be uncertain only if there is something to match against. Without a reference
    // the same unrelated sound is reported as no timecode or audio.
    const EndReason uncertain =
        withReference ? EndReason::uncertainMatch : EndReason::noTimecodeOrAudio;
    EXPECT_EQ(placementOf(result, "A001.MOV").endReason, EndReason::noTimecodeOrAudio);
    EXPECT_EQ(placementOf(result, "A002.R3D").endReason, EndReason::unreadableFormat);
    EXPECT_EQ(placementOf(result, "A003.MOV").endReason, uncertain) << withReference;
    EXPECT_EQ(placementOf(result, "A004.MOV").endReason, EndReason::noTimecodeOrAudio);
    EXPECT_EQ(placementOf(result, "A005.R3D").endReason, EndReason::unreadableFormat);
    EXPECT_TRUE(placementOf(result, "A002.R3D").clip.timecodeUnreadable);
    // Clips with sound and without timecode are tried for LTC; without a reference no sound
    // is loaded to match.
    EXPECT_EQ(day.readers.callsOf("ltc"),
              (std::vector<std::string>{"A003.MOV", "A004.MOV", "A005.R3D"}));
    if (withReference) {
      // The take comes first, then the camera clips in path order. The probe's channel count does
      // not hold back a load: A001.MOV and A002.R3D are asked for sound although their facts give
      // no channels.
      EXPECT_EQ(day.readers.callsOf("audio"),
                (std::vector<std::string>{"T001.WAV", "A001.MOV", "A002.R3D", "A003.MOV",
                                          "A004.MOV", "A005.R3D"}));
    } else {
      EXPECT_TRUE(day.readers.callsOf("audio").empty());
    }
  }
}

// A timecode hours away from the other sources is taken as wrong, not as a late clip. The sound is
// then the only evidence left: if it matches, the clip is placed by it, and otherwise it goes to
// the end instead of standing at its timecode.
TEST(SyncSession, TimecodeThatFitsNoOtherSource) {
  const std::vector<float> sound = speechLike(60, 10);
  struct Case {
    const char* name;
    std::optional<std::vector<float>> clipSound;
    bool silentReference;
    std::optional<double> start;  // placed by audio; else timecodeMismatch
  };
  const Case cases[] = {
      {"its sound is in the take", cut(sound, 20, 10), false, 20},
      {"unrelated sound", speechLike(10, 11), false, std::nullopt},
      {"no sound", std::nullopt, false, std::nullopt},
      {"no reference audio", cut(sound, 20, 10), true, std::nullopt},
  };
  for (const Case& c : cases) {
    DayFixture day;
    day.add(recorderPath("T001.WAV"),
            timed(timecodeAt(kTen, FrameRate::fps25, 60), {60, 1},
                  {c.silentReference ? std::vector<float>(sound.size(), 0.0f) : sound}));
    // Four hours after the take, and more than 30 minutes from every other source.
    ClipScript clip = timed(timecodeAt(kTen + 4 * 3600), {10, 1}, {});
    if (c.clipSound) {
      clip.audio = testing::sound({*c.clipSound});
    } else {
      // Leaves no audio at all, unlike the empty channel list that timed() has just set.
      clip.audio.reset();
    }
    day.add(cameraPath("A", "A001.MOV"), clip);
    SyncResult result = day.run();
    const SyncPlacement& placement = placementOf(result, "A001.MOV");
    std::vector<std::string> warnings = {"2 clips aren't verified yet"};
    if (c.start) {
      EXPECT_EQ(placement.method, SyncMethod::waveform) << c.name;
      EXPECT_NEAR(placement.start, *c.start, 0.0015) << c.name;
      // This warning gives no seconds, unlike the one for a clip whose timecode is merely off.
      warnings.push_back(
          "A-Cam/Card01/A001.MOV: timecode doesn't match any other source \u2014 placed by audio");
    } else {
      // The end reason already tells what happened, so no warning about the timecode is expected
      // here.
      EXPECT_EQ(placement.endReason, EndReason::timecodeMismatch) << c.name;
    }
    EXPECT_EQ(result.timeline.warnings, warnings) << c.name;
    // Without reference audio there is nothing to load the clip's sound for.
    EXPECT_EQ(day.readers.callsOf("audio").size(), c.silentReference ? 1u : 2u) << c.name;
  }
}

// Once LTC is found, its channel is noise to a matcher and to the edit, so it is left out of both
// the sound comparison and the channels the placement offers.
TEST(SyncSession, LtcTimecodeLeavesItsChannelOut) {
  DayFixture day;
  const std::vector<float> sound = speechLike(120, 12);
  day.add(recorderPath("T001.WAV"),
          timed(timecodeAt(kTen, FrameRate::fps25, 120), {120, 1}, {sound}));
  day.add(recorderPath("T002.WAV"), untimed({120, 1}, std::nullopt));    // first reference group
  day.add(cameraPath("A", "A001.MOV"), untimed({20, 0}, std::nullopt));  // no channels
  // LTC on channel 0 (here sound from elsewhere in the take, so it would mislead a match) and
  // the programme on channel 1.
  ClipScript ltcClip = untimed({0, 2}, {{cut(sound, 45, 20, 1), cut(sound, 40, 20, 2)}});
  ltcClip.ltc =
      LTCDecoder::Found{0, timecodeAt(kTen + 40, FrameRate::fps25, 20, TimecodeSource::ltc)};
  day.add(cameraPath("C", "C001.MOV"), ltcClip);
  SyncResult result = day.run();

  // T002.WAV also has a channel and no timecode but is not tried, because its group is already the
  // reference through T001.WAV. A001.MOV is left out for having no channels.
  EXPECT_EQ(day.readers.callsOf("ltc"), std::vector<std::string>{"C001.MOV"});
  const SyncPlacement& placement = placementOf(result, "C001.MOV");
  EXPECT_EQ(placement.clip.ltcChannel, 0);
  EXPECT_EQ(placement.clip.timecode->source, TimecodeSource::ltc);
  EXPECT_EQ(placement.clip.duration, 20);  // the probe found none
  EXPECT_EQ(placement.method, SyncMethod::timecode);
  EXPECT_EQ(placement.start, 40);
  EXPECT_EQ(placement.audioSourceChannels, std::vector<int>{1});
  EXPECT_EQ(result.timeline.warnings, std::vector<std::string>{"4 clips aren't verified yet"});
}

// The reference is chosen again after the LTC attempt. A choice kept from before it would leave
// camera A as reference and the recorder as a clip to be matched.
TEST(SyncSession, LtcCanMakeTheRecorderTheReference) {
  // Camera A is the first reference; the recorder's LTC then makes it the reference, and its
  // take is loaded without the LTC channel.
  DayFixture day;
  const std::vector<float> sound = speechLike(60, 13);
  day.add(cameraPath("A", "A001.MOV"),
          timed(timecodeAt(kTen + 10), {10, 1}, {cut(sound, 10, 10, 1)}));
  ClipScript recorder = untimed({60, 2}, {{std::vector<float>(sound.size(), 0.0f), sound}});
  recorder.ltc = LTCDecoder::Found{0, timecodeAt(kTen, FrameRate::fps25, 60, TimecodeSource::ltc)};
  day.add(recorderPath("T001.WAV"), recorder);
  SyncResult result = day.run();
  EXPECT_EQ(result.reference, SyncGroup::f8n());
  EXPECT_EQ(placementOf(result, "T001.WAV").start, 0);
  EXPECT_EQ(placementOf(result, "A001.MOV").start, 10);
  // The take's sound is loaded first, which shows that the recorder and not the camera was treated
  // as the reference in the loading stage.
  EXPECT_EQ(day.readers.callsOf("audio"), (std::vector<std::string>{"T001.WAV", "A001.MOV"}));
}

// The probe's duration wins when it has one, so the second clip is 8 s long although its timecode
// says 12.5. A probed duration of 0 means unknown and gives way to the timecode's.
TEST(SyncSession, DurationFromTheTimecodeWhenTheProbeFoundNone) {
  DayFixture day;
  day.add(cameraPath("A", "A001.MOV"), timed(timecodeAt(kTen, FrameRate::fps25, 12.5), {0, 0}, {}));
  day.add(cameraPath("A", "A002.MOV"),
          timed(timecodeAt(kTen + 20, FrameRate::fps25, 12.5), {8, 0}, {}));
  SyncResult result = day.run();
  EXPECT_EQ(placementOf(result, "A001.MOV").clip.duration, 12.5);
  EXPECT_EQ(placementOf(result, "A002.MOV").clip.duration, 8);
}

// A start of -2 s is 23:59:58 on the clock, or 86398 s. The timeline must open there and put the
// take 2 s later, not set the clip almost a day after the take.
TEST(SyncSession, WaveformStartsWrapIntoTheDay) {
  // The take starts at midnight; the clip's sound begins 2 s before it.
  DayFixture day;
  const std::vector<float> sound = speechLike(30, 14);
  day.add(recorderPath("T001.WAV"), timed(timecodeAt(0, FrameRate::fps25, 30), {30, 1}, {sound}));
  day.add(cameraPath("A", "A001.MOV"), untimed({10, 1}, {{cut(sound, -2, 10)}}));
  SyncResult result = day.run();
  EXPECT_EQ(placementOf(result, "A001.MOV").method, SyncMethod::waveform);
  EXPECT_NEAR(placementOf(result, "A001.MOV").start, 0, 1e-9);
  EXPECT_NEAR(placementOf(result, "T001.WAV").start, 2, 0.0015);
}

// The comparison has to carry on across midnight. From 23:59:00 the camera's 00:00:30 is 90 s into
// the take, and the sound lies at 92 s, so the difference is 2.00 s and not nearly a day.
TEST(SyncSession, TakeOfThePreviousDayFoundAfterMidnight) {
  // A take from 23:59:00 for two minutes; the camera's timecode says 00:00:30 but its sound is
  // from 00:00:32.
  DayFixture day;
  const std::vector<float> sound = speechLike(120, 15);
  day.add(recorderPath("T001.WAV"),
          timed(timecodeAt(86340, FrameRate::fps25, 120), {120, 1}, {sound}));
  day.add(cameraPath("A", "A001.MOV"), timed(timecodeAt(30), {10, 1}, {cut(sound, 92, 10)}));
  SyncResult result = day.run();
  const SyncPlacement& clip = placementOf(result, "A001.MOV");
  EXPECT_EQ(clip.method, SyncMethod::waveform);
  EXPECT_NEAR(clip.start, 92, 0.0015);
  EXPECT_EQ(result.timeline.warnings.back(), disagreement("A-Cam/Card01/A001.MOV", "2.00"));
}

// A day for the stop tests: a recorder of two takes, a timecoded camera clip, two camera clips
// without timecode.
void stopDay(DayFixture& day) {
  const std::vector<float> sound = speechLike(40, 16);
  day.add(recorderPath("T001.WAV"),
          timed(timecodeAt(kTen, FrameRate::fps25, 20), {20, 1}, {cut(sound, 0, 20, 1, 0)}));
  day.add(recorderPath("T002.WAV"),
          timed(timecodeAt(kTen + 20, FrameRate::fps25, 20), {20, 1}, {cut(sound, 20, 20, 1, 0)}));
  day.add(cameraPath("A", "A001.MOV"), timed(timecodeAt(kTen + 2), {5, 1}, {cut(sound, 2, 5)}));
  day.add(cameraPath("B", "B001.MOV"), untimed({5, 1}, {{cut(sound, 12, 5)}}));
  day.add(cameraPath("B", "B002.MOV"), untimed({5, 1}, {{cut(sound, 25, 5)}}));
}

// A stop is noticed between steps: the reader call or report in which it is requested still
// completes, and the run throws before it starts the next piece of work. The last call and last
// report recorded show where it ended.
TEST(SyncSession, StopAtEveryPoint) {
  struct Case {
    const char* name;
    std::optional<std::string> atCall;         // stop requested inside this reader call
    std::optional<SyncProgress> atProgress;    // or inside this report
    std::optional<std::string> lastCall;       // the last reader call made
    std::optional<SyncProgress> lastProgress;  // the last report made
  };
  // A reading report is sent as a clip's turn begins, which is why a stop during the first probe
  // leaves 0 of 5 as the last one. The final 5 of 5 waits for the LTC attempts, so a stop during
  // those still shows 4 of 5.
  const Case cases[] = {
      {"before the inventory", {}, {}, {}, {}},
      {"before a clip's timecode",
       "probe A001.MOV",
       {},
       "probe A001.MOV",
       SyncProgress{"Reading timecode", 0, 5}},
      {"before the first LTC decode",
       "probe T002.WAV",
       {},
       "probe T002.WAV",
       SyncProgress{"Reading timecode", 4, 5}},
      {"before the next LTC decode",
       "ltc B001.MOV",
       {},
       "ltc B001.MOV",
       SyncProgress{"Reading timecode", 4, 5}},
      {"before the first take",
       {},
       SyncProgress{"Loading reference audio", 0, 2},
       "ltc B002.MOV",
       SyncProgress{"Loading reference audio", 0, 2}},
      {"before the next take",
       "audio T001.WAV",
       {},
       "audio T001.WAV",
       SyncProgress{"Loading reference audio", 1, 2}},
      {"before a clip's matching",
       "audio A001.MOV",
       {},
       "audio A001.MOV",
       SyncProgress{"Matching audio", 0, 5}},
      {"after matching",
       {},
       SyncProgress{"Matching audio", 4, 5},
       "audio B002.MOV",
       SyncProgress{"Matching audio", 5, 5}},
  };
  for (const Case& c : cases) {
    DayFixture day;
    stopDay(day);
    std::stop_source stop;
    // The case without a trigger requests the stop before the run starts, so no reader is called
    // and no progress is reported.
    if (!c.atCall && !c.atProgress) stop.request_stop();
    day.readers.onCall = [&](const std::string& call) {
      if (c.atCall && call == *c.atCall) stop.request_stop();
    };
    EXPECT_THROW(day.run(FrameRate::fps25, stop.get_token(),
                         [&](const SyncProgress& value) {
                           if (c.atProgress && value == *c.atProgress) stop.request_stop();
                         }),
                 Cancelled)
        << c.name;
    if (c.lastCall) {
      ASSERT_FALSE(day.readers.calls.empty()) << c.name;
      EXPECT_EQ(day.readers.calls.back(), *c.lastCall) << c.name;
    } else {
      EXPECT_TRUE(day.readers.calls.empty()) << c.name;
    }
    if (c.lastProgress) {
      ASSERT_FALSE(day.progress.empty()) << c.name;
      EXPECT_EQ(day.progress.back(), *c.lastProgress) << c.name;
    } else {
      EXPECT_TRUE(day.progress.empty()) << c.name;
    }
  }
}

// Cancelled has to pass through the handling of failed loads. Treated like an ordinary load error,
// it would turn a stop into a finished day with a clip wrongly left unmatched.
TEST(SyncSession, StopInsideAnAudioLoad) {
  // The loader sees the stop between packets and throws; the clip is not taken as silent.
  for (const char* name : {"T001.WAV", "B001.MOV"}) {
    DayFixture day;
    stopDay(day);
    std::stop_source stop;
    day.readers.onLoad = [&](const fs::path& file) {
      if (file.filename() == name) {
        stop.request_stop();
        throw Cancelled();
      }
    };
    EXPECT_THROW(day.run(FrameRate::fps25, stop.get_token()), Cancelled) << name;
    EXPECT_EQ(day.readers.calls.back(), std::string("audio ") + name);
  }
}

// The first run is broken off while matching. The second, on the same session, must neither block
// nor be affected by what the first left behind.
TEST(SyncSession, AStoppedRunFreesTheSession) {
  DayFixture day;
  stopDay(day);
  SyncSession session(FrameRate::fps25, day.readers);
  std::stop_source stop;
  day.readers.onCall = [&](const std::string& call) {
    if (call == "audio A001.MOV") stop.request_stop();
  };
  EXPECT_THROW(
      session.run(
          kDay, day.tree.path(), emptyState(), [](const SyncProgress&) {}, stop.get_token()),
      Cancelled);
  day.readers.onCall = nullptr;
  // No stop token is passed this time, so the earlier request cannot reach this run.
  SyncResult result = session.run(kDay, day.tree.path(), emptyState(), [](const SyncProgress&) {});
  EXPECT_EQ(result.timeline.placements.size(), 5u);
  EXPECT_NEAR(placementOf(result, "B002.MOV").start, 25, 0.0015);
}

// Two threads run the same day on one session. The second run has to wait until the first is done,
// so at most one may be between its first and last report when a reader is called.
TEST(SyncSession, RunsOnOneSessionDoNotInterleave) {
  DayFixture day;
  stopDay(day);
  SyncSession session(FrameRate::fps25, day.readers);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  day.readers.onCall = [&](const std::string&) {
    // Records the highest number of runs seen inside at once; interleaved runs would bring it to
    // 2. The yield gives the other thread a chance to enter while this run is in the middle of its
    // work.
    most = std::max(most.load(), inside.load());
    std::this_thread::yield();
  };
  auto runOnce = [&] {
    session.run(kDay, day.tree.path(), emptyState(), [&](const SyncProgress& value) {
      // The first reading report and the last building report occur once in a run, so they mark
      // its beginning and end.
      if (value == SyncProgress{"Reading timecode", 0, 5}) ++inside;
      if (value == SyncProgress{"Building timeline", 1, 1}) --inside;
    });
  };
  std::thread first(runOnce);
  std::thread second(runOnce);
  // Both threads use the session, the fixture and the counters by reference, so they must have
  // ended before the checks read these.
  first.join();
  second.join();
  EXPECT_EQ(most, 1);
  // Two runs over five clips: neither was dropped, and neither reused the other's readings.
  EXPECT_EQ(day.readers.callsOf("timecode").size(), 10u);
}

// A day whose files all answer, for the tests of drives that stop reading.
void readableDay(DayFixture& day) {
  const std::vector<float> sound = speechLike(30, 17);
  day.add(recorderPath("T001.WAV"),
          timed(timecodeAt(kTen, FrameRate::fps25, 30), {30, 1}, {cut(sound, 0, 30, 1, 0)}));
  day.add(cameraPath("A", "A001.MOV"), timed(timecodeAt(kTen + 2), {5, 1}, {cut(sound, 2, 5)}));
  day.add(cameraPath("B", "B001.MOV"), untimed({5, 1}, {{cut(sound, 12, 5)}}));
  day.add(cameraPath("B", "B002.MOV"), untimed({5, 0}, std::nullopt));  // merely silent
}

// The warning a clip that does not read ends with.
std::string unread(const std::string& name, const std::string& reason) {
  return name + ": couldn't be read (" + reason + ")";
}

// Looks for one warning anywhere in the list, for days on which other warnings may stand beside
// it.
bool warns(const SyncResult& result, const std::string& warning) {
  const std::vector<std::string>& warnings = result.timeline.warnings;
  return std::find(warnings.begin(), warnings.end(), warning) != warnings.end();
}

// One bad file must not cost the rest of the day. It is left unplaced as unreadable, with a
// warning giving the system's reason, and the run goes on to the last report. The cases cover
// failures at different steps, as well as a clip with timecode and the reference itself.
TEST(SyncSession, AClipThatNoLongerReadsGoesToTheEndAndTheDaySyncs) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(DayFixture&, FaultInjectingFileCalls&)> fault;
    const char* reason;
  };
  // The scripted readers still answer for this file. The fault sits in the file calls beneath
  // them, so the session has to find out for itself that the bytes cannot be read.
  auto eio = [](const char* file) {
    return [file](DayFixture&, FaultInjectingFileCalls& calls) {
      calls.add({FaultInjectingFileCalls::Operation::read, file, EIO});
    };
  };
  auto removedAt = [](std::string call, bool replaceByFolder) {
    return [call, replaceByFolder](DayFixture& day, FaultInjectingFileCalls&) {
      // The hook removes the file in the middle of the named reader call, after the inventory has
      // listed it. It outlives the function that makes it, so it holds the call name by value.
      day.readers.onCall = [&day, call, replaceByFolder](const std::string& made) {
        if (made != call) return;
        const fs::path file = day.tree.at(cameraPath("B", "B001.MOV"));
        fs::remove(file);
        // The path exists again but is no file, which has no error code to report and so needs a
        // reason in words.
        if (replaceByFolder) fs::create_directory(file);
      };
    };
  };
  // Two settings work together: the load finds no sound, and reading the file then fails with EIO.
  // The second is what turns missing sound into an unreadable file and supplies the reason.
  auto soundFails = [](const char* file) {
    return [file](DayFixture& day, FaultInjectingFileCalls& calls) {
      day.readers.scripts[file].audio.reset();
      calls.add({FaultInjectingFileCalls::Operation::read, file, EIO});
    };
  };
  const Case cases[] = {
      {"no timecode, reads fail", "B001.MOV", eio("B001.MOV"), "Input/output error"},
      {"gone while its timecode is read", "B001.MOV", removedAt("timecode B001.MOV", false),
       "No such file or directory"},
      {"a folder now", "B001.MOV", removedAt("probe B001.MOV", true),
       "it is no longer a regular file"},
      {"gone while its LTC is read", "B001.MOV", removedAt("ltc B001.MOV", false),
       "No such file or directory"},
      {"timecoded, its sound fails to load", "A001.MOV", soundFails("A001.MOV"),
       "Input/output error"},
      {"a reference file", "T001.WAV", soundFails("T001.WAV"), "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the day that is built on it, so it is also destroyed after it.
    FaultInjectingFileCalls calls;
    DayFixture day(calls);
    readableDay(day);
    // Applied once the day has its files, because some faults change a script that is already in
    // place.
    c.fault(day, calls);
    const SyncResult result = day.run();
    const SyncPlacement& placement = placementOf(result, c.file);
    EXPECT_FALSE(placement.method);
    EXPECT_EQ(placement.endReason, EndReason::unreadableFormat);
    // Rebuilds the folder part of the display name from the file's first letter: T for the
    // recorder, A for camera A, otherwise camera B.
    const std::string folder = c.file[0] == 'T'   ? "Audio-F8n/Card01/"
                               : c.file[0] == 'A' ? "A-Cam/Card01/"
                                                  : "B-Cam/Card01/";
    EXPECT_TRUE(warns(result, unread(folder + c.file, c.reason)));
    // The others are decided as on a day that reads whole.
    EXPECT_EQ(placementOf(result, "B002.MOV").endReason, EndReason::noTimecodeOrAudio);
    // The camera clip keeps its timecode even when the reference take is the file that fails. It
    // is left out only where it is the failing file itself.
    if (std::string(c.file) != "A001.MOV") {
      EXPECT_EQ(placementOf(result, "A001.MOV").method, SyncMethod::timecode);
    }
    ASSERT_FALSE(day.progress.empty());
    EXPECT_EQ(day.progress.back(), (SyncProgress{"Building timeline", 1, 1}));
  }
  // The same day, readable: the silent clip and the clip without timecode are no fault.
  DayFixture day;
  readableDay(day);
  SyncResult result = day.run();
  EXPECT_EQ(placementOf(result, "B002.MOV").endReason, EndReason::noTimecodeOrAudio);
  EXPECT_EQ(placementOf(result, "B001.MOV").method, SyncMethod::waveform);
  EXPECT_TRUE(std::none_of(result.timeline.warnings.begin(), result.timeline.warnings.end(),
                           [](const std::string& warning) {
                             return warning.find("couldn't be read") != std::string::npos;
                           }));
}

// A reference whose sound does not load (a whole day in one file past what one load may hold,
// sound the loader cannot decode) leaves the clips it would have placed at the end, and the day
// says which file and why. A reference that does not read is told once, as unreadable.
TEST(SyncSession, AReferenceWhoseSoundDoesNotLoadIsNamed) {
  struct Case {
    const char* name;
    std::function<void(DayFixture&, FaultInjectingFileCalls&)> fault;
    std::vector<std::string> warnings;  // after "1 clip isn't verified yet"
  };
  const std::string reference = "Audio-F8n/Card01/T001.WAV";
  const Case cases[] = {
      {"too long for one load",
       [](DayFixture& day, FaultInjectingFileCalls&) {
         day.readers.onLoad = [](const fs::path& file) {
           if (file.filename() == "T001.WAV") {
             // The text given to the error is what the warning shows in brackets.
             throw AudioLoadError::cannotRead("more sound than one load may hold");
           }
         };
       },
       {reference + ": reference audio couldn't be loaded (more sound than one load may hold)"}},
      {"not decoded",
       [](DayFixture& day, FaultInjectingFileCalls&) {
         // With no scripted sound the load fails, but the file still reads. The warning therefore
         // speaks of reference audio and gives the loader's reason.
         day.readers.scripts["T001.WAV"].audio.reset();
       },
       {reference + ": reference audio couldn't be loaded (no audio format)"}},
      {"unreadable",
       [](DayFixture& day, FaultInjectingFileCalls& calls) {
         day.readers.scripts["T001.WAV"].audio.reset();
         // The added read fault changes the outcome of the same failed load: the take is now
         // unreadable, and that warning replaces the one about reference audio.
         calls.add({FaultInjectingFileCalls::Operation::read, "T001.WAV", EIO});
       },
       {unread(reference, "Input/output error")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultInjectingFileCalls calls;
    DayFixture day(calls);
    const std::vector<float> sound = speechLike(30, 17);
    day.add(recorderPath("T001.WAV"),
            timed(timecodeAt(kTen, FrameRate::fps25, 30), {30, 1}, {cut(sound, 0, 30, 1, 0)}));
    day.add(cameraPath("B", "B001.MOV"), untimed({5, 1}, {{cut(sound, 12, 5)}}));
    c.fault(day, calls);
    const SyncResult result = day.run();
    // With no usable reference sound this clip ends as it would on a day without a reference,
    // although its own sound is fine.
    EXPECT_EQ(placementOf(result, "B001.MOV").endReason, EndReason::noTimecodeOrAudio);
    std::vector<std::string> warnings = {"2 clips aren't verified yet"};
    warnings.insert(warnings.end(), c.warnings.begin(), c.warnings.end());
    // Compares the complete list, so a reference reported twice, once as unreadable and once as
    // not loaded, would fail here.
    EXPECT_EQ(result.timeline.warnings, warnings);
  }
}

// A clip that does not read while the folders that hold the day are gone or changed is the
// first sign of a drive that went away: the day fails naming the clip, and nothing is saved.
TEST(SyncSession, AClipThatDoesNotReadOnADriveThatIsGoneFailsTheDay) {
  const std::pair<const char*, std::string> cases[] = {
      {"project root", ""},
      {"the day's camera folder", std::string("01_Footage/01_Captured/") + kDay},
  };
  for (const auto& [name, below] : cases) {
    SCOPED_TRACE(name);
    DayFixture day;
    readableDay(day);
    const fs::path folder = below.empty() ? day.tree.path() : day.tree.at(below);
    const fs::path moved = folder.string() + "-pulled";
    day.readers.onCall = [&](const std::string& made) {
      if (made != "timecode B001.MOV") return;
      // The folder is moved away and an empty one made at the same path, like a mount point whose
      // drive is gone. That the path exists is therefore not enough for the session; it has to
      // notice that this is another folder.
      fs::rename(folder, moved);
      fs::create_directories(folder);
    };
    // Caught by hand and not with EXPECT_THROW, because the file and the reason inside the error
    // are checked too.
    try {
      day.run();
      ADD_FAILURE() << "the run succeeded";
    } catch (const SourceReadError& error) {
      EXPECT_EQ(error.file().filename(), "B001.MOV");
      EXPECT_EQ(error.reason(), "No such file or directory");
    }
    // A001.MOV was done and B001.MOV was the second of four, so the run ended at that clip without
    // trying the others.
    EXPECT_EQ(day.progress.back(), (SyncProgress{"Reading timecode", 1, 4}));
    // Clears the empty folder and moves the original back, so the tree stands at its own path
    // again when the fixture is destroyed.
    fs::remove_all(folder);
    fs::rename(moved, folder);
  }
}

// The root is checked at both ends of a run: a missing one fails at the start, and one exchanged
// during the run fails before the timeline is built.
TEST(SyncSession, AProjectRootThatIsGoneFailsTheDay) {
  {
    DayFixture day;
    readableDay(day);
    const fs::path missing = day.tree.at("elsewhere");
    SyncSession session(FrameRate::fps25, day.readers);
    EXPECT_THROW(session.run(kDay, missing, emptyState(), [](const SyncProgress&) {}),
                 SourceReadError);
  }
  // After matching the root is another folder (a drive pulled, its mount folder left behind),
  // although every read answered.
  DayFixture day;
  readableDay(day);
  const fs::path root = day.tree.path();
  const fs::path moved = root.string() + "-pulled";
  try {
    day.run(FrameRate::fps25, {}, [&](const SyncProgress& value) {
      // By the last matching report the readers have done their work, so no failed read can give
      // the change away. Only a check of the root itself can.
      if (value == SyncProgress{"Matching audio", 4, 4}) {
        fs::rename(root, moved);
        fs::create_directory(root);
      }
    });
    ADD_FAILURE() << "the run succeeded";
  } catch (const SourceReadError& error) {
    EXPECT_EQ(error.file(), root);
    // The path exists, so the reason is a missing device and not a missing file, and the error
    // names the root instead of a clip.
    EXPECT_EQ(error.reason(), "No such device");
  }
  EXPECT_EQ(day.progress.back(), (SyncProgress{"Matching audio", 4, 4}));
  fs::remove_all(moved);
}

TEST(SyncSession, AReadErrorInsideALoadSendsTheClipToTheEnd) {
  // A read the drive refuses while the sound loads means the clip does not read, even where
  // its first and last bytes still do; a file the decoder refuses is merely unusable.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fail;
    bool unread;
  };
  // The codes are negated errno values, as FFmpeg returns them. Of these three failures only EIO
  // speaks of the drive; EINVAL from the decoder and a missing audio format speak of the file's
  // content.
  const Case cases[] = {
      {"read error", [](const fs::path& file) { throw MediaError("read", file, -EIO); }, true},
      {"undecodable",
       [](const fs::path& file) { throw MediaError("avcodec_send_packet", file, -EINVAL); }, false},
      {"no audio format",
       [](const fs::path&) { throw AudioLoadError::cannotRead("no audio format"); }, false},
  };
  for (const Case& c : cases) {
    // The take fails while the reference is loaded and the camera clip while it is matched, so
    // both paths have to tell the failures apart in the same way.
    for (const std::string name : {"T001.WAV", "B001.MOV"}) {
      SCOPED_TRACE(std::string(c.name) + " in " + name);
      DayFixture day;
      readableDay(day);
      day.readers.onLoad = [&](const fs::path& file) {
        if (file.filename() == name) c.fail(file);
      };
      SyncResult result = day.run();
      // Holds for either file: B001.MOV is left without a position when its own sound fails and
      // also when the take it would be matched against does.
      EXPECT_FALSE(placementOf(result, "B001.MOV").method);
      const SyncPlacement& failing = placementOf(result, name);
      const std::string shown = (name == "T001.WAV" ? "Audio-F8n/Card01/" : "B-Cam/Card01/") + name;
      // Checked in both directions: the warning must be there after a read error and must be
      // missing when the content was merely unusable.
      EXPECT_EQ(warns(result, unread(shown, "Input/output error")), c.unread);
      if (c.unread) {
        EXPECT_EQ(failing.endReason, EndReason::unreadableFormat);
      }
    }
  }
}

}  // namespace
}  // namespace ardentwick
