// The sync session over the real readers, on days made by the ffmpeg command.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform/date.h"
#include "engine/sync/sync_readers.h"
#include "engine/sync/sync_session.h"
#include "engine/sync_output/sync_output.h"
#include "tests/engine/sync/session_fixture.h"
#include "tests/support/audio_fixture.h"
#include "tests/support/long_takes.h"
#include "tests/support/ltc_fixture.h"
#include "tests/support/mounts.h"
#include "tests/support/pdf_words.h"

namespace ardentwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

constexpr int kMediaRate = 48000;
constexpr double kFrame = 1.0 / 25;
const std::vector<std::string> kBextAtTen = {"-write_bext", "1", "-metadata",
                                             "time_reference=1728000000"};  // 10:00:00 at 48 kHz

// The day's sound from 10:00:00: two voices recorded on their own tracks, and their mix.
struct Recording {
  std::vector<float> first = speechLike(30, 21, kMediaRate);
  std::vector<float> second = speechLike(30, 22, kMediaRate);
  std::vector<float> mix;

  Recording() : mix(first.size()) {
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = 0.5f * (first[i] + second[i]);
  }

  // What a camera heard from `from` seconds for `seconds`: the mix with noise of its own.
  std::vector<float> heard(double from, double seconds, std::uint32_t seed) const {
    return cut(mix, from, seconds, seed, 0.01f, kMediaRate);
  }
};

fs::path prepared(const fs::path& root, const std::string& relative) {
  const fs::path path = root / relative;
  fs::create_directories(path.parent_path());
  return path;
}

void writeTake(const fs::path& root, const Recording& sound, bool tracks) {
  if (tracks) {
    makeAudioFile(prepared(root, recorderPath("T001_Tr1.WAV")),
                  {{{sound.first}, kMediaRate, "pcm_s24le"}}, 0, kBextAtTen);
    makeAudioFile(prepared(root, recorderPath("T001_Tr2.WAV")),
                  {{{sound.second}, kMediaRate, "pcm_s24le"}}, 0, kBextAtTen);
  }
  makeAudioFile(prepared(root, recorderPath("T001_TrLR.WAV")),
                {{{sound.mix, sound.mix}, kMediaRate, "pcm_s24le"}}, 0, kBextAtTen);
}

// A camera movie with a timecode track, its sound cut from the recording at `from`.
void writeCameraClip(const fs::path& root, const std::string& relative, const Recording& sound,
                     double from, const std::string& timecode, std::uint32_t seed) {
  makeAudioFile(prepared(root, relative),
                {{{sound.heard(from, 6, seed), sound.heard(from, 6, seed + 1)}, kMediaRate}}, 6,
                {"-timecode", timecode});
}

SyncResult runOn(const fs::path& root, SyncSession& session, std::vector<SyncProgress>& progress,
                 const std::function<void(const SyncProgress&)>& watch = {}) {
  return session.run(kDay, root, emptyState(), [&](const SyncProgress& value) {
    progress.push_back(value);
    if (watch) watch(value);
  });
}

