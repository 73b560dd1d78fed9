/*
 * Draws thousands of random shooting days from a fixed seed, plans each one and checks the result
 * against general rules instead of expected timelines. DayMaker builds a day from one stream of
 * random draws, the planner turns it into a timeline, and checkTimeline works out from the day's
 * own timings and reasons what each placement has to show. A day that passes is planned twice
 * more, once with its clips shuffled, and has to give an equal timeline. The draws come in
 * sequence, so adding or moving one changes the days after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>

#include "engine/platform/unicode.h"
#include "engine/sync/sync_planner.h"

namespace ardentwick {
namespace {

using namespace std::chrono;

// A random shooting day: cameras and recorders, multi-file recorder takes, channel counts with
// and without LTC, starts on a clock that often crosses midnight, reasons with and without
// timings, and recording dates with ties.
struct RandomDay {
  std::vector<SyncClip> clips;
  std::map<std::string, Timing> timings;
  std::map<std::string, EndReason> reasons;
};

// make() sets m_base and m_window before it adds cameras and recorders, because clockStart() reads
// both.
class DayMaker {
 public:
  explicit DayMaker(std::uint64_t seed) : m_random(seed) {}

  RandomDay make() {
    RandomDay day;
    // The day's clock: a base anywhere in the 24 hours, so the material often spans midnight.
    m_base = uniform(0, 86399);
    // Busy days crowd the material into ten minutes, so slots and lanes fill up.
    m_window = chance(0.5) ? 600 : 4 * 3600;
    // "A" and "a" differ only in case and "AB" begins like "A", so cameras with easily confused
    // names can share a day. Each letter is used at most once, which keeps the clip ids unique.
    const char* letters[] = {"A", "B", "a", "AB", "C"};
    for (const char* letter : letters) {
      if (chance(0.5)) addCamera(letter, day);
    }
    if (chance(0.6)) addRecorder(SyncGroup::f8n(), "Audio-F8n", day);
    if (chance(0.4)) addRecorder(SyncGroup::dji(), "Audio-DJI", day);
    return day;
  }

 private:
  int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
  bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

  // A zero length gives a clip that starts and ends at one moment, which overlap() never counts as
  // overlapping. The fractional lengths run from 0.001 to 400 seconds.
  double duration() {
    if (chance(0.05)) return 0;
    // Whole seconds make touching and equal starts common; some fractions too.
    return chance(0.8) ? uniform(1, 400) : uniform(1, 400000) / 1000.0;
  }

  // With a base of 86000 and an offset of 1000, the sum 87000 wraps to 600, so a clip later in the
  // day gets a smaller clock value.
  double clockStart() {
    // Within the day's window from the base, wrapped onto the clock.
    return std::fmod(m_base + uniform(0, m_window), 86400.0);
  }

  SyncClip clip(std::string id, SyncGroup group, MediaKind kind) {
    SyncClip clip;
    clip.id = std::move(id);
    clip.url = "/drive/" + clip.id;
    clip.group = std::move(group);
    clip.kind = kind;
    clip.duration = duration();
    clip.audioChannelCount = uniform(0, 4);
    if (chance(0.3)) clip.ltcChannel = uniform(0, 5);  // sometimes out of range
    clip.verified = chance(0.8);
    clip.recordedAt = sys_days{2024y / May / 1} + minutes(uniform(0, 30));
    return clip;
  }

  // Timed, given a reason, both, or neither.
  void time(const SyncClip& clip, double start, RandomDay& day) {
    // Rolls 0 to 64 give a timing alone, 65 to 74 both, 75 to 89 a reason alone and 90 to 99
    // neither.
    const int roll = uniform(0, 99);
    if (roll < 75) {
      day.timings[clip.id] =
          Timing{start, chance(0.5) ? SyncMethod::timecode : SyncMethod::waveform};
    }
    if (roll >= 65 && roll < 90) {
      day.reasons[clip.id] = EndReasons::kAllCases[static_cast<size_t>(uniform(0, 3))];
    }
  }

  void addCamera(const std::string& letter, RandomDay& day) {
    const int count = uniform(0, 8);
    for (int i = 0; i < count; ++i) {
      const MediaKind kind = chance(0.15) ? MediaKind::audio : MediaKind::video;
      SyncClip made =
          clip("01_Footage/01_Captured/Day01_2024-05-01/" + letter + "-Cam/Card0" +
                   std::to_string(uniform(1, 2)) + "/C" + std::to_string(1000 + i) + ".MP4",
               SyncGroup::camera(letter), kind);
      // time() reads the clip's id, so it has to run before the clip is moved into the day.
      time(made, clockStart(), day);
      day.clips.push_back(std::move(made));
    }
  }

  void addRecorder(const SyncGroup& group, const std::string& folder, RandomDay& day) {
    const int takes = uniform(0, 5);
    for (int take = 0; take < takes; ++take) {
      // Both recorders number their takes from ZOOM100, so the same key can turn up in two groups
      // on one day.
      const std::string key = "ZOOM" + std::to_string(100 + take);
      const int files = uniform(1, 3);
      const double takeStart = clockStart();
      for (int file = 0; file < files; ++file) {
        SyncClip made = clip("02_Audio/01_Captured/Day01_2024-05-01/" + folder + "/Card01/" + key +
                                 "_Tr" + std::to_string(file + 1) + ".WAV",
                             group, MediaKind::audio);
        made.audioChannelCount = uniform(0, 2);
        // Several files need the key to count as one take, while a single file goes without it
        // about half the time.
        made.takeKey = files > 1 || chance(0.5) ? std::optional<std::string>(key) : std::nullopt;
        // The files of a take start together, or nearly.
        time(made, std::fmod(takeStart + (chance(0.3) ? uniform(0, 3) : 0), 86400.0), day);
        day.clips.push_back(std::move(made));
      }
    }
  }

  std::mt19937_64 m_random;
  double m_base = 0;
  int m_window = 0;
};

// The strict comparison lets clips touch: 0 to 10 and 10 to 20 give 10 < 10, which is no overlap.
bool overlap(const SyncPlacement& left, const SyncPlacement& right) {
  return std::max(left.start, right.start) < std::min(left.end(), right.end());
}

void checkTracks(const std::vector<TrackRef>& tracks, MediaKind kind) {
  std::set<std::string> names;
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i].kind, kind);
    EXPECT_EQ(tracks[i].index, static_cast<int>(i) + 1);
    EXPECT_TRUE(names.insert(tracks[i].name).second) << "two tracks named " << tracks[i].name;
  }
}

// The range check comes first, since && stops there and the list is then not read at index - 1 for
// a bad index.
bool holds(const std::vector<TrackRef>& tracks, const TrackRef& track) {
  return track.index >= 1 && static_cast<size_t>(track.index) <= tracks.size() &&
         tracks[static_cast<size_t>(track.index) - 1] == track;
}

// An ASSERT that fails leaves only this function, so the caller has to look at HasFailure()
// itself. Equal counts, no id twice and each id known together show that clips and placements
// match one to one.
void checkTimeline(const RandomDay& day, const SyncTimeline& timeline) {
  // Every clip placed exactly once, unchanged.
  ASSERT_EQ(timeline.placements.size(), day.clips.size());
  std::map<std::string, const SyncClip*> clipsById;
  for (const SyncClip& clip : day.clips) clipsById[clip.id] = &clip;
  std::set<std::string> placedIds;
  for (const SyncPlacement& placement : timeline.placements) {
    ASSERT_TRUE(placedIds.insert(placement.clip.id).second) << placement.clip.id << " twice";
    // Checked before the lookup below, because operator[] on an unknown id would insert a null
    // pointer, which would then be dereferenced.
    ASSERT_EQ(clipsById.count(placement.clip.id), 1u);
    EXPECT_EQ(placement.clip, *clipsById[placement.clip.id]);
  }

  checkTracks(timeline.videoTracks, MediaKind::video);
  checkTracks(timeline.audioTracks, MediaKind::audio);

  bool anyUnplaced = false;
  std::optional<double> earliestPlaced;
  double latestEnd = 0;
  std::set<SyncGroup> groups;
  for (size_t i = 0; i < timeline.placements.size(); ++i) {
    const SyncPlacement& placement = timeline.placements[i];
    SCOPED_TRACE(placement.clip.id);
    groups.insert(placement.clip.group);
    latestEnd = i == 0 ? placement.end() : std::max(latestEnd, placement.end());

    // Every key resolved to a track of the timeline's lists.
    EXPECT_TRUE(holds(
        placement.track.kind == MediaKind::video ? timeline.videoTracks : timeline.audioTracks,
        placement.track));
    EXPECT_EQ(placement.track.kind == MediaKind::video,
              placement.clip.group.isCamera() && placement.clip.kind == MediaKind::video);
    for (const TrackRef& track : placement.audioTracks) {
      EXPECT_TRUE(holds(timeline.audioTracks, track)) << track.name;
    }
    EXPECT_EQ(placement.audioSourceChannels, placement.clip.programChannels());
    EXPECT_EQ(placement.audioTracks.size(), placement.audioSourceChannels.size());

    // Placed clips carry the timing's method; the others their reason and no method.
    const bool hasReason = day.reasons.count(placement.clip.id) > 0;
    // A clip with both a timing and a reason counts as unplaced.
    const bool placed = !hasReason && day.timings.count(placement.clip.id) > 0;
    if (placed) {
      EXPECT_EQ(placement.method, day.timings.at(placement.clip.id).method);
      EXPECT_FALSE(placement.endReason);
      earliestPlaced = std::min(earliestPlaced.value_or(placement.start), placement.start);
    } else {
      anyUnplaced = true;
      EXPECT_FALSE(placement.method);
      EXPECT_EQ(placement.endReason,
                hasReason ? day.reasons.at(placement.clip.id) : EndReason::noTimecodeOrAudio);
      ASSERT_TRUE(timeline.endSectionStart);
      EXPECT_GE(placement.start, *timeline.endSectionStart);
    }

    // The order: start, then clip id.
    if (i > 0) {
      const SyncPlacement& previous = timeline.placements[i - 1];
      // Equal starts need strictly rising ids, so no two placements tie and the order can't depend
      // on how the clips came in.
      EXPECT_TRUE(previous.start < placement.start ||
                  (previous.start == placement.start &&
                   unicode::compare(previous.clip.id, placement.clip.id) < 0))
          << previous.clip.id << " before it";
    }
  }
  EXPECT_EQ(timeline.endSectionStart.has_value(), anyUnplaced);
  if (earliestPlaced) {
    EXPECT_EQ(*earliestPlaced, 0);
  }
  EXPECT_EQ(timeline.duration, latestEnd);
  std::set<SyncGroup> colored;
  for (const auto& [group, color] : timeline.colors) {
    colored.insert(group);
    EXPECT_EQ(color, LabelColors::forGroup(group));
  }
  EXPECT_EQ(colored, groups);

  // No two clips overlap on a video track, nor two channel assignments on an audio track.
  for (size_t i = 0; i < timeline.placements.size(); ++i) {
    const SyncPlacement& a = timeline.placements[i];
    for (size_t j = i + 1; j < timeline.placements.size(); ++j) {
      const SyncPlacement& b = timeline.placements[j];
      if (!overlap(a, b)) continue;
      // The clip's own track is compared for video only. An audio clip without channels may sit on
      // a lane another clip uses, so audio is judged by the channel tracks alone.
      if (a.track.kind == MediaKind::video && a.track == b.track) {
        ADD_FAILURE() << a.clip.id << " and " << b.clip.id << " overlap on " << a.track.name;
      }
      for (const TrackRef& track : a.audioTracks) {
        if (std::find(b.audioTracks.begin(), b.audioTracks.end(), track) != b.audioTracks.end()) {
          ADD_FAILURE() << a.clip.id << " and " << b.clip.id << " overlap on " << track.name;
        }
      }
    }
  }
}

TEST(SyncPlannerProperty, RandomDaysPlaceEveryClipOnceWithoutOverlaps) {
  constexpr std::uint64_t kSeed = 20240501;
  // A day averages about 15 clips: 2.5 cameras with 4 each, and one recorder with 2.5 takes of 2
  // files. That keeps 3000 days well above the 30000 clips demanded at the end.
  constexpr int kDays = 3000;
  DayMaker maker(kSeed);
  // A separate generator, so the shuffles take no draws from the maker and leave the later days as
  // they are.
  std::mt19937_64 shuffler(kSeed + 1);
  size_t clipsSeen = 0;
  size_t crossedMidnight = 0;
  for (int index = 0; index < kDays; ++index) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", day " + std::to_string(index));
    const RandomDay day = maker.make();
    clipsSeen += day.clips.size();
    const SyncTimeline timeline = SyncPlanner::plan("Day01_2024-05-01", FrameRate::fps25, day.clips,
                                                    day.timings, day.reasons);
    checkTimeline(day, timeline);
    if (::testing::Test::HasFailure()) return;  // one day's report is enough

    // The same day again, and in another order, gives the same timeline.
    EXPECT_EQ(SyncPlanner::plan("Day01_2024-05-01", FrameRate::fps25, day.clips, day.timings,
                                day.reasons),
              timeline);
    std::vector<SyncClip> shuffled = day.clips;
    std::shuffle(shuffled.begin(), shuffled.end(), shuffler);
    EXPECT_EQ(
        SyncPlanner::plan("Day01_2024-05-01", FrameRate::fps25, shuffled, day.timings, day.reasons),
        timeline);

    // Counts the days on which unwrapping moves at least one start, judged by the clock times
    // alone, without durations.
    std::map<std::string, double> starts;
    for (const auto& [id, timing] : day.timings) starts[id] = timing.seconds;
    if (SyncPlanner::unwrapped(starts) != starts) ++crossedMidnight;
  }
  // The generator really makes busy days, and days across midnight.
  EXPECT_GT(clipsSeen, static_cast<size_t>(kDays) * 10);
  // More than 150 of the 3000 days have to cross midnight.
  EXPECT_GT(crossedMidnight, static_cast<size_t>(kDays) / 20);
}

}  // namespace
}  // namespace ardentwick
