/*
 * Builds a day's timeline in two stages: clips are first laid out as drafts that name their tracks
 * by key, and real tracks are made afterwards. plan() puts the starts on one clock that begins at
 * zero, splits the clips by group and passes each group to layoutCamera or layoutExternal. Both
 * return drafts and record in the shared Layout how many slots and lanes they used. The tracks may
 * only be built once every group has been laid out, because plan() then looks up each draft's keys
 * in them and aborts on one it can't find. Ties in time are broken by clip id.
 */
#include "engine/sync/sync_planner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <set>

#include "engine/platform/log.h"
#include "engine/platform/unicode.h"

namespace ardentwick::SyncPlanner {

namespace {

// What unwrapped adds to a start that belongs to the next day, and takes off an end to see how far
// it reaches past midnight.
constexpr double kSecondsPerDay = 86400;
// Seconds kept free between the last placed end and the end section: with a last end at 120 s, the
// end section begins at 130 s.
constexpr double kEndSectionGap = 10.0;

const Logger& logger() {
  static const Logger instance("sync-planner");
  return instance;
}

bool isAscii(const std::string& text) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // ASCII. Empty text counts as ASCII.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Ids compare by the code points of their canonical composition; for ASCII ids, the common
// case, that is their byte order.
bool idLess(const std::string& left, const std::string& right) {
  if (isAscii(left) && isAscii(right)) return left < right;
  return unicode::compare(left, right) < 0;
}

// Start first, then clip id: the order of placed entries and of the timeline's placements.
template <typename T>
void sortByStartThenId(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& left, const T& right) {
    // Starts are compared exactly, so two that differ by a rounding error are ordered by time, and
    // the id decides only between equal ones.
    if (left.start != right.start) return left.start < right.start;
    return idLess(left.clip.id, right.clip.id);
  });
}

// The lanes of one recorder while its takes are laid out.
class RecorderLanes {
 public:
  // The drafts are held by reference and added to by add(), so the vector must outlive this
  // object; the group is copied.
  RecorderLanes(const SyncGroup& group, std::vector<Draft>& drafts)
      : m_group(group), m_drafts(drafts) {}

  int highestLane() const { return m_highestLane; }

  // The files of a take on its lanes one after another in channel order; `lanes` ascending.
  void add(const Take& take, const std::vector<int>& lanes, std::optional<double> start) {
    // Needs at least one lane, which Take::lanesNeeded guarantees even for a take without
    // channels.
    m_highestLane = std::max(m_highestLane, *std::max_element(lanes.begin(), lanes.end()));
    // Counts the lanes used by the files before this one. On lanes 1, 3 and 4, a file with two
    // channels gets 1 and 3, and the next file, with one channel, gets 4.
    size_t offset = 0;
    for (const Take::File& file : take.files) {
      std::vector<int> channels = file.clip.programChannels();
      std::vector<TrackKey> audio;
      for (size_t i = 0; i < channels.size(); ++i) {
        audio.push_back(TrackKey::external(m_group, lanes[offset + i]));
      }
      // A file without channels still needs a track to sit on and takes the lane at the offset. If
      // the files before it used up the lanes, the offset is past the end, and the minimum brings
      // it back to the last lane.
      TrackKey track = audio.empty()
                           ? TrackKey::external(m_group, lanes[std::min(offset, lanes.size() - 1)])
                           : audio.front();
      offset += channels.size();
      // Without a given start each file keeps its own, so the files of a placed take stay offset
      // against each other; with one, they all begin together.
      m_drafts.push_back(Draft{file.clip, start.value_or(file.start), file.method, file.reason,
                               std::move(track), std::move(audio), std::move(channels)});
    }
  }

 private:
  SyncGroup m_group;
  std::vector<Draft>& m_drafts;
  int m_highestLane = 0;
};

// Clip ids of the takes' first files break ties.
const std::string& firstId(const Take& take) { return take.files.front().clip.id; }

}  // namespace

// Reads the first file unconditionally, so the take must not be empty. takes() makes a take only
// when it has a file to put in it.
double Take::start() const {
  double smallest = files.front().start;
  for (const File& file : files) smallest = std::min(smallest, file.start);
  return smallest;
}

