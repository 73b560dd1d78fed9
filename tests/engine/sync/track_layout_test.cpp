/*
 * Checks how noted camera slots and recorder lanes turn into named, numbered tracks, and how keys
 * lead back to them. Camera clips are noted one at a time and recorder lanes set directly; a call
 * to tracks() then builds the video list, the audio list and the key map together. The tables
 * compare names and mute flags only, while a shared helper checks the numbering and the map for
 * every table case. The last test covers the keys themselves, whose comparison must tell apart
 * every pair that stands for different tracks.
 */
#include "engine/sync/track_layout.h"

#include <gtest/gtest.h>

namespace ardentwick {
namespace {

using SyncPlanner::Layout;
using SyncPlanner::TrackKey;

// Leaves out kind and index to keep the tables short; expectConsistent checks those two.
struct Named {
  std::string name;
  bool muted;
  friend bool operator==(const Named&, const Named&) = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it to print failed comparisons
// as readable names.
std::ostream& operator<<(std::ostream& out, const Named& track) {
  return out << '"' << track.name << '"' << (track.muted ? " muted" : "");
}

std::vector<Named> named(const std::vector<TrackRef>& tracks) {
  std::vector<Named> names;
  for (const TrackRef& track : tracks) names.push_back({track.name, track.muted});
  return names;
}

// Every track is numbered by its place in its own list, and the map holds exactly the tracks.
void expectConsistent(const SyncPlanner::Tracks& tracks) {
  size_t index = 0;
  for (const TrackRef& track : tracks.videoTracks) {
    EXPECT_EQ(track.kind, MediaKind::video);
    EXPECT_EQ(track.index, static_cast<int>(++index));
  }
  // Video and audio are numbered separately, each from 1, so the count starts over here.
  index = 0;
  for (const TrackRef& track : tracks.audioTracks) {
    EXPECT_EQ(track.kind, MediaKind::audio);
    EXPECT_EQ(track.index, static_cast<int>(++index));
  }
  EXPECT_EQ(tracks.byKey.size(), tracks.videoTracks.size() + tracks.audioTracks.size());
  for (const auto& [key, track] : tracks.byKey) {
    const auto& list = track.kind == MediaKind::video ? tracks.videoTracks : tracks.audioTracks;
    // The bounds must hold before the list is indexed with index - 1. A failing ASSERT leaves only
    // this helper, and the calling test carries on.
    ASSERT_GE(track.index, 1);
    ASSERT_LE(static_cast<size_t>(track.index), list.size());
    EXPECT_EQ(list[static_cast<size_t>(track.index) - 1], track);
    // Camera audio and recorder keys must both lead to audio tracks, so only the video kind is
    // singled out.
    EXPECT_EQ(key.kind() == TrackKey::Kind::video, track.kind == MediaKind::video);
  }
}

TEST(TrackLayout, NoteCameraGrowsSlotsAndKeepsTheLargestNeeds) {
  Layout layout;
  layout.noteCamera("B", 2, false, 3);
  layout.noteCamera("A", 1, true, 0);
  layout.noteCamera("B", 2, true, 1);
  layout.noteCamera("B", 1, false, 0);
  layout.noteCamera("B", 2, false, 2);
  // Letters stay in the order they were first noted, not sorted, and noting "B" again adds no
  // second entry.
  EXPECT_EQ(layout.cameras, (std::vector<std::string>{"B", "A"}));
  // Noting slot 2 first also creates slot 1, empty. Later notes only add: slot 2 keeps its 3 lanes
  // when 1 and then 2 are noted, and its video flag, once set, survives a later note without
  // video.
  EXPECT_EQ(layout.slots.at("B"), (std::vector<Layout::Slot>{{false, 0}, {true, 3}}));
  EXPECT_EQ(layout.slots.at("A"), (std::vector<Layout::Slot>{{true, 0}}));
}

TEST(TrackLayout, TrackNamesIndexesAndMuteFlags) {
  struct Note {
    const char* letter;
    int slot;
    bool video;
    int lanes;
  };
  struct Case {
    const char* name;
    std::vector<Note> notes;
    // The map sorts by SyncGroup, so F8n comes before DJI whatever order a case lists them in.
    std::map<SyncGroup, int> externalLanes;
    bool mute;
    std::vector<Named> video;
    std::vector<Named> audio;
  };
  // Slot 1 goes unnumbered and later slots carry their number. Camera lanes are numbered when a
  // slot of the same letter has more than one lane: slot 2 of "A" has one lane but is "A-Cam 2
  // Audio 1" because slot 1 has two. The choice is made per letter, so "A-Cam Audio" stays plain
  // beside "B-Cam Audio 1". Recorder lanes are numbered even when there is one, and the mute flag
  // reaches camera audio only.
  const Case cases[] = {
      {"two slots, slot 1 with two lanes",
       {{"A", 1, true, 2}, {"A", 2, true, 1}},
       {},
       false,
       {{"A-Cam", false}, {"A-Cam 2", false}},
       {{"A-Cam Audio 1", false}, {"A-Cam Audio 2", false}, {"A-Cam 2 Audio 1", false}}},
      {"one slot, one lane",
       {{"A", 1, true, 1}},
       {},
       false,
       {{"A-Cam", false}},
       {{"A-Cam Audio", false}}},
      {"a slot of audio clips only has no video track but keeps its number",
       {{"A", 1, true, 0}, {"A", 2, false, 1}},
       {},
       false,
       {{"A-Cam", false}},
       {{"A-Cam 2 Audio", false}}},
      {"a slot without channels has no audio tracks",
       {{"A", 1, true, 0}, {"A", 3, true, 1}},
       {},
       false,
       {{"A-Cam", false}, {"A-Cam 3", false}},
       {{"A-Cam 3 Audio", false}}},
      {"a recorder with one lane still numbers it",
       {},
       {{SyncGroup::f8n(), 1}},
       false,
       {},
       {{"F8n 1", false}}},
      {"recorders first, f8n before dji, then cameras in noted order, camera audio muted",
       {{"A", 1, true, 1}, {"B", 1, true, 2}, {"B", 2, true, 1}},
       {{SyncGroup::dji(), 2}, {SyncGroup::f8n(), 2}},
       true,
       {{"A-Cam", false}, {"B-Cam", false}, {"B-Cam 2", false}},
       {{"F8n 1", false},
        {"F8n 2", false},
        {"DJI 1", false},
        {"DJI 2", false},
        {"A-Cam Audio", true},
        {"B-Cam Audio 1", true},
        {"B-Cam Audio 2", true},
        {"B-Cam 2 Audio 1", true}}},
      {"letters keep their case; slot numbers have no leading zeros",
       {{"ab", 10, true, 1}},
       {},
       false,
       {{"ab-Cam 10", false}},
       {{"ab-Cam 10 Audio", false}}},
      {"nothing noted", {}, {}, true, {}, {}},
  };
  for (const Case& c : cases) {
    // Adds the case name to failures raised inside expectConsistent too, which would otherwise not
    // say which layout was wrong.
    SCOPED_TRACE(c.name);
    Layout layout;
    for (const Note& note : c.notes)
      layout.noteCamera(note.letter, note.slot, note.video, note.lanes);
    layout.externalLanes = c.externalLanes;
    const SyncPlanner::Tracks tracks = layout.tracks(c.mute);
    EXPECT_EQ(named(tracks.videoTracks), c.video);
    EXPECT_EQ(named(tracks.audioTracks), c.audio);
    expectConsistent(tracks);
  }
}

TEST(TrackLayout, KeysFindTheirTracks) {
  Layout layout;
  layout.noteCamera("A", 1, true, 2);
  layout.noteCamera("A", 2, false, 1);
  layout.externalLanes[SyncGroup::dji()] = 2;
  const SyncPlanner::Tracks tracks = layout.tracks(true);
  struct Case {
    TrackKey key;
    TrackRef track;
  };
  // Recorder lanes take audio places 1 and 2, so camera audio starts at 3, while the video track
  // has its own number 1.
  const Case cases[] = {
      {TrackKey::video("A", 1), {MediaKind::video, 1, "A-Cam", false}},
      {TrackKey::external(SyncGroup::dji(), 1), {MediaKind::audio, 1, "DJI 1", false}},
      {TrackKey::external(SyncGroup::dji(), 2), {MediaKind::audio, 2, "DJI 2", false}},
      {TrackKey::cameraAudio("A", 1, 1), {MediaKind::audio, 3, "A-Cam Audio 1", true}},
      {TrackKey::cameraAudio("A", 1, 2), {MediaKind::audio, 4, "A-Cam Audio 2", true}},
      {TrackKey::cameraAudio("A", 2, 1), {MediaKind::audio, 5, "A-Cam 2 Audio 1", true}},
  };
  // Together with the lookups below, the count shows that the map holds these six keys and no
  // others.
  EXPECT_EQ(tracks.byKey.size(), std::size(cases));
  for (const Case& c : cases) {
    auto found = tracks.byKey.find(c.key);
    ASSERT_NE(found, tracks.byKey.end()) << c.track.name;
    EXPECT_EQ(found->second, c.track);
  }
  // Slot 2 was noted without video, so its video key is absent rather than leading to an unused
  // track.
  EXPECT_EQ(tracks.byKey.count(TrackKey::video("A", 2)), 0u);
  EXPECT_EQ(tracks.byKey.count(TrackKey::external(SyncGroup::f8n(), 1)), 0u);
}

TEST(TrackKey, EqualityCoversTheCaseAndEveryValue) {
  // Some keys share values on purpose: video("A", 1) and cameraAudio("A", 1, 1) agree on letter
  // and slot and differ in their case.
  const TrackKey keys[] = {
      TrackKey::video("A", 1),
      TrackKey::video("a", 1),
      TrackKey::video("A", 2),
      TrackKey::cameraAudio("A", 1, 1),
      TrackKey::cameraAudio("A", 1, 2),
      TrackKey::cameraAudio("A", 2, 1),
      TrackKey::external(SyncGroup::f8n(), 1),
      TrackKey::external(SyncGroup::dji(), 1),
      TrackKey::external(SyncGroup::f8n(), 2),
  };
  for (size_t i = 0; i < std::size(keys); ++i) {
    for (size_t j = 0; j < std::size(keys); ++j) {
      EXPECT_EQ(keys[i] == keys[j], i == j) << i << " " << j;
      // An ordered map treats keys as the same when neither sorts before the other, so a value
      // missing from <=> would merge two tracks even if == told them apart.
      EXPECT_EQ((keys[i] <=> keys[j]) == 0, i == j) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace ardentwick
