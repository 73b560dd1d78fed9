/*
 * Checks the XML that InterchangeWriter produces from a sync timeline, from single helpers up to
 * whole documents. Tests build a timeline with timelineOf or take the golden one, then either look
 * at the layout, meaning tracks with items in frames, or parse the written document and walk its
 * elements. The synced form follows the timeline's own tracks, while the multicam form packs
 * camera clips into lanes and keeps only recorder audio. Most timelines run at 25 frames a second,
 * so a start of 4 seconds appears as frame 100.
 */
#include "engine/sync_output/interchange_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "tests/engine/sync_output/sync_fixtures.h"
#include "tests/engine/sync_output/xml_tree.h"
#include "tests/support/build_paths.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
namespace IW = InterchangeWriter;
using testing::audioTrack;
using testing::child;
using testing::children;
using testing::childText;
using testing::placed;
using testing::syncClip;
using testing::videoTrack;

const std::string kSyncID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
const FrameSize kHD{1920, 1080};
// Holds the expected documents and the DTD they are validated against.
const fs::path kData = testing::testDataRoot() / "sync_output";

// Binary mode keeps the bytes exact for the golden comparison. A missing file reads as an empty
// string, so it shows up as a mismatch instead of an exception.
std::string readData(const std::string& name) {
  std::ifstream file(kData / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Placements refer to tracks by TrackRef, and the two track lists decide which tracks exist. Tests
// use this to place clips on tracks that are deliberately left out of the lists.
SyncTimeline timelineOf(std::vector<SyncPlacement> placements, std::vector<TrackRef> video,
                        std::vector<TrackRef> audio, FrameRate rate = FrameRate::fps25) {
  SyncTimeline timeline;
  timeline.day = "Day01_2024-05-01";
  timeline.rate = rate;
  timeline.placements = std::move(placements);
  timeline.videoTracks = std::move(video);
  timeline.audioTracks = std::move(audio);
  return timeline;
}

// (start, end, channel, enabled) of every item of a track, for compact comparisons.
using ItemView = std::tuple<std::int64_t, std::int64_t, std::int64_t, bool>;
// An item without a channel, such as a video item, shows -1, which can't be mistaken for a real
// channel because those count from 0.
std::vector<ItemView> view(const IW::Track& track) {
  std::vector<ItemView> items;
  for (const IW::Item& item : track.items) {
    items.emplace_back(item.start, item.end, item.channel.value_or(-1), item.enabled);
  }
  return items;
}

// Puts the mute state into the name so that one comparison covers track order, naming and muting.
std::vector<std::string> names(const std::vector<IW::Track>& tracks) {
  std::vector<std::string> result;
  for (const IW::Track& track : tracks)
    result.push_back(track.name + (track.muted ? " (muted)" : ""));
  return result;
}

// --- The golden day -----------------------------------------------------------------------

TEST(InterchangeWriter, GoldenDocumentsAreWrittenByteForByte) {
  const SyncTimeline timeline = testing::goldenResult().timeline;
  const std::string synced = IW::synced(timeline, "Harbour", kHD, kSyncID, testing::fakeVolumes());
  const std::optional<std::string> multicam =
      IW::multicam(timeline, "Harbour", kHD, kSyncID, testing::fakeVolumes());
  // Has to be an ASSERT, since the optional is dereferenced right below.
  ASSERT_TRUE(multicam.has_value());
  EXPECT_EQ(synced, readData("Synced.xml"));
  EXPECT_EQ(*multicam, readData("Multicam.xml"));

  // Both are valid against the element list, as written here.
  testing::TempTree tree;
  for (const auto& [name, bytes] : {std::pair{"Synced.xml", synced}, {"Multicam.xml", *multicam}}) {
    fs::path file = tree.writeFile(name, bytes);
    // Validates against the DTD from the test data, so the documents need not name one themselves.
    // The output is kept in the message because the exit code alone doesn't say which element is
    // wrong.
    testing::CommandResult check = testing::runCommand(
        {"xmllint", "--noout", "--dtdvalid", (kData / "xmeml.dtd").string(), file.string()});
    EXPECT_EQ(check.exitCode, 0) << name << ": " << check.output;
  }
}

// Read back with a parser, every item of a layout stands in its track at its placement's
// frames, with its channel and the file of its clip.
TEST(InterchangeWriter, ReadBackFindsEveryItemAtItsPlacementsFrames) {
  const SyncTimeline timeline = testing::goldenResult().timeline;
  for (bool multicam : {false, true}) {
    SCOPED_TRACE(multicam ? "multicam" : "synced");
    const IW::Layout layout = multicam ? IW::multicamLayout(timeline) : IW::syncedLayout(timeline);
    const XmlElement root = testing::parseXml(
        IW::document(layout, timeline, "S", kHD, kSyncID, testing::fakeVolumes()));
    const XmlElement* media = child(*child(root, "sequence"), "media");
    ASSERT_NE(media, nullptr);
    for (const auto& [kind, tracks] :
         {std::pair{"video", &layout.video}, {"audio", &layout.audio}}) {
      std::vector<const XmlElement*> written = children(*child(*media, kind), "track");
      ASSERT_EQ(written.size(), tracks->size());
      for (size_t t = 0; t < tracks->size(); ++t) {
        const IW::Track& track = (*tracks)[t];
        EXPECT_EQ(childText(*written[t], "name"), track.name);
        EXPECT_EQ(childText(*written[t], "enabled"), track.muted ? "FALSE" : "TRUE");
        std::vector<const XmlElement*> items = children(*written[t], "clipitem");
        ASSERT_EQ(items.size(), track.items.size());
        for (size_t i = 0; i < items.size(); ++i) {
          const IW::Item& item = track.items[i];
          // An item stores the index of its placement in the timeline, not a copy of it. Items are
          // sorted within their track, so their position there says nothing about that index.
          const SyncPlacement& placement = timeline.placements[static_cast<size_t>(item.placement)];
          const std::int64_t first = IW::frame(placement.start, timeline.rate);
          EXPECT_EQ(childText(*items[i], "start"), std::to_string(first));
          // An item covers at least one frame. A clip that starts at frame 100 and also rounds to
          // 100 at its end is written as 100 to 101.
          EXPECT_EQ(childText(*items[i], "end"),
                    std::to_string(std::max(first + 1, IW::frame(placement.end(), timeline.rate))));
          EXPECT_EQ(child(*items[i], "file")->attributes.at("id"),
                    IW::fileIdentifier(placement.clip));
          const XmlElement* source = child(*items[i], "sourcetrack");
          // The source track is written only for items with a channel. Channels count from 0 in
          // the layout and from 1 in the document, hence the + 1 below.
          EXPECT_EQ(source != nullptr, item.channel.has_value());
          if (source != nullptr) {
            EXPECT_EQ(childText(*source, "trackindex"), std::to_string(*item.channel + 1));
          }
        }
      }
    }
  }
}

// --- Frames and file identities --------------------------------------------------------------

TEST(InterchangeWriter, FramesRoundHalfAwayFromZero) {
  struct Case {
    double seconds;
    FrameRate rate;
    std::int64_t frame;
  };
  // 0.02 s at 25 is exactly half a frame and goes outwards to 1, its negative to -1, while 0.019 s
  // gives 0.475 and falls to 0. An hour at 30000/1001 is 107892.1 frames. NaN becomes 0 and a
  // value too large for the integer stops at its maximum, because converting either directly would
  // be undefined.
  const Case cases[] = {
      {0.02, FrameRate::fps25, 1},
      {-0.02, FrameRate::fps25, -1},
      {0.019, FrameRate::fps25, 0},
      {10, FrameRate::fps23_976, 240},
      {3600, FrameRate::fps29_97, 107892},
      {1, FrameRate::fps59_94, 60},
      {std::nan(""), FrameRate::fps25, 0},
      {1e300, FrameRate::fps60, std::numeric_limits<std::int64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IW::frame(c.seconds, c.rate), c.frame)
        << c.seconds << " at " << FrameRates::label(c.rate);
  }
}

TEST(InterchangeWriter, ClipDurationsAllowForDoubleArithmetic) {
  struct Case {
    double seconds;
    FrameRate rate;
    const char* duration;
  };
  // 2.2 × 25 is 55.00000000000001 and 300.3 × 24000/1001 a hair above 7200 in doubles.
  const Case cases[] = {{2.2, FrameRate::fps25, "55"},
                        {300.3, FrameRate::fps23_976, "7200"},
                        {2.21, FrameRate::fps25, "56"},
                        {0, FrameRate::fps25, "1"}};
  // Durations round up, so 2.21 s, which is 55.25 frames, needs 56. A plain ceiling would also
  // turn the tiny excess in 2.2 × 25 into a 56th frame, so such an excess must be ignored. A
  // length of zero still gives one frame.
  for (const Case& c : cases) {
    const SyncTimeline timeline = timelineOf(
        {placed(syncClip("A/a.mov", SyncGroup::camera("A"), MediaKind::video, c.seconds, 0),
                videoTrack(1, "A-Cam"), 0, SyncMethod::timecode)},
        {videoTrack(1, "A-Cam")}, {}, c.rate);
    const XmlElement root = testing::parseXml(IW::synced(timeline, "P", kHD, kSyncID));
    const XmlElement* item = child(
        *child(*child(*child(*child(root, "sequence"), "media"), "video"), "track"), "clipitem");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(childText(*item, "duration"), c.duration) << c.seconds;
    // The clip item and the file inside it state the same length, so the two must be rounded
    // alike.
    EXPECT_EQ(childText(*child(*item, "file"), "duration"), c.duration) << c.seconds;
  }
}

TEST(InterchangeWriter, FileIdentifiersSanitiseTheNameAndHashTheId) {
  EXPECT_EQ(IW::fnv1a(""), 0xcbf29ce484222325ULL);
  // These are the well-known 64-bit FNV-1a results. Identifiers are built from this hash, so a
  // change to it would change the ids in each document.
  EXPECT_EQ(IW::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(IW::fnv1a("foobar"), 0x85944171f73967e8ULL);
  struct Case {
    std::string url;
    std::string expectedName;
  };
  // ASCII letters and digits, the dot, the hyphen and the underscore stay; other characters become
  // one "_" per Unicode scalar, not per byte. The four bytes of the emoji therefore give a single
  // "_", as does a byte that is not valid UTF-8.
  const Case cases[] = {
      {"/d/A001 C002.mov", "A001_C002.mov"},
      {"/d/Caf\xC3\xA9.mov", "Caf_.mov"},    // one scalar, one "_"
      {"/d/Cafe\xCC\x81.mov", "Cafe_.mov"},  // decomposed: the accent is a scalar of its own
      {"/d/\xF0\x9F\x8E\xAC-take~1.MXF", "_-take_1.MXF"},
      {"/d/bad\xE9.wav", "bad_.wav"},  // an invalid byte
  };
  for (const Case& c : cases) {
    SyncClip clip;
    clip.url = c.url;
    // The readable part comes from the url and the hash from the id. They are set to unrelated
    // values here so that mixing them up would be noticed.
    clip.id = "01_Footage/x";
    EXPECT_EQ(IW::fileIdentifier(clip),
              "file-" + c.expectedName + "-" + fmt::format("{:x}", IW::fnv1a(clip.id)));
  }
  // A hash with leading zero digits is written shorter.
  SyncClip clip;
  clip.url = "/d/a.mov";
  // Searches for an id whose hash has a zero top hex digit. About one in sixteen does, so the open
  // loop ends after a few tries.
  for (int n = 0;; ++n) {
    clip.id = "clip" + std::to_string(n);
    if (IW::fnv1a(clip.id) >> 60 == 0) break;
  }
  const std::string id = IW::fileIdentifier(clip);
  // What follows the prefix is the bare hash. Sixteen digits would mean it had been padded with
  // zeros, which the identifier must not do.
  EXPECT_LT(id.size() - std::string("file-a.mov-").size(), 16u) << id;
}

TEST(InterchangeWriter, SequenceNamesTakeTheDayLabel) {
  // The day name is shortened to its label first, so the date is dropped; a name without such a
  // label goes in whole.
  EXPECT_EQ(IW::sequenceName("Harbour", "Day03_2025-06-01", "Synced"), "Harbour Day03 Synced");
  EXPECT_EQ(IW::sequenceName("Harbour", "Day03_2025-06-01", "Multicam"), "Harbour Day03 Multicam");
  EXPECT_EQ(IW::sequenceName("Harbour", "Pickups", "Synced"), "Harbour Pickups Synced");
}

// --- Layouts ------------------------------------------------------------------------------

TEST(InterchangeWriter, SyncedVideoTracksKeepEveryTrackAndOnlyKnownRefs) {
  const TrackRef a = videoTrack(1, "A-Cam");
  const TrackRef b = videoTrack(2, "B-Cam");
  const TrackRef stray = videoTrack(3, "C-Cam");
  const TrackRef audio1 = audioTrack(1, "A-Cam Audio");
  const SyncGroup cameraA = SyncGroup::camera("A");
  // The first clip lasts 0.01 s and also sends channel 1 to an audio track that isn't in the list.
  // The third sits on a video track that isn't listed either. Both references must disappear
  // without adding a track, while listed tracks stay even when empty.
  SyncTimeline timeline = timelineOf(
      {placed(syncClip("A/2.mov", cameraA, MediaKind::video, 0.01, 1), a, 4, SyncMethod::timecode,
              {audio1, audioTrack(9, "nowhere")}, {0, 1}),
       placed(syncClip("A/1.mov", cameraA, MediaKind::video, 1, 0), a, 4, SyncMethod::timecode),
       placed(syncClip("C/1.mov", SyncGroup::camera("C"), MediaKind::video, 1, 0), stray, 0,
              SyncMethod::timecode)},
      {a, b}, {audio1, audioTrack(2, "empty", true)});
  IW::Layout layout = IW::syncedLayout(timeline);
  ASSERT_EQ(names(layout.video), (std::vector<std::string>{"A-Cam", "B-Cam"}));
  // Equal starts order by id; a clip shorter than a frame still takes one.
  EXPECT_EQ(view(layout.video[0]),
            (std::vector<ItemView>{{100, 125, -1, true}, {100, 101, -1, true}}));
  // A/1.mov is second in the timeline but first on the track, because both start at frame 100 and
  // its id sorts lower.
  EXPECT_EQ(layout.video[0].items[0].placement, 1);
  EXPECT_TRUE(layout.video[1].items.empty());
  ASSERT_EQ(names(layout.audio), (std::vector<std::string>{"A-Cam Audio", "empty (muted)"}));
  EXPECT_EQ(view(layout.audio[0]), (std::vector<ItemView>{{100, 101, 0, true}}));
  EXPECT_TRUE(layout.audio[1].items.empty());
}

TEST(InterchangeWriter, ClipsWithoutProgrammeChannelsFindATrackOrOpenOne) {
  const SyncGroup f8n = SyncGroup::f8n();
  const SyncGroup dji = SyncGroup::dji();
  const TrackRef f1 = audioTrack(1, "F8n 1");
  const TrackRef f2 = audioTrack(2, "F8n 2");
  const TrackRef d1 = audioTrack(3, "DJI 1", true);
  const TrackRef b = audioTrack(4, "B-Cam Audio", true);
  auto recorder = [](const std::string& id, SyncGroup group, double duration) {
    return syncClip(id, std::move(group), MediaKind::audio, duration, 1);
  };
  // Placed below without audio tracks or channels. The layout still shows such a clip, as a
  // disabled item on channel 0.
  auto silent = [](const std::string& id, SyncGroup group) {
    return syncClip(id, std::move(group), MediaKind::audio, 4, 1, 0);
  };
  // A silent clip tries its own track, then the other tracks of its group, and only then opens a
  // new one. Four seconds are 100 frames, so everything placed at 0 occupies 0 to 100 and competes
  // for the same space.
  SyncTimeline timeline = timelineOf(
      {
          placed(recorder("F/take1_Tr1.wav", f8n, 4), f1, 0, SyncMethod::timecode, {f1}, {0}),
          placed(recorder("F/take1_Tr2.wav", f8n, 4), f2, 0, SyncMethod::timecode, {f2}, {0}),
          // Its own track is taken, and so is the group's other: F8n 3, then F8n 4.
          placed(silent("F/take1_LTC.wav", f8n), f1, 0, SyncMethod::timecode),
          placed(silent("F/take1_LTC2.wav", f8n), f1, 0, SyncMethod::timecode),
          // Free on its own track later in the day.
          placed(silent("F/take2_LTC.wav", f8n), f1, 10, SyncMethod::timecode),
          // Its own track is taken but the group's second is free.
          placed(recorder("F/take3_Tr1.wav", f8n, 4), f1, 20, SyncMethod::timecode, {f1}, {0}),
          placed(silent("F/take3_LTC.wav", f8n), f1, 20, SyncMethod::timecode),
          placed(recorder("D/a.wav", dji, 4), d1, 0, SyncMethod::timecode, {d1}, {0}),
          placed(silent("D/b.wav", dji), d1, 0, SyncMethod::timecode),
          placed(syncClip("B/clip.wav", SyncGroup::camera("B"), MediaKind::audio, 4, 1, 0), b, 0,
                 SyncMethod::timecode),
          placed(syncClip("B/other.wav", SyncGroup::camera("B"), MediaKind::audio, 4, 1, 0), b, 0,
                 SyncMethod::timecode),
      },
      {}, {f1, f2, d1, b});

  std::vector<IW::Track> synced = IW::syncedLayout(timeline).audio;
  // Opened tracks come after all the listed ones and carry on their group's numbering; a name
  // without a number continues with 2. They also take over the mute state, as DJI 2 and B-Cam
  // Audio 2 show.
  ASSERT_EQ(names(synced),
            (std::vector<std::string>{"F8n 1", "F8n 2", "DJI 1 (muted)", "B-Cam Audio (muted)",
                                      "F8n 3", "F8n 4", "DJI 2 (muted)", "B-Cam Audio 2 (muted)"}));
  // The disabled item at 250 is take2_LTC, which finds its own track free at 10 seconds. At 500
  // the track belongs to take3_Tr1, so take3_LTC appears on F8n 2 instead.
  EXPECT_EQ(view(synced[0]),
            (std::vector<ItemView>{{0, 100, 0, true}, {250, 350, 0, false}, {500, 600, 0, true}}));
  EXPECT_EQ(view(synced[1]), (std::vector<ItemView>{{0, 100, 0, true}, {500, 600, 0, false}}));
  // The first LTC clip opened F8n 3, which then counts as taken for the second, so that one had to
  // open F8n 4.
  EXPECT_EQ(view(synced[4]), (std::vector<ItemView>{{0, 100, 0, false}}));
  EXPECT_EQ(view(synced[5]), (std::vector<ItemView>{{0, 100, 0, false}}));
  // The B camera's silent clip was alone on its track: it stays there.
  EXPECT_EQ(view(synced[3]), (std::vector<ItemView>{{0, 100, 0, false}}));
  EXPECT_EQ(view(synced[7]), (std::vector<ItemView>{{0, 100, 0, false}}));

  // The multicam layout keeps only the recorders, every track audible.
  IW::Layout multicam = IW::multicamLayout(timeline);
  EXPECT_TRUE(multicam.video.empty());
  EXPECT_EQ(names(multicam.audio),
            (std::vector<std::string>{"F8n 1", "F8n 2", "DJI 1", "F8n 3", "F8n 4", "DJI 2"}));
  // Without camera video there is no multicam document, even though the layout has audio tracks.
  EXPECT_FALSE(IW::multicam(timeline, "P", kHD, kSyncID).has_value());
}

TEST(InterchangeWriter, MulticamPacksEachCameraIntoLanes) {
  const SyncGroup a = SyncGroup::camera("A");
  const SyncGroup b = SyncGroup::camera("B");
  const TrackRef b1 = videoTrack(1, "B-Cam");
  const TrackRef a1 = videoTrack(2, "A-Cam");
  const TrackRef a2 = videoTrack(3, "A-Cam 2");
  const TrackRef unused = videoTrack(4, "C-Cam");
  const TrackRef camAudio = audioTrack(1, "A-Cam Audio", true);
  auto video = [](const std::string& id, SyncGroup group, double duration) {
    return syncClip(id, std::move(group), MediaKind::video, duration, 1);
  };
  // At 25 frames a second A/1 covers 0 to 250, A/2 50 to 300 and A/3 100 to 350, so all three
  // overlap and need a lane each. A/3 gets the third although the timeline put it on the first
  // camera track.
  SyncTimeline timeline = timelineOf(
      {
          placed(video("A/1.mov", a, 10), a1, 0, SyncMethod::timecode, {camAudio}, {0}),
          placed(video("A/2.mov", a, 10), a2, 2, SyncMethod::timecode),
          placed(video("A/3.mov", a, 10), a1, 4, SyncMethod::timecode),
          // Begins on the frame where A/1 ends: it joins the first lane.
          placed(video("A/4.mov", a, 2), a1, 10, SyncMethod::timecode),
          placed(video("B/1.mov", b, 5), b1, 0, SyncMethod::waveform),
          // In the end section, yet in its camera's lanes.
          placed(video("B/2.mov", b, 5), b1, 30, std::nullopt, {}, {},
                 EndReason::noTimecodeOrAudio),
      },
      {b1, a1, a2, unused}, {camAudio});
  IW::Layout layout = IW::multicamLayout(timeline);
  // Cameras follow the order of the video tracks, so B comes first even though A's clips are
  // placed earlier in the list. The unused C-Cam gets no lane, and "A-Cam 3" is a name the
  // timeline itself doesn't have.
  ASSERT_EQ(names(layout.video),
            (std::vector<std::string>{"B-Cam", "A-Cam", "A-Cam 2", "A-Cam 3"}));
  EXPECT_EQ(view(layout.video[0]),
            (std::vector<ItemView>{{0, 125, -1, true}, {750, 875, -1, true}}));
  // End frames are exclusive: A/1 ends at 250 and A/4 starts there, so the two share a lane.
  EXPECT_EQ(view(layout.video[1]),
            (std::vector<ItemView>{{0, 250, -1, true}, {250, 300, -1, true}}));
  EXPECT_EQ(view(layout.video[2]), (std::vector<ItemView>{{50, 300, -1, true}}));
  EXPECT_EQ(view(layout.video[3]), (std::vector<ItemView>{{100, 350, -1, true}}));
  // Camera audio is never part of it.
  EXPECT_TRUE(layout.audio.empty());
}

// --- Documents ------------------------------------------------------------------------------

TEST(InterchangeWriter, AnEmptyLayoutIsStillAWholeDocument) {
  const SyncTimeline timeline =
      timelineOf({}, {videoTrack(1, "A-Cam")}, {audioTrack(1, "F8n 1", true)});
  const std::string bytes = IW::synced(timeline, "P", kHD, kSyncID);
  // Taken by value because child points into the parsed tree, which here is a temporary that ends
  // with this statement.
  const XmlElement sequence = *child(testing::parseXml(bytes), "sequence");
  EXPECT_EQ(childText(sequence, "duration"), "0");
  EXPECT_EQ(childText(*child(sequence, "comments"), "mastercomment1"), "QOVASYNC:" + kSyncID);
  const XmlElement* media = child(sequence, "media");
  for (const char* kind : {"video", "audio"}) {
    std::vector<const XmlElement*> tracks = children(*child(*media, kind), "track");
    ASSERT_EQ(tracks.size(), 1u) << kind;
    // Compares the whole list of element names, so it catches a wrong order or an extra element as
    // well as a missing one.
    std::vector<std::string> parts;
    for (const XmlElement& part : tracks[0]->children) parts.push_back(part.name);
    EXPECT_EQ(parts, (std::vector<std::string>{"name", "enabled", "locked"}));
  }
  EXPECT_EQ(childText(*children(*child(*media, "audio"), "track")[0], "enabled"), "FALSE");
  EXPECT_TRUE(children(sequence, "marker").empty());
}

TEST(InterchangeWriter, TimecodeFormOfEveryRate) {
  struct Case {
    FrameRate rate;
    const char* timebase;
    const char* ntsc;
    const char* string;
    const char* format;
  };
  // The 1000/1001 rates are written as the next whole timebase with ntsc set to TRUE. Drop-frame
  // form, with a semicolon before the frames, applies to 29.97 and 59.94 but not to 23.976. The
  // timeline can be empty because the timecode comes from the rate alone.
  const Case cases[] = {
      {FrameRate::fps23_976, "24", "TRUE", "00:00:00:00", "NDF"},
      {FrameRate::fps24, "24", "FALSE", "00:00:00:00", "NDF"},
      {FrameRate::fps25, "25", "FALSE", "00:00:00:00", "NDF"},
      {FrameRate::fps29_97, "30", "TRUE", "00:00:00;00", "DF"},
      {FrameRate::fps30, "30", "FALSE", "00:00:00:00", "NDF"},
      {FrameRate::fps50, "50", "FALSE", "00:00:00:00", "NDF"},
      {FrameRate::fps59_94, "60", "TRUE", "00:00:00;00", "DF"},
      {FrameRate::fps60, "60", "FALSE", "00:00:00:00", "NDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FrameRates::label(c.rate));
    const XmlElement sequence =
        *child(testing::parseXml(IW::synced(timelineOf({}, {}, {}, c.rate), "P", kHD, kSyncID)),
               "sequence");
    const XmlElement* timecode = child(sequence, "timecode");
    EXPECT_EQ(childText(*child(*timecode, "rate"), "timebase"), c.timebase);
    EXPECT_EQ(childText(*child(*timecode, "rate"), "ntsc"), c.ntsc);
    EXPECT_EQ(childText(*timecode, "string"), c.string);
    EXPECT_EQ(childText(*timecode, "displayformat"), c.format);
  }
}

// Links count empty tracks, clip numbers start at 1 whatever the track, markers come one per
// placement with an end reason that has an item, by frame then placement.
TEST(InterchangeWriter, LinksMarkersLabelsAndFileReferences) {
  const SyncGroup a = SyncGroup::camera("A");
  const TrackRef empty = videoTrack(1, "Empty");
  const TrackRef v2 = videoTrack(2, "A-Cam");
  const TrackRef a1 = audioTrack(1, "A-Cam Audio");
  const TrackRef r1 = audioTrack(2, "F8n 1");
  // The first two clips start at 10 seconds and last 2, so both markers must run from frame 250 to
  // 300. The first also has camera audio, which gives it two linked items.
  SyncTimeline timeline = timelineOf(
      {
          placed(syncClip("A/late.mov", a, MediaKind::video, 2, 1), v2, 10, std::nullopt, {a1}, {0},
                 EndReason::timecodeMismatch),
          placed(syncClip("F/late.wav", SyncGroup::f8n(), MediaKind::audio, 2, 0), r1, 10,
                 std::nullopt, {}, {}, EndReason::uncertainMatch),
          // An end reason without any item in the layout: no marker.
          placed(syncClip("A/lost.mov", a, MediaKind::video, 2, 0), videoTrack(7, "gone"), 5,
                 std::nullopt, {}, {}, EndReason::unreadableFormat),
      },
      {empty, v2}, {a1, r1});
  // Only the recorder group gets a colour, so the label can be checked both present and absent.
  timeline.colors = {{SyncGroup::f8n(), LabelColor::yellow}};
  const XmlElement sequence =
      *child(testing::parseXml(IW::synced(timeline, "P", kHD, kSyncID)), "sequence");
  const XmlElement* media = child(sequence, "media");
  const XmlElement* videoItem = child(*children(*child(*media, "video"), "track")[1], "clipitem");
  ASSERT_NE(videoItem, nullptr);
  // The item is on the second track, yet it is number 1, because the empty track before it uses up
  // no clip number.
  EXPECT_EQ(videoItem->attributes.at("id"), "clipitem-1");
  std::vector<const XmlElement*> links = children(*videoItem, "link");
  ASSERT_EQ(links.size(), 2u);
  // Here the empty track does count: the link needs the position of the track in the document,
  // which is 2. The first link is the video item itself, the second its audio.
  EXPECT_EQ(childText(*links[0], "trackindex"), "2");
  EXPECT_EQ(childText(*links[1], "linkclipref"), "clipitem-2");
  EXPECT_EQ(child(*videoItem, "labels"), nullptr);  // camera A has no colour here

  std::vector<const XmlElement*> audioTracks = children(*child(*media, "audio"), "track");
  const XmlElement* cameraAudio = child(*audioTracks[0], "clipitem");
  EXPECT_TRUE(child(*cameraAudio, "file")->children.empty());  // a reference to clipitem-1's
  const XmlElement* recorder = child(*audioTracks[1], "clipitem");
  // A placement with a single item has nothing to be linked to, so no link is written at all.
  EXPECT_TRUE(children(*recorder, "link").empty());
  EXPECT_EQ(childText(*child(*recorder, "labels"), "label2"), "Yellow");
  const XmlElement* recorderFile = child(*recorder, "file");
  EXPECT_EQ(childText(*child(*child(*recorderFile, "media"), "audio"), "channelcount"), "1");
  // The file of a recorder clip describes audio only; a video section would claim a picture it
  // doesn't have.
  EXPECT_EQ(child(*child(*recorderFile, "media"), "video"), nullptr);

  std::vector<const XmlElement*> markers = children(sequence, "marker");
  // There are three end reasons but two markers, since the clip on the unlisted track has no item.
  // Both markers start at frame 250, so the order of the placements decides which comes first.
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(childText(*markers[0], "comment"), "Timecode doesn't match any other camera");
  EXPECT_EQ(childText(*markers[1], "comment"), "Waveform match too uncertain");
  for (const XmlElement* marker : markers) {
    EXPECT_EQ(childText(*marker, "name"), "Unsynced");
    EXPECT_EQ(childText(*marker, "in"), "250");
    EXPECT_EQ(childText(*marker, "out"), "300");
  }
}

// The editor opens the sequences on another machine, where a drive is /Volumes/<name>.
TEST(InterchangeWriter, PathUrlsNameDrivesByVolume) {
  const VolumeLookup volumes = testing::fakeVolumes("/mnt/shoot", "Shoot Drive");
  struct Case {
    fs::path location;
    std::string pathurl;
  };
  // The mount point is swapped for /Volumes and the drive's name, and only when it matches whole
  // path components. Bytes outside the unreserved characters are percent-encoded one by one, so é
  // becomes two escapes and the lone invalid byte E9 becomes %E9; the tilde, hyphen, dot and
  // underscore stay as they are.
  const Case cases[] = {
      {"/mnt/shoot/P/A001 C\xC3\xA9.mov",
       "file://localhost/Volumes/Shoot%20Drive/P/A001%20C%C3%A9.mov"},
      {"/mnt/shoot", "file://localhost/Volumes/Shoot%20Drive"},
      // Not the drive: a prefix of the mount point's name is no part of it.
      {"/mnt/shootout/a.mov", "file://localhost/mnt/shootout/a.mov"},
      {"/home/crew/P/~take_1-2.mov", "file://localhost/home/crew/P/~take_1-2.mov"},
      {"/home/crew/bad\xE9#?.wav", "file://localhost/home/crew/bad%E9%23%3F.wav"},
  };
  for (const Case& c : cases) {
    SyncClip clip = syncClip("x", SyncGroup::camera("A"), MediaKind::video, 1, 0);
    clip.url = c.location;
    const XmlElement file = IW::fileElement(clip, "f", 25, FrameRate::fps25, kHD, volumes);
    EXPECT_EQ(childText(file, "pathurl"), c.pathurl) << c.location;
  }
  // No volume known: the path as it is.
  SyncClip clip = syncClip("x", SyncGroup::camera("A"), MediaKind::video, 1, 0);
  clip.url = "/mnt/shoot/a.mov";
  // The lookup finds nothing, so the same mount path as above must come out without /Volumes. An
  // unknown drive is no error.
  const XmlElement file = IW::fileElement(clip, "f", 25, FrameRate::fps25, kHD,
                                          [](const fs::path&) { return std::optional<Volume>(); });
  EXPECT_EQ(childText(file, "pathurl"), "file://localhost/mnt/shoot/a.mov");
}

}  // namespace
}  // namespace ardentwick