Date Take::recordedAt() const {
  Date earliest = files.front().clip.recordedAt;
  for (const File& file : files) earliest = std::min(earliest, file.clip.recordedAt);
  return earliest;
}

// Files with two channels and one channel need three lanes. add() hands out lanes by the same
// programChannels() sizes, so its indexes stay within what is asked for here.
int Take::lanesNeeded() const {
  size_t channels = 0;
  for (const File& file : files) channels += file.clip.programChannels().size();
  return std::max(1, static_cast<int>(channels));
}

// Example with two clips of 600 s, at 82800 (23:00) and 1800 (00:30). The gap across midnight is
// 1800 + 86400 - 83400 = 4800 s, the one before 82800 is 82800 - 2400 = 80400 s. The second is
// larger, so the day begins at 82800 and the other start becomes 88200.
std::map<std::string, double> unwrapped(const std::map<std::string, double>& starts,
                                        const std::map<std::string, double>& durations) {
  if (starts.size() < 2) return starts;
  // What each clip covers, by start. A length the clock cannot hold (a probe's nonsense) covers
  // the start alone, as a clip without one does.
  struct Covered {
    double start;
    double end;
  };
  std::vector<Covered> spans;
  spans.reserve(starts.size());
  for (const auto& [id, start] : starts) {
    auto duration = durations.find(id);
    const double length = duration != durations.end() && std::isfinite(duration->second)
                              ? std::max(duration->second, 0.0)
                              : 0.0;
    spans.push_back({start, start + length});
  }
  // The order among equal starts has no effect: only the first of them is measured, with every
  // earlier end in earlierEnd and every end from there on in laterEnd.
  std::sort(spans.begin(), spans.end(),
            [](const Covered& left, const Covered& right) { return left.start < right.start; });
  // The free time before each start, on the day's clock: from the latest end before it, or
  // from the end of a clip that runs past midnight into it (a day later). The first start's
  // is the gap across midnight, which keeps the clock; a larger one marks where the day really
  // begins, and on a tie the clock stays as it is. Free time of none is no gap: the start lies
  // inside, or right at the end of, what another clip covers.
  std::vector<double> laterEnd(spans.size());
  double latest = -std::numeric_limits<double>::infinity();
  // Filled from the back, so each entry holds the latest end from that span onwards; a clip that
  // starts earlier may well end later. The index is tested before it is decremented, which lets
  // the unsigned count stop after 0.
  for (size_t i = spans.size(); i-- > 0;) {
    latest = std::max(latest, spans[i].end);
    laterEnd[i] = latest;
  }
  double best = spans.front().start + kSecondsPerDay - laterEnd.front();
  std::optional<double> cut;
  double earlierEnd = spans.front().end;
  for (size_t i = 1; i < spans.size(); ++i) {
    const double start = spans[i].start;
    // Equal starts can't be separated, since the cut is applied by value.
    if (start > spans[i - 1].start) {
      // A clip from 85800 that lasts 1800 s ends at 87600, which is 1200 on the next day's clock.
      // Free time before a start at 3600 then counts from 1200, unless an earlier clip ends later
      // than that.
      const double gap = start - std::max(earlierEnd, laterEnd[i] - kSecondsPerDay);
      // When a clip runs over midnight past the first start, best begins negative. Without the
      // test against zero, a mere touch or a small overlap would then count as the largest gap.
      if (gap > 0 && gap > best) {
        best = gap;
        cut = start;
      }
    }
    earlierEnd = std::max(earlierEnd, spans[i].end);
  }
  if (!cut) return starts;
  std::map<std::string, double> result = starts;
  for (auto& [id, start] : result) {
    // The start at the cut itself stays, as it is the first of the day; only those before it move.
    if (start < *cut) start += kSecondsPerDay;
  }
  return result;
}