TEST(SyncSessionMedia, ADayMadeByTheFfmpegCommand) {
  TempTree drive;
  const fs::path root = drive.at("Project");
  const Recording sound;
  writeTake(root, sound, true);
  writeCameraClip(root, cameraPath("A", "A001.MOV"), sound, 3, "10:00:03:00", 1);
  writeCameraClip(root, cameraPath("A", "A002.MOV"), sound, 15, "10:00:15:00", 3);
  // Camera B's clock runs 3 s fast.
  writeCameraClip(root, cameraPath("B", "B001.MOV"), sound, 5, "10:00:08:00", 5);
  // Without timecode, AAC in MP4.
  makeAudioFile(prepared(root, cameraPath("C", "C001.MP4")),
                {{{sound.heard(20, 6, 7), sound.heard(20, 6, 8)}, kMediaRate, "aac"}}, 6);
  // Its only timecode is LTC on channel 1, from 10:00:10:00.
  std::vector<float> ltc = encodeLtc(ltcSequence("10:00:10:00", FrameRate::fps25, 150), 25);
  ltc.resize(6 * kMediaRate);
  for (float& sample : ltc) sample *= 0.5f;
  makeAudioFile(prepared(root, cameraPath("D", "D001.MOV")),
                {{{sound.heard(10, 6, 9), ltc}, kMediaRate}}, 6);
  // Silence, and a raw format whose timecode cannot be read.
  makeAudioFile(
      prepared(root, cameraPath("A", "A003.MOV")),
      {{{std::vector<float>(4 * kMediaRate, 0.0f), std::vector<float>(4 * kMediaRate, 0.0f)},
        kMediaRate}},
      4);
  drive.writeFileOfSize(prepared(root, cameraPath("A", "A004.R3D")), 64 * 1024, 3);

  SyncSession session(FrameRate::fps25);
  std::vector<SyncProgress> progress;
  const SyncResult result = runOn(root, session, progress);

  EXPECT_EQ(result.reference, SyncGroup::f8n());
  struct Placed {
    const char* name;
    double start;
    SyncMethod method;
  };
  const Placed placed[] = {
      {"T001_Tr1.WAV", 0, SyncMethod::timecode},  {"T001_Tr2.WAV", 0, SyncMethod::timecode},
      {"T001_TrLR.WAV", 0, SyncMethod::timecode}, {"A001.MOV", 3, SyncMethod::timecode},
      {"A002.MOV", 15, SyncMethod::timecode},     {"B001.MOV", 5, SyncMethod::waveform},
      {"C001.MP4", 20, SyncMethod::waveform},     {"D001.MOV", 10, SyncMethod::timecode},
  };
  for (const Placed& clip : placed) {
    const SyncPlacement& placement = placementOf(result, clip.name);
    EXPECT_EQ(placement.method, clip.method) << clip.name;
    EXPECT_LE(std::fabs(placement.start - clip.start), kFrame)
        << clip.name << " at " << placement.start;
  }
  EXPECT_EQ(placementOf(result, "A003.MOV").endReason, EndReason::noTimecodeOrAudio);
  EXPECT_EQ(placementOf(result, "A004.R3D").endReason, EndReason::unreadableFormat);

  const SyncPlacement& ltcClip = placementOf(result, "D001.MOV");
  EXPECT_EQ(ltcClip.clip.ltcChannel, 1);
  ASSERT_TRUE(ltcClip.clip.timecode);
  EXPECT_EQ(ltcClip.clip.timecode->source, TimecodeSource::ltc);
  EXPECT_EQ(ltcClip.audioSourceChannels, std::vector<int>{0});
  EXPECT_EQ(placementOf(result, "A001.MOV").clip.audioChannelCount, 2);
  EXPECT_NEAR(placementOf(result, "A001.MOV").clip.duration, 6, 0.05);

  EXPECT_EQ(result.timeline.warnings,
            (std::vector<std::string>{
                "10 clips aren't verified yet",
                "B-Cam/Card01/B001.MOV: timecode disagrees with audio by 3.00 s \u2014 placed by "
                "audio"}));
  // The phases in order, each counted up to its total.
  std::vector<std::string> phases;
  for (const SyncProgress& value : progress) {
    if (phases.empty() || phases.back() != value.phase) phases.push_back(value.phase);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"Reading timecode", "Loading reference audio",
                                              "Matching audio", "Building timeline"}));
  EXPECT_EQ(progress.back(), (SyncProgress{"Building timeline", 1, 1}));
}

// A take and three timecoded camera clips.
void smallDay(const fs::path& root) {
  const Recording sound;
  writeTake(root, sound, false);
  writeCameraClip(root, cameraPath("A", "A001.MOV"), sound, 2, "10:00:02:00", 1);
  writeCameraClip(root, cameraPath("A", "A002.MOV"), sound, 10, "10:00:10:00", 3);
  writeCameraClip(root, cameraPath("A", "A003.MOV"), sound, 18, "10:00:18:00", 5);
}

TEST(SyncSessionMedia, APulledReadDriveFailsTheRun) {
  ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
  Mounts mounts;
  Mount drive = mounts.mountExt4("SYNCDAY", "6f1c2b7e-3a43-4c52-9a38-0d5d1f0e5a11", 32);
  const fs::path root = drive.path() / "Project";
  smallDay(root);

  SyncSession session(FrameRate::fps25);
  std::vector<SyncProgress> progress;
  try {
    runOn(root, session, progress, [&](const SyncProgress& value) {
      if (value == SyncProgress{"Reading timecode", 2, 4}) drive.unmount();
    });
    ADD_FAILURE() << "the run succeeded";
  } catch (const SourceReadError& error) {
    EXPECT_EQ(error.file(), root / cameraPath("A", "A003.MOV"));
    EXPECT_EQ(error.reason(), "No such file or directory");
    EXPECT_EQ(std::string(error.what()),
              "Couldn't read \u201c" + error.file().string() + "\u201d: No such file or directory");
  }
  EXPECT_EQ(progress.back(), (SyncProgress{"Reading timecode", 2, 4}));
}

