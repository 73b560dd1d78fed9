/*
 * Pins the planner's results on small days worked out by hand. Tests describe clips as ClipSpec
 * values, makeClips and timed turn them into the planner's input, and plan returns a timeline that
 * seen, names and placementOf cut down to the parts a table compares. The tables go from
 * unwrapping clock times past midnight, through the shift to zero and the end section for clips
 * that aren't placed by a timing, to the choice of camera slots and recorder lanes, and then to
 * muting, colours, warnings and total length. Times are in seconds, and a clock day has 86400 of
 * them.
 */
#include "engine/sync/sync_planner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace ardentwick {
namespace {

using namespace std::chrono;
using SyncPlanner::plan;

// The defaults describe a ten-second video clip of camera A without audio channels, so a case
// names just what matters to it. Designated initialisers have to follow the order of declaration,
// so moving a field can break the cases that name it.
struct ClipSpec {
  std::string id;
  SyncGroup group = SyncGroup::camera("A");
  double duration = 10;
  int channels = 0;
  std::optional<int> ltc = std::nullopt;
  MediaKind kind = MediaKind::video;
  std::optional<std::string> takeKey = std::nullopt;
  // Minutes after midnight of one fixed date. It orders the clips of the end section, and clips
  // with the same minute go by id, as y and z do in CameraSlots.
  int recordedMinute = 0;
  bool verified = true;
};

SyncClip makeClip(const ClipSpec& spec) {
  SyncClip clip;
  clip.id = spec.id;
  clip.url = "/drive/" + spec.id;
  clip.group = spec.group;
  clip.kind = spec.kind;
  clip.duration = spec.duration;
  clip.audioChannelCount = spec.channels;
  clip.ltcChannel = spec.ltc;
  clip.takeKey = spec.takeKey;
  clip.verified = spec.verified;
  clip.recordedAt = sys_days{2024y / May / 1} + minutes(spec.recordedMinute);
  return clip;
}

std::vector<SyncClip> makeClips(const std::vector<ClipSpec>& specs) {
  std::vector<SyncClip> clips;
  for (const ClipSpec& spec : specs) clips.push_back(makeClip(spec));
  return clips;
}

std::map<std::string, Timing> timed(const std::map<std::string, double>& starts,
                                    SyncMethod method = SyncMethod::timecode) {
  std::map<std::string, Timing> timings;
  for (const auto& [id, seconds] : starts) timings[id] = Timing{seconds, method};
  return timings;
}

// Returns a reference into the timeline, so the timeline has to outlive it. An unknown id marks
// the test as failed but doesn't stop it, and the static empty placement gives the caller
// something valid to read.
const SyncPlacement& placementOf(const SyncTimeline& timeline, const std::string& id) {
  for (const SyncPlacement& placement : timeline.placements) {
    if (placement.clip.id == id) return placement;
  }
  ADD_FAILURE() << "no placement for " << id;
  static const SyncPlacement none;
  return none;
}

// id, start and the names of its own track and its channel tracks, for compact tables.
struct Seen {
  std::string id;
  double start;
  std::string track;
  std::vector<std::string> audio;
  std::vector<int> channels;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// GoogleTest prints a Seen through this operator when a comparison fails. Names and channels are
// paired by position, and -1 is printed where there are fewer channels than tracks.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  out << seen.id << " @" << seen.start << " on " << seen.track << " [";
  for (size_t i = 0; i < seen.audio.size(); ++i) {
    out << seen.audio[i] << ':' << (i < seen.channels.size() ? seen.channels[i] : -1) << ' ';
  }
  return out << ']';
}

// Keeps the planner's placement order, so comparing with a table also checks the sort by start and
// id.
std::vector<Seen> seen(const SyncTimeline& timeline) {
  std::vector<Seen> result;
  for (const SyncPlacement& placement : timeline.placements) {
    Seen entry{placement.clip.id, placement.start, placement.track.name, {}, {}};
    for (const TrackRef& track : placement.audioTracks) entry.audio.push_back(track.name);
    entry.channels = placement.audioSourceChannels;
    result.push_back(entry);
  }
  return result;
}

// List order is kept, so the tables also fix the order of the tracks.
std::vector<std::string> names(const std::vector<TrackRef>& tracks) {
  std::vector<std::string> result;
  for (const TrackRef& track : tracks) result.push_back(track.name);
  return result;
}

TEST(SyncPlanner, AnEmptyDay) {
  const SyncTimeline timeline = plan("Day01_2024-05-01", FrameRate::fps29_97, {}, {}, {});
  EXPECT_EQ(timeline.day, "Day01_2024-05-01");
  EXPECT_EQ(timeline.rate, FrameRate::fps29_97);
  EXPECT_TRUE(timeline.placements.empty());
  EXPECT_TRUE(timeline.videoTracks.empty());
  EXPECT_TRUE(timeline.audioTracks.empty());
  EXPECT_TRUE(timeline.colors.empty());
  EXPECT_TRUE(timeline.warnings.empty());
  // No end section at all, unlike a day with only unplaced clips, whose end section starts at 0.
  EXPECT_FALSE(timeline.endSectionStart);
  EXPECT_EQ(timeline.duration, 0);
}

// The clock is read as a circle. When the largest gap between neighbouring starts is wider than
// the gap around midnight, the starts before it belong to the next day and gain 86400. An equal
// gap is not enough, so a tie with the wrap gap moves nothing.
TEST(SyncPlanner, MidnightUnwrap) {
  struct Case {
    const char* name;
    std::map<std::string, double> starts;
    std::map<std::string, double> expected;
  };
  // For 85800 and 600 the inner gap is 85200 and the wrap gap 86400 - 85800 + 600 = 1200, so 600
  // becomes 87000. For 0 and 43200 both gaps are 43200 and nothing moves. For 0, 30000 and 60000
  // the two inner gaps are 30000 and the wrap gap is 26400; the first of them cuts, so only 0
  // moves.
  const Case cases[] = {
      {"none", {}, {}},
      {"one start stays", {{"a", 85000}}, {{"a", 85000}}},
      {"23:50 and 00:10: the 00:10 clip belongs to the next day",
       {{"a", 85800}, {"b", 600}},
       {{"a", 85800}, {"b", 87000}}},
      {"00:00, 00:01:40 and 23:58:20: the first two move",
       {{"a", 0}, {"b", 100}, {"c", 86300}},
       {{"a", 86400}, {"b", 86500}, {"c", 86300}}},
      {"a largest gap equal to the wrap gap does not cut",
       {{"a", 0}, {"b", 43200}},
       {{"a", 0}, {"b", 43200}}},
      {"three equal gaps around the clock do not cut",
       {{"a", 0}, {"b", 28800}, {"c", 57600}},
       {{"a", 0}, {"b", 28800}, {"c", 57600}}},
      {"of two equal largest gaps the first cuts",
       {{"a", 0}, {"b", 30000}, {"c", 60000}},
       {{"a", 86400}, {"b", 30000}, {"c", 60000}}},
      {"a day within the clock stays",
       {{"a", 36000}, {"b", 40000}, {"c", 50000}},
       {{"a", 36000}, {"b", 40000}, {"c", 50000}}},
      {"equal starts move together",
       {{"a", 100}, {"b", 100}, {"c", 80000}},
       {{"a", 86500}, {"b", 86500}, {"c", 80000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyncPlanner::unwrapped(c.starts), c.expected);
  }
}

// Gaps lie between what the clips cover, not between their starts: a long recording spans the
// largest gap between starts and keeps the clock, a recording that runs past midnight takes the
// clips of its morning into the next day, and a day that really crosses midnight still unwraps.
TEST(SyncPlanner, MidnightUnwrap_CutsOnlyBetweenWhatTheClipsCover) {
  struct Case {
    const char* name;
    std::map<std::string, double> starts;
    // Keyed by clip id like the starts. NaN and negative lengths count as zero, and a length
    // beyond a whole day leaves no gap to cut in.
    std::map<std::string, double> durations;
    std::map<std::string, double> expected;
  };
  // In the first case the recording ends at 21600 + 46800 = 68400. By starts alone the gap from
  // 24000 to 66660 is 42660, wider than the wrap gap of 41100, and would cut; the recording covers
  // it, so nothing moves. In the third, starts alone give a wrap gap of 43140 against 41400 and
  // would move nothing, but the recording ends at 111600, which is 25200 on the next day's clock.
  // It covers 23400, so that clip moves to 109800.
  const Case cases[] = {
      {"a 13-hour recording from 06:00 spans the 12 hours between 06:31 and 18:31",
       {{"rec", 21600}, {"a", 23460}, {"b", 24000}, {"c", 66660}, {"d", 66900}},
       {{"rec", 46800}, {"a", 6}, {"b", 6}, {"c", 6}, {"d", 6}},
       {{"rec", 21600}, {"a", 23460}, {"b", 24000}, {"c", 66660}, {"d", 66900}}},
      {"a 14-hour recording from 05:00 with clips a minute after its start and before its end",
       {{"rec", 18000}, {"a", 18060}, {"b", 68280}},
       {{"rec", 50400}, {"a", 60}, {"b", 60}},
       {{"rec", 18000}, {"a", 18060}, {"b", 68280}}},
      {"a 13-hour recording from 18:00 runs past midnight: its 06:30 clip is the next day's",
       {{"rec", 64800}, {"a", 23400}, {"b", 66660}},
       {{"rec", 46800}, {"a", 6}, {"b", 6}},
       {{"rec", 64800}, {"a", 109800}, {"b", 66660}}},
      {"23:50 and 00:10 beside a recording of the last hour still unwrap",
       {{"rec", 82800}, {"a", 85800}, {"b", 600}},
       {{"rec", 3600}, {"a", 60}, {"b", 60}},
       {{"rec", 82800}, {"a", 85800}, {"b", 87000}}},
      {"a clip said to run for days covers the whole clock: nothing moves",
       {{"long", 36000}, {"a", 32400}, {"b", 39600}},
       {{"long", 900000}, {"a", 10}, {"b", 10}},
       {{"long", 36000}, {"a", 32400}, {"b", 39600}}},
      {"lengths that are no numbers cover the start alone",
       {{"a", 85800}, {"b", 600}},
       {{"a", std::nan("")}, {"b", -5}},
       {{"a", 85800}, {"b", 87000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SyncPlanner::unwrapped(c.starts, c.durations), c.expected);
  }
}

// A recorder's whole day in one file, 13 and 14 hours long, with camera clips a few minutes
// after it starts and before it ends: every clip lies on the timeline where it lies in the
// recording.
TEST(SyncPlanner, ALongRecordingKeepsEveryClipAtItsOwnPlace) {
  // plan has to take the lengths from the clips themselves here. At 13 hours, a cut by starts
  // alone would fall between b and c, put c first and leave the recording at 21600 + 86400 - 66660
  // = 41340 instead of 0.
  for (double hours : {13.0, 14.0}) {
    SCOPED_TRACE(std::to_string(hours) + " hours");
    const double from = 6 * 3600.0;
    const double to = from + hours * 3600;
    const std::map<std::string, double> clock = {
        {"rec", from}, {"a", from + 1860}, {"b", from + 2400}, {"c", to - 1740}, {"d", to - 1500},
    };
    const auto clips = makeClips(
        {{.id = "rec", .group = SyncGroup::f8n(), .duration = hours * 3600, .channels = 1},
         {.id = "a", .duration = 6},
         {.id = "b", .duration = 6},
         {.id = "c", .duration = 6},
         {.id = "d", .duration = 6}});
    const SyncTimeline timeline = plan("d", FrameRate::fps25, clips, timed(clock), {});
    const double recording = placementOf(timeline, "rec").start;
    EXPECT_EQ(recording, 0);
    for (const auto& [id, seconds] : clock) {
      // An exact comparison works because the clock values are whole seconds, which a double holds
      // without rounding.
      EXPECT_EQ(placementOf(timeline, id).start - recording, seconds - from) << id;
    }
    // The camera clips lie inside the recording, so its end is the day's end: 46800 or 50400.
    EXPECT_EQ(timeline.duration, hours * 3600);
  }
}

TEST(SyncPlanner, StartsAreMovedSoTheEarliestPlacedClipStartsAtZero) {
  struct Case {
    const char* name;
    std::map<std::string, double> starts;
    std::vector<std::pair<std::string, double>> expected;  // in placement order
  };
  // Unwrapping comes before the shift. In the second case 0, 100 and 86300 become 86400, 86500 and
  // 86300, and taking off the smallest, 86300, leaves c at 0, a at 100 and b at 200.
  const Case cases[] = {
      {"across midnight", {{"a", 85800}, {"b", 600}}, {{"a", 0}, {"b", 1200}}},
      {"before midnight first",
       {{"a", 0}, {"b", 100}, {"c", 86300}},
       {{"c", 0}, {"a", 100}, {"b", 200}}},
      {"a single clip starts at 0", {{"a", 50000}}, {{"a", 0}}},
      {"equal starts by id", {{"b", 10}, {"a", 10}, {"c", 5}}, {{"c", 0}, {"a", 5}, {"b", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClipSpec> specs;
    for (const auto& [id, start] : c.starts) {
      // Each clip gets a camera of its own, so overlapping 30-second clips don't compete for a
      // slot and the table is about starts alone.
      specs.push_back({.id = id, .group = SyncGroup::camera(id), .duration = 30});
    }
    const SyncTimeline timeline =
        plan("d", FrameRate::fps25, makeClips(specs), timed(c.starts), {});
    std::vector<std::pair<std::string, double>> placed;
    for (const SyncPlacement& placement : timeline.placements) {
      placed.emplace_back(placement.clip.id, placement.start);
      EXPECT_EQ(placement.method, SyncMethod::timecode);
      EXPECT_FALSE(placement.endReason);
    }
    EXPECT_EQ(placed, c.expected);
    EXPECT_FALSE(timeline.endSectionStart);
  }
}

TEST(SyncPlanner, EndSectionReasonsAndStart) {
  struct Case {
    const char* name;
    std::map<std::string, double> starts;
    std::map<std::string, EndReason> reasons;
    std::optional<double> endSectionStart;
    std::vector<std::pair<std::string, std::optional<EndReason>>> expected;
  };
  // The end section starts 10 seconds after the last placed clip ends, or at 0 without that gap
  // when nothing is placed. In the third case a moves from 100 to 0 and ends at 10, so b, whose
  // timing is overruled by its reason, starts at 20.
  const Case cases[] = {
      {"every clip placed: no end section",
       {{"a", 100}, {"b", 120}},
       {},
       std::nullopt,
       {{"a", std::nullopt}, {"b", std::nullopt}}},
      {"no clip placed: the end section starts at 0",
       {},
       {{"a", EndReason::uncertainMatch}},
       0.0,
       {{"a", EndReason::uncertainMatch}, {"b", EndReason::noTimecodeOrAudio}}},
      {"a reason wins over a timing; neither gives noTimecodeOrAudio",
       {{"a", 100}, {"b", 200}},
       {{"b", EndReason::timecodeMismatch}},
       20.0,  // a ends at 10, then 10 s
       {{"a", std::nullopt}, {"b", EndReason::timecodeMismatch}}},
      {"reasons of clips the day does not hold change nothing",
       {{"a", 100}, {"b", 100}},
       {{"x", EndReason::unreadableFormat}},
       std::nullopt,
       {{"a", std::nullopt}, {"b", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clips = makeClips({{.id = "a", .group = SyncGroup::camera("A")},
                                  {.id = "b", .group = SyncGroup::camera("B")}});
    const SyncTimeline timeline = plan("d", FrameRate::fps25, clips, timed(c.starts), c.reasons);
    EXPECT_EQ(timeline.endSectionStart, c.endSectionStart);
    std::vector<std::pair<std::string, std::optional<EndReason>>> reasons;
    for (const SyncPlacement& placement : timeline.placements) {
      reasons.emplace_back(placement.clip.id, placement.endReason);
      // Exactly one of the two is set: a method for a placed clip, a reason for one in the end
      // section.
      EXPECT_EQ(placement.method.has_value(), !placement.endReason.has_value());
    }
    // Placements come by start, so sorting by id keeps this table independent of where each clip
    // landed.
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, c.expected);
  }
}

// Clips are taken by start, and each gets the lowest slot that is free at that moment. A slot is
// free again at the very time its last clip ends. Slot 1 is plain A-Cam, while slot 2 is named
// A-Cam 2.
TEST(SyncPlanner, CameraSlots) {
  struct Case {
    const char* name;
    std::vector<ClipSpec> clips;
    std::map<std::string, double> starts;
    std::vector<Seen> expected;
    std::vector<std::string> video;
    std::vector<std::string> audio;
  };
  // In the first case a ends at 10, just as b starts, so b returns to slot 1, while c at 5 had to
  // open slot 2. In the second, slots 2 and 3 end at 10 and 15, so c at 10 takes slot 2. In the
  // third, s overlaps a and gets slot 2, which has no video track because s is audio. In the last,
  // b ends at 150, so the end section starts at 160; y and z tie at minute 1 and go by id, giving
  // 160, 163 and 165.
  const Case cases[] = {
      {"touching clips share a slot, an overlapping one opens slot 2",
       {{.id = "a"}, {.id = "b"}, {.id = "c"}},
       {{"a", 0}, {"b", 10}, {"c", 5}},
       {{"a", 0, "A-Cam", {}, {}}, {"c", 5, "A-Cam 2", {}, {}}, {"b", 10, "A-Cam", {}, {}}},
       {"A-Cam", "A-Cam 2"},
       {}},
      {"a freed slot is reused before a higher one",
       {{.id = "a", .duration = 30}, {.id = "b"}, {.id = "c"}, {.id = "d"}},
       {{"a", 0}, {"b", 0}, {"c", 10}, {"d", 5}},
       {{"a", 0, "A-Cam", {}, {}},
        {"b", 0, "A-Cam 2", {}, {}},
        {"d", 5, "A-Cam 3", {}, {}},
        {"c", 10, "A-Cam 2", {}, {}}},
       {"A-Cam", "A-Cam 2", "A-Cam 3"},
       {}},
      {"an audio clip without channels gets lane 1 and no channel tracks",
       {{.id = "a", .channels = 2}, {.id = "s", .channels = 0, .kind = MediaKind::audio}},
       {{"a", 0}, {"s", 5}},
       {{"a", 0, "A-Cam", {"A-Cam Audio 1", "A-Cam Audio 2"}, {0, 1}},
        {"s", 5, "A-Cam 2 Audio 1", {}, {}}},
       {"A-Cam"},
       {"A-Cam Audio 1", "A-Cam Audio 2", "A-Cam 2 Audio 1"}},
      {"programme channels skip the LTC channel",
       {{.id = "a", .channels = 4, .ltc = 1}},
       {{"a", 0}},
       {{"a", 0, "A-Cam", {"A-Cam Audio 1", "A-Cam Audio 2", "A-Cam Audio 3"}, {0, 2, 3}}},
       {"A-Cam"},
       {"A-Cam Audio 1", "A-Cam Audio 2", "A-Cam Audio 3"}},
      {"an audio clip with channels sits on its slot's first lane",
       {{.id = "w", .channels = 2, .kind = MediaKind::audio}},
       {{"w", 0}},
       {{"w", 0, "A-Cam Audio 1", {"A-Cam Audio 1", "A-Cam Audio 2"}, {0, 1}}},
       {},
       {"A-Cam Audio 1", "A-Cam Audio 2"}},
      {"end clips follow one another on slot 1 by recording date",
       {{.id = "a", .duration = 100},
        {.id = "b", .duration = 100},
        {.id = "x", .duration = 7, .recordedMinute = 5},
        {.id = "y", .duration = 3, .recordedMinute = 1},
        {.id = "z", .duration = 2, .recordedMinute = 1}},
       {{"a", 0}, {"b", 50}},
       {{"a", 0, "A-Cam", {}, {}},
        {"b", 50, "A-Cam 2", {}, {}},
        {"y", 160, "A-Cam", {}, {}},
        {"z", 163, "A-Cam", {}, {}},
        {"x", 165, "A-Cam", {}, {}}},
       {"A-Cam", "A-Cam 2"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncTimeline timeline =
        plan("d", FrameRate::fps25, makeClips(c.clips), timed(c.starts), {});
    EXPECT_EQ(seen(timeline), c.expected);
    EXPECT_EQ(names(timeline.videoTracks), c.video);
    EXPECT_EQ(names(timeline.audioTracks), c.audio);
  }
}

// A take is given its lanes as a whole: its files' programme channels are added up, and it gets
// that many of the lowest lanes free when it starts, not necessarily neighbours. They stay taken
// until the take's last file ends, and timed files keep their own starts within the take.
TEST(SyncPlanner, RecorderLanes) {
  const SyncGroup f8n = SyncGroup::f8n();
  struct Case {
    const char* name;
    std::vector<ClipSpec> clips;
    std::map<std::string, double> starts;
    std::vector<Seen> expected;
    std::vector<std::string> audio;
  };
  // Take R runs from 20 to 28.5; lane 1 is free since 10 and lane 2 is taken until 50, so it gets
  // lanes 1 and 3. In take T, t1 uses two lanes and t3 two more, since its channel 0 is the LTC
  // one; t2 has none and rests on lane 3, the next in line. In the last case p ends at 90, so e1
  // starts at 100 and take E2 at 104; its files start together and last 6 and 3, and the longer
  // one puts e3 at 110.
  const Case cases[] = {
      {"lanes 1 and 2 end at 10 and 50: a two-lane take at 20 gets lanes 1 and 3",
       {{.id = "p", .group = f8n, .duration = 10, .channels = 1},
        {.id = "q", .group = f8n, .duration = 45, .channels = 1},
        {.id = "r1", .group = f8n, .duration = 5, .channels = 1, .takeKey = "R"},
        {.id = "r2", .group = f8n, .duration = 8, .channels = 1, .takeKey = "R"}},
       {{"p", 0}, {"q", 5}, {"r1", 20}, {"r2", 20.5}},
       {{"p", 0, "F8n 1", {"F8n 1"}, {0}},
        {"q", 5, "F8n 2", {"F8n 2"}, {0}},
        {"r1", 20, "F8n 1", {"F8n 1"}, {0}},
        {"r2", 20.5, "F8n 3", {"F8n 3"}, {0}}},
       {"F8n 1", "F8n 2", "F8n 3"}},
      {"a take's lanes stay taken until its longest file ends",
       {{.id = "a1", .group = f8n, .duration = 5, .channels = 1, .takeKey = "A"},
        {.id = "a2", .group = f8n, .duration = 50, .channels = 1, .takeKey = "A"},
        {.id = "b", .group = f8n, .duration = 5, .channels = 1}},
       {{"a1", 0}, {"a2", 0}, {"b", 10}},
       {{"a1", 0, "F8n 1", {"F8n 1"}, {0}},
        {"a2", 0, "F8n 2", {"F8n 2"}, {0}},
        {"b", 10, "F8n 3", {"F8n 3"}, {0}}},
       {"F8n 1", "F8n 2", "F8n 3"}},
      {"files of a take lie on its lanes in channel order; a file without channels stays",
       {{.id = "t1", .group = f8n, .channels = 2, .takeKey = "T"},
        {.id = "t2", .group = f8n, .channels = 0, .takeKey = "T"},
        {.id = "t3", .group = f8n, .channels = 3, .ltc = 0, .takeKey = "T"}},
       {{"t1", 0}, {"t2", 0}, {"t3", 0}},
       {{"t1", 0, "F8n 1", {"F8n 1", "F8n 2"}, {0, 1}},
        {"t2", 0, "F8n 3", {}, {}},
        {"t3", 0, "F8n 3", {"F8n 3", "F8n 4"}, {1, 2}}},
       {"F8n 1", "F8n 2", "F8n 3", "F8n 4"}},
      {"a file without channels at the end of its take keeps the take's last lane",
       {{.id = "t1", .group = f8n, .channels = 1, .takeKey = "T"},
        {.id = "t2", .group = f8n, .channels = 0, .takeKey = "T"}},
       {{"t1", 0}, {"t2", 0}},
       {{"t1", 0, "F8n 1", {"F8n 1"}, {0}}, {"t2", 0, "F8n 1", {}, {}}},
       {"F8n 1"}},
      {"end takes needing 1, 2 and 1 lanes follow one another",
       {{.id = "p", .group = f8n, .duration = 90, .channels = 1},
        {.id = "e1", .group = f8n, .duration = 4, .channels = 1, .recordedMinute = 1},
        {.id = "e2a",
         .group = f8n,
         .duration = 6,
         .channels = 1,
         .takeKey = "E2",
         .recordedMinute = 2},
        {.id = "e2b",
         .group = f8n,
         .duration = 3,
         .channels = 1,
         .takeKey = "E2",
         .recordedMinute = 3},
        {.id = "e3", .group = f8n, .duration = 5, .channels = 1, .recordedMinute = 4}},
       {{"p", 0}},
       {{"p", 0, "F8n 1", {"F8n 1"}, {0}},
        {"e1", 100, "F8n 1", {"F8n 1"}, {0}},
        {"e2a", 104, "F8n 1", {"F8n 1"}, {0}},
        {"e2b", 104, "F8n 2", {"F8n 2"}, {0}},
        {"e3", 110, "F8n 1", {"F8n 1"}, {0}}},
       {"F8n 1", "F8n 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncTimeline timeline =
        plan("d", FrameRate::fps25, makeClips(c.clips), timed(c.starts), {});
    EXPECT_EQ(seen(timeline), c.expected);
    EXPECT_EQ(names(timeline.audioTracks), c.audio);
    // The specs leave kind at its default, video, yet a clip of a recorder group still goes to an
    // audio lane.
    EXPECT_TRUE(timeline.videoTracks.empty());
  }
}

TEST(SyncPlanner, TakesGroupFilesByTakeKey) {
  // Grouping is tested by clip id and key alone, so the remaining members get the same values for
  // every file.
  auto file = [](std::string id, std::optional<std::string> key) {
    return SyncPlanner::Take::File{
        makeClip({.id = std::move(id), .group = SyncGroup::f8n(), .takeKey = std::move(key)}), 0,
        std::nullopt, std::nullopt};
  };
  // The same word in two Unicode forms: the accented letter as the one code point U+00E9, bytes C3
  // A9, and as a plain e followed by the combining accent U+0301, bytes CC 81. The keys have to
  // match all the same, so m and n form one take.
  const std::string composed = "Sc\xC3\xA9ne";
  const std::string decomposed = "Sce\xCC\x81ne";
  // Clip x has no key, but its id equals the key of file:x, and the two have to stay apart. Files
  // without a key, x and y, each make a take of their own.
  const auto takes =
      SyncPlanner::takes({file("z", "K"), file("file:x", "x"), file("x", {}), file("a", "K"),
                          file("m", composed), file("n", decomposed), file("y", {})});
  std::vector<std::vector<std::string>> grouped;
  for (const SyncPlanner::Take& take : takes) {
    std::vector<std::string> ids;
    for (const auto& entry : take.files) ids.push_back(entry.clip.id);
    grouped.push_back(ids);
  }
  // Sorts just the takes, not the ids inside one, so the table also requires a before z although z
  // was passed in first.
  std::sort(grouped.begin(), grouped.end());
  EXPECT_EQ(grouped, (std::vector<std::vector<std::string>>{
                         {"a", "z"}, {"file:x"}, {"m", "n"}, {"x"}, {"y"}}));
}

TEST(SyncPlanner, MutedCameraAudioColoursAndWarnings) {
  struct Case {
    const char* name;
    std::vector<ClipSpec> clips;
    std::map<std::string, double> starts;
    // What the camera tracks should show; recorder tracks have to stay unmuted in every case.
    bool muted;
    std::map<SyncGroup, LabelColor> colors;
    std::vector<std::string> warnings;
  };
  // Muting depends on whether the day holds a recorder clip at all: r in the second case has no
  // start and still mutes the cameras. Cameras A and a are separate groups with the same colour.
  // The last case counts b, which has no timing, among its 3 unverified clips, and the warning's
  // wording changes from singular to plural.
  const Case cases[] = {
      {"cameras only: camera audio plays",
       {{.id = "a", .channels = 1}, {.id = "b", .group = SyncGroup::camera("a"), .channels = 1}},
       {{"a", 0}, {"b", 0}},
       false,
       {{SyncGroup::camera("A"), LabelColor::iris}, {SyncGroup::camera("a"), LabelColor::iris}},
       {}},
      {"an unplaced recorder clip still mutes the cameras and has its colour",
       {{.id = "a", .channels = 1, .verified = false},
        {.id = "r", .group = SyncGroup::dji(), .channels = 1}},
       {{"a", 0}},
       true,
       {{SyncGroup::camera("A"), LabelColor::iris}, {SyncGroup::dji(), LabelColor::tan}},
       {"1 clip isn't verified yet"}},
      {"unverified clips are counted placed or not",
       {{.id = "a", .channels = 1, .verified = false},
        {.id = "b", .group = SyncGroup::camera("P"), .channels = 1, .verified = false},
        {.id = "r", .group = SyncGroup::f8n(), .channels = 1, .verified = false}},
       {{"a", 0}, {"r", 3}},
       true,
       {{SyncGroup::camera("A"), LabelColor::iris},
        {SyncGroup::camera("P"), LabelColor::caribbean},
        {SyncGroup::f8n(), LabelColor::yellow}},
       {"3 clips aren't verified yet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncTimeline timeline =
        plan("d", FrameRate::fps25, makeClips(c.clips), timed(c.starts), {});
    for (const TrackRef& track : timeline.audioTracks) {
      // Camera tracks are told apart by their name, as in A-Cam Audio 1 against F8n 1 for a
      // recorder.
      const bool cameraTrack = track.name.find("-Cam") != std::string::npos;
      EXPECT_EQ(track.muted, cameraTrack && c.muted) << track.name;
    }
    EXPECT_EQ(timeline.colors, c.colors);
    EXPECT_EQ(timeline.warnings, c.warnings);
  }
}

TEST(SyncPlanner, DurationIncludesTheEndSection) {
  struct Case {
    const char* name;
    std::vector<ClipSpec> clips;
    std::map<std::string, double> starts;
    double duration;
    std::optional<double> endSectionStart;
  };
  // In the first case starts 1000 and 1030 shift to 0 and 30, so the placed clips end at 60 and
  // 100, the end section starts at 110 and its 30-second clip ends at 140. In the second, a ends
  // at 50, so the section starts at 60; camera A, camera B and the recorder each line up their end
  // clips from there, and the longest, 30 seconds, gives 90. In the last, both clips share camera
  // A and follow each other, 4 + 6 = 10.
  const Case cases[] = {
      {"placed material ending at 100 and an end clip of 30",
       {{.id = "a", .duration = 60},
        {.id = "b", .group = SyncGroup::camera("B"), .duration = 70},
        {.id = "e", .duration = 30}},
       {{"a", 1000}, {"b", 1030}},
       140,
       110},
      {"every camera's end clips start at the same end-section start",
       {{.id = "a", .duration = 50},
        {.id = "e1", .duration = 30},
        {.id = "e2", .group = SyncGroup::camera("B"), .duration = 20},
        {.id = "r", .group = SyncGroup::f8n(), .duration = 25, .channels = 2}},
       {{"a", 0}},
       90,
       60},
      {"placed only: the latest end",
       {{.id = "a", .duration = 5}, {.id = "b", .duration = 2}},
       {{"a", 0}, {"b", 1}},
       5,
       std::nullopt},
      {"unplaced only", {{.id = "e1", .duration = 4}, {.id = "e2", .duration = 6}}, {}, 10, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncTimeline timeline =
        plan("d", FrameRate::fps25, makeClips(c.clips), timed(c.starts), {});
    // The duration may differ by a tiny rounding error, while the end-section start below has to
    // match exactly.
    EXPECT_DOUBLE_EQ(timeline.duration, c.duration);
    EXPECT_EQ(timeline.endSectionStart, c.endSectionStart);
    for (const SyncPlacement& placement : timeline.placements) {
      if (placement.endReason && c.endSectionStart) {
        EXPECT_GE(placement.start, *c.endSectionStart) << placement.clip.id;
      }
    }
  }
  // Each camera's first end clip, and the recorder's first end take, at the end-section start.
  const SyncTimeline timeline =
      plan("d", FrameRate::fps25, makeClips(cases[1].clips), timed(cases[1].starts), {});
  // This timeline is planned from cases[1], so a case added before it in the table would change
  // what these checks look at.
  EXPECT_EQ(placementOf(timeline, "e1").start, 60);
  EXPECT_EQ(placementOf(timeline, "e2").start, 60);
  EXPECT_EQ(placementOf(timeline, "r").start, 60);
}

TEST(SyncPlanner, WaveformMethodIsCarriedToThePlacement) {
  const auto clips = makeClips({{.id = "a"}, {.id = "b", .group = SyncGroup::camera("B")}});
  // Written out by hand because timed() gives one method to all its clips.
  std::map<std::string, Timing> timings = {{"a", {100, SyncMethod::timecode}},
                                           {"b", {130, SyncMethod::waveform}}};
  const SyncTimeline timeline = plan("d", FrameRate::fps25, clips, timings, {});
  EXPECT_EQ(placementOf(timeline, "a").method, SyncMethod::timecode);
  EXPECT_EQ(placementOf(timeline, "b").method, SyncMethod::waveform);
  // 130 less the earliest start of 100: a waveform timing counts on the same clock as a timecode
  // one.
  EXPECT_EQ(placementOf(timeline, "b").start, 30);
  // The whole clip is compared, not just its id, so the placement has to carry it unchanged.
  EXPECT_EQ(placementOf(timeline, "b").clip, clips[1]);
}

}  // namespace
}  // namespace ardentwick