std::vector<Take> takes(const std::vector<Take::File>& files) {
  // Keys are compared in NFC, as texts are; the prefixes keep a take key from equalling an id.
  std::map<std::string, Take> byKey;
  for (const Take::File& file : files) {
    const std::string key = file.clip.takeKey ? "take:" + unicode::nfc(*file.clip.takeKey)
                                              : "file:" + unicode::nfc(file.clip.id);
    byKey[key].files.push_back(file);
  }
  std::vector<Take> result;
  result.reserve(byKey.size());
  // The map yields takes in key order, which says nothing about time, so layoutExternal sorts them
  // again.
  for (auto& [key, take] : byKey) {
    // This order decides which file gets the lower lanes of its take and whose id firstId returns.
    std::stable_sort(take.files.begin(), take.files.end(),
                     [](const Take::File& left, const Take::File& right) {
                       return idLess(left.clip.id, right.clip.id);
                     });
    result.push_back(std::move(take));
  }
  return result;
}

// Placed clips are spread over slots so that none overlap, then the end clips are lined up. Both
// go through the same lambda, which notes the slot in the layout before any key for it is used.
std::vector<Draft> layoutCamera(const std::string& letter, const std::vector<PlacedEntry>& placed,
                                const std::vector<EndEntry>& end, double endStart, Layout& into) {
  std::vector<Draft> drafts;
  // Notes the clip on its slot and makes its draft.
  auto draft = [&](const SyncClip& clip, int slot, double start, std::optional<SyncMethod> method,
                   std::optional<EndReason> reason) {
    std::vector<int> channels = clip.programChannels();
    const bool isAudio = clip.kind == MediaKind::audio;
    // An audio clip without channels still reserves one lane, because its own track is audio lane
    // 1. A video clip without sound reserves none.
    const int lanes = std::max(static_cast<int>(channels.size()), isAudio ? 1 : 0);
    into.noteCamera(letter, slot, !isAudio, lanes);
    std::vector<TrackKey> audio;
    for (int lane = 1; lane <= static_cast<int>(channels.size()); ++lane) {
      audio.push_back(TrackKey::cameraAudio(letter, slot, lane));
    }
    TrackKey track =
        isAudio ? TrackKey::cameraAudio(letter, slot, 1) : TrackKey::video(letter, slot);
    drafts.push_back(Draft{clip, start, method, reason, std::move(track), std::move(audio),
                           std::move(channels)});
  };

  std::vector<PlacedEntry> sorted = placed;
  sortByStartThenId(sorted);
  std::vector<double> slotEnds;
  for (const PlacedEntry& entry : sorted) {
    // A clip that starts exactly where another ends shares its slot.
    auto free = std::find_if(slotEnds.begin(), slotEnds.end(),
                             [&](double slotEnd) { return slotEnd <= entry.start; });
    // Growing the vector may invalidate its iterators, so the one returned by insert is used from
    // here on. The 0.0 is overwritten at once.
    if (free == slotEnds.end()) free = slotEnds.insert(slotEnds.end(), 0.0);
    *free = entry.start + entry.clip.duration;
    const int slot = static_cast<int>(free - slotEnds.begin()) + 1;
    draft(entry.clip, slot, entry.start, entry.method, std::nullopt);
  }

  std::vector<EndEntry> ends = end;
  std::stable_sort(ends.begin(), ends.end(), [](const EndEntry& left, const EndEntry& right) {
    if (left.clip.recordedAt != right.clip.recordedAt) {
      return left.clip.recordedAt < right.clip.recordedAt;
    }
    return idLess(left.clip.id, right.clip.id);
  });
  // No search for a free slot is needed here, since plan() sets the end section behind every
  // placed clip.
  double cursor = endStart;
  for (const EndEntry& entry : ends) {
    draft(entry.clip, 1, cursor, std::nullopt, entry.reason);
    cursor += entry.clip.duration;
  }
  return drafts;
}