TEST(SyncSessionMedia, AClipFailingWithIoErrorsGoesToTheEnd) {
  TempTree drive;
  const fs::path root = drive.at("Project");
  smallDay(root);
  FaultInjectingFileCalls calls;
  calls.add({FaultInjectingFileCalls::Operation::read, "A002.MOV", EIO});
  MediaReaders readers(calls);
  SyncSession session(FrameRate::fps25, readers);
  std::vector<SyncProgress> progress;
  SyncResult result = runOn(root, session, progress);
  EXPECT_EQ(placementOf(result, "A002.MOV").endReason, EndReason::unreadableFormat);
  const std::vector<std::string>& warnings = result.timeline.warnings;
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "A-Cam/Card01/A002.MOV: couldn't be read (Input/output error)"),
            warnings.end());
  for (const char* name : {"A001.MOV", "A003.MOV", "T001_TrLR.WAV"}) {
    EXPECT_EQ(placementOf(result, name).method, SyncMethod::timecode) << name;
  }
  EXPECT_EQ(progress.back(), (SyncProgress{"Building timeline", 1, 1}));

  // The same day read whole.
  calls.clear();
  progress.clear();
  result = runOn(root, session, progress);
  for (const char* name : {"A001.MOV", "A002.MOV", "A003.MOV", "T001_TrLR.WAV"}) {
    EXPECT_EQ(placementOf(result, name).method, SyncMethod::timecode) << name;
  }
  EXPECT_LE(std::fabs(placementOf(result, "A003.MOV").start - 18), kFrame);
}

// A recorder's whole day in one RF64 take from 06:00, written sparse: silence but for the
// dialogue of the camera clips. The take is recorded at 8 kHz, the rate the sync loads at, so
// that the test decodes no more sound than the sync keeps.
struct LongDay {
  struct Clip {
    std::string name;
    double at = 0;  // seconds into the take
    bool timecoded = false;
  };

  double hours = 13;
  std::vector<Clip> clips;

  static constexpr double kStartsAt = 6 * 3600;
  static constexpr int kTakeRate = 8000;
  static constexpr double kDialogue = 30;  // seconds of it around each clip

  // Writes the take as Audio-F8n/Card01/T001.WAV and each clip, 6 s of the dialogue at its
  // place as camera A heard it.
  void write(const fs::path& root) const {
    LongTakes::Recording take;
    take.seconds = hours * 3600;
    take.rate = kTakeRate;
    take.startsAt = kStartsAt;
    std::uint32_t seed = 100;
    for (const Clip& clip : clips) {
      const std::vector<float> dialogue = speechLike(kDialogue, seed++, kMediaRate);
      // The recorder's copy at its own rate: every sixth sample of the noise is noise of the
      // same loudness.
      std::vector<float> recorded;
      for (std::size_t i = 0; i < dialogue.size(); i += kMediaRate / kTakeRate) {
        recorded.push_back(dialogue[i]);
      }
      take.sounds.push_back({clip.at - 12, std::move(recorded)});
      std::vector<std::string> extra;
      if (clip.timecoded) {
        extra = {"-timecode",
                 Timecode::fromSeconds(kStartsAt + clip.at, FrameRate::fps25).string()};
      }
      makeAudioFile(prepared(root, cameraPath("A", clip.name)),
                    {{{cut(dialogue, 12, 6, seed, 0.01f, kMediaRate),
                       cut(dialogue, 12, 6, seed + 1, 0.01f, kMediaRate)},
                      kMediaRate}},
                    6, extra);
      seed += 2;
    }
    LongTakes::writeRecording(prepared(root, recorderPath("T001.WAV")), take);
  }