// Works on whole takes, not single files: a take gets all its lanes at once and holds them
// together, so files recorded together stay side by side.
std::vector<Draft> layoutExternal(const SyncGroup& group, const std::vector<PlacedEntry>& placed,
                                  const std::vector<EndEntry>& end, double endStart, Layout& into) {
  std::vector<Draft> drafts;
  RecorderLanes lanes(group, drafts);

  std::vector<Take::File> placedFiles;
  for (const PlacedEntry& entry : placed) {
    placedFiles.push_back(Take::File{entry.clip, entry.start, entry.method, std::nullopt});
  }
  std::vector<Take> placedTakes = takes(placedFiles);
  std::stable_sort(placedTakes.begin(), placedTakes.end(), [](const Take& left, const Take& right) {
    if (left.start() != right.start()) return left.start() < right.start();
    return idLess(firstId(left), firstId(right));
  });
  std::vector<double> laneEnds;
  for (const Take& take : placedTakes) {
    const auto needed = static_cast<size_t>(take.lanesNeeded());
    const double start = take.start();
    std::vector<int> collected;
    // The lanes need not be adjacent. With lanes ending at 30, 10 and 30, a take that starts at 12
    // and needs two gets lane 2 and a new lane 4.
    for (size_t lane = 1; lane <= laneEnds.size() && collected.size() < needed; ++lane) {
      if (laneEnds[lane - 1] <= start) collected.push_back(static_cast<int>(lane));
    }
    while (collected.size() < needed) {
      laneEnds.push_back(0.0);
      collected.push_back(static_cast<int>(laneEnds.size()));
    }
    // Every lane of the take stays taken until its longest file ends.
    double takeEnd = take.files.front().start + take.files.front().clip.duration;
    for (const Take::File& file : take.files) {
      takeEnd = std::max(takeEnd, file.start + file.clip.duration);
    }
    for (int lane : collected) laneEnds[static_cast<size_t>(lane) - 1] = takeEnd;
    lanes.add(take, collected, std::nullopt);
  }

  std::vector<Take::File> endFiles;
  for (const EndEntry& entry : end) {
    // The 0.0 is never used as a position: add() is given a start for end takes, which replaces
    // it.
    endFiles.push_back(Take::File{entry.clip, 0.0, std::nullopt, entry.reason});
  }
  std::vector<Take> endTakes = takes(endFiles);
  std::stable_sort(endTakes.begin(), endTakes.end(), [](const Take& left, const Take& right) {
    if (left.recordedAt() != right.recordedAt()) return left.recordedAt() < right.recordedAt();
    return idLess(firstId(left), firstId(right));
  });
  std::vector<double> cursors;
  for (const Take& take : endTakes) {
    const auto needed = static_cast<size_t>(take.lanesNeeded());
    while (cursors.size() < needed) cursors.push_back(endStart);
    // A take must begin together on all its lanes, so it waits for the last of them. From 130 s, a
    // one-lane take of 20 s leaves the lanes at 150 and 130; a two-lane take then starts at 150 on
    // both.
    const double start = *std::max_element(cursors.begin(), cursors.begin() + needed);
    double longest = 0;
    for (const Take::File& file : take.files) longest = std::max(longest, file.clip.duration);
    std::fill(cursors.begin(), cursors.begin() + needed, start + longest);
    std::vector<int> laneNumbers;
    for (size_t lane = 1; lane <= needed; ++lane) laneNumbers.push_back(static_cast<int>(lane));
    lanes.add(take, laneNumbers, start);
  }

  into.externalLanes[group] = lanes.highestLane();
  return drafts;
}