  // Syncs the day and checks that the take is the reference and every clip lies at its own
  // sound, by the method its timecode calls for.
  void expectEveryClipAtItsSound() const {
    TempTree drive;
    const fs::path root = drive.at("Project");
    write(root);
    SyncSession session(FrameRate::fps25);
    std::vector<SyncProgress> progress;
    const SyncResult result = runOn(root, session, progress);

    EXPECT_EQ(result.reference, SyncGroup::f8n());
    const SyncPlacement& take = placementOf(result, "T001.WAV");
    EXPECT_EQ(take.method, SyncMethod::timecode);
    EXPECT_NEAR(take.clip.duration, hours * 3600, 1);
    for (const Clip& clip : clips) {
      const SyncPlacement& placement = placementOf(result, clip.name);
      EXPECT_EQ(placement.method, clip.timecoded ? SyncMethod::timecode : SyncMethod::waveform)
          << clip.name;
      // 0 frames: nearer its sound than half a frame.
      EXPECT_LT(std::fabs(placement.start - take.start - clip.at), kFrame / 2)
          << clip.name << " at " << placement.start - take.start << " s into the take";
    }
    EXPECT_EQ(result.timeline.duration, hours * 3600);
    EXPECT_EQ(result.timeline.warnings, std::vector<std::string>{std::to_string(clips.size() + 1) +
                                                                 " clips aren't verified yet"});
  }
};

// A 13-hour take with clips half an hour after it starts and before it ends: two by timecode
// (the last at 18:35:00:00) and two by their sound alone. The twelve hours between the clips'
// starts are no gap in the day: the take covers them, so every clip lies at its own sound, not
// a day away from it.
TEST(SyncSessionMedia, AThirteenHourTake_PlacesEveryClipAtItsOwnSound) {
  LongDay day;
  day.hours = 13;
  day.clips = {{"A001.MOV", 1860, true},
               {"A002.MOV", 2400, false},
               {"A003.MOV", 13 * 3600 - 1740, false},
               {"A004.MOV", 13 * 3600 - 1500, true}};
  day.expectEveryClipAtItsSound();
}

// Fourteen hours, the most one load holds, loads whole, and its clips by timecode half an hour
// after it starts and before it ends (19:35:00:00) lie at their sound.
TEST(SyncSessionMedia, AFourteenHourTake_LoadsAndPlacesItsClips) {
  LongDay day;
  day.hours = 14;
  day.clips = {{"A001.MOV", 1860, true}, {"A002.MOV", 14 * 3600 - 1500, true}};
  day.expectEveryClipAtItsSound();
}

// An hour more than one load may hold: the take is refused as reference, and the day's report
// and its PDF on the drive say why in the user's words. The clip keeps its timecode.
TEST(SyncSessionMedia, ATakeLongerThanOneLoadHolds_IsNamedWithTheLimit) {
  LongDay day;
  day.hours = 15;
  day.clips = {{"A001.MOV", 1860, true}};
  TempTree drive;
  const fs::path root = drive.at("Project");
  day.write(root);

  SyncSession session(FrameRate::fps25);
  std::vector<SyncProgress> progress;
  const SyncResult result = runOn(root, session, progress);
  const std::string warning =
      "Audio-F8n/Card01/T001.WAV: reference audio couldn't be loaded (longer than 14 hours)";
  EXPECT_EQ(result.timeline.warnings,
            (std::vector<std::string>{"2 clips aren't verified yet", warning}));
  EXPECT_EQ(placementOf(result, "A001.MOV").method, SyncMethod::timecode);

  const SyncOutput::Outcome outcome =
      SyncOutput::write(result, "Project", {root}, FrameSize{1920, 1080}, dates::now());
  ASSERT_EQ(outcome.saved, std::vector<fs::path>{root});
  std::optional<fs::path> pdf;
  for (const fs::path& file : outcome.files) {
    if (file.extension() == ".pdf") pdf = file;
  }
  ASSERT_TRUE(pdf);
  const nlohmann::json report = nlohmann::json::parse(drive.readFile(
      fs::path("Project/00_Docs/.qova-offload/sync/Day01") / SyncOutput::reportFile));
  EXPECT_EQ(report.at("warnings"), nlohmann::json({"2 clips aren't verified yet", warning}));
  std::string words;
  for (const PdfWord& word : pdfWords(*pdf)) words += word.text + " ";
  // The PDF's words, on either side of the apostrophe (its text layer escapes it).
  EXPECT_NE(words.find("Audio-F8n/Card01/T001.WAV: reference audio couldn"), std::string::npos)
      << words;
  EXPECT_NE(words.find("t be loaded (longer than 14 hours)"), std::string::npos) << words;
}

}  // namespace
}  // namespace ardentwick