SyncTimeline plan(std::string day, FrameRate rate, const std::vector<SyncClip>& clips,
                  const std::map<std::string, Timing>& timings,
                  const std::map<std::string, EndReason>& reasons) {
  std::vector<SyncClip> sorted = clips;
  std::stable_sort(sorted.begin(), sorted.end(), [](const SyncClip& left, const SyncClip& right) {
    return idLess(left.id, right.id);
  });

  std::map<std::string, double> starts;
  for (const SyncClip& clip : sorted) {
    if (reasons.count(clip.id) > 0) continue;
    if (auto timing = timings.find(clip.id); timing != timings.end()) {
      starts[clip.id] = timing->second.seconds;
    }
  }
  // The day is cut across midnight between what the placed clips cover, never inside one.
  std::map<std::string, double> durations;
  for (const SyncClip& clip : sorted) {
    if (starts.count(clip.id) > 0) durations[clip.id] = clip.duration;
  }
  starts = unwrapped(starts, durations);
  // Has to follow the unwrapping, or a clip from after midnight would become the zero point.
  // Starts of 82800 and 88200 become 0 and 5400.
  if (!starts.empty()) {
    double earliest = starts.begin()->second;
    for (const auto& [id, start] : starts) earliest = std::min(earliest, start);
    for (auto& [id, start] : starts) start -= earliest;
  }

  bool anyPlaced = false;
  bool anyUnplaced = false;
  double endStart = 0.0;
  std::set<SyncGroup> groups;
  for (const SyncClip& clip : sorted) {
    groups.insert(clip.group);
    if (auto start = starts.find(clip.id); start != starts.end()) {
      const double end = start->second + clip.duration;
      endStart = anyPlaced ? std::max(endStart, end) : end;
      anyPlaced = true;
    } else {
      anyUnplaced = true;
    }
  }
  endStart = anyPlaced ? endStart + kEndSectionGap : 0.0;

  Layout layout;
  std::vector<Draft> drafts;
  for (const SyncGroup& group : groups) {
    std::vector<PlacedEntry> placed;
    std::vector<EndEntry> end;
    for (const SyncClip& clip : sorted) {
      if (clip.group != group) continue;
      if (auto start = starts.find(clip.id); start != starts.end()) {
        // The lookup can't fail, as each id in starts was taken from timings.
        placed.push_back(PlacedEntry{clip, start->second, timings.at(clip.id).method});
      } else {
        auto reason = reasons.find(clip.id);
        end.push_back(EndEntry{
            clip, reason != reasons.end() ? reason->second : EndReason::noTimecodeOrAudio});
      }
    }
    std::vector<Draft> groupDrafts =
        group.isCamera() ? layoutCamera(group.letter(), placed, end, endStart, layout)
                         : layoutExternal(group, placed, end, endStart, layout);
    std::move(groupDrafts.begin(), groupDrafts.end(), std::back_inserter(drafts));
  }

  // One recorder clip is enough, even one that ends up in the end section, because the groups come
  // from all clips.
  const bool muteCameraAudio = std::any_of(
      groups.begin(), groups.end(), [](const SyncGroup& group) { return !group.isCamera(); });
  // Must come after the loop above: the layout is complete only when each group has noted its
  // slots and lanes.
  Tracks tracks = layout.tracks(muteCameraAudio);
  auto trackOf = [&tracks](const TrackKey& key) -> const TrackRef& {
    auto found = tracks.byKey.find(key);
    if (found == tracks.byKey.end()) {
      // Every key is noted before the tracks are built; a missing one is a planner bug.
      logger().error("A timeline draft names a track that was never laid out");
      std::abort();
    }
    return found->second;
  };

  SyncTimeline timeline;
  timeline.day = std::move(day);
  timeline.rate = rate;
  for (Draft& draft : drafts) {
    SyncPlacement placement;
    placement.clip = std::move(draft.clip);
    placement.track = trackOf(draft.track);
    placement.start = draft.start;
    placement.method = draft.method;
    placement.endReason = draft.reason;
    for (const TrackKey& key : draft.audio) placement.audioTracks.push_back(trackOf(key));
    placement.audioSourceChannels = std::move(draft.channels);
    timeline.placements.push_back(std::move(placement));
  }
  // The drafts arrive group by group; this merges them into one order in time.
  sortByStartThenId(timeline.placements);

  const auto unverified = std::count_if(sorted.begin(), sorted.end(),
                                        [](const SyncClip& clip) { return !clip.verified; });
  if (unverified == 1) {
    timeline.warnings.push_back("1 clip isn't verified yet");
  } else if (unverified > 1) {
    timeline.warnings.push_back(std::to_string(unverified) + " clips aren't verified yet");
  }

  for (const SyncGroup& group : groups)
    timeline.colors.emplace(group, LabelColors::forGroup(group));
  // The latest end, end section included; 0 without placements.
  if (!timeline.placements.empty()) {
    double latest = timeline.placements.front().end();
    for (const SyncPlacement& placement : timeline.placements) {
      latest = std::max(latest, placement.end());
    }
    timeline.duration = latest;
  }
  timeline.videoTracks = std::move(tracks.videoTracks);
  timeline.audioTracks = std::move(tracks.audioTracks);
  // Stays unset when every clip was placed, so its presence tells that there is an end section.
  if (anyUnplaced) timeline.endSectionStart = endStart;
  return timeline;
}

}  // namespace ardentwick::SyncPlanner
