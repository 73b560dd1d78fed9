#pragma once

#include <compare>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sync/sync_types.h"

namespace ardentwick::SyncPlanner {

// Names a track before the tracks are numbered and named: a camera slot's video track, one
// audio lane of a camera slot, or one audio lane of a sound recorder (f8n or dji). Made only
// through the three factories, so unused values stay zero and equality is the key's identity.
class TrackKey {
 public:
  enum class Kind { video, cameraAudio, external };

  static TrackKey video(std::string letter, int slot) {
    return TrackKey(Kind::video, std::move(letter), SyncGroup(), slot, 0);
  }
  static TrackKey cameraAudio(std::string letter, int slot, int lane) {
    return TrackKey(Kind::cameraAudio, std::move(letter), SyncGroup(), slot, lane);
  }
  static TrackKey external(SyncGroup group, int lane) {
    return TrackKey(Kind::external, {}, std::move(group), 0, lane);
  }

  Kind kind() const noexcept { return m_kind; }
  const std::string& letter() const noexcept { return m_letter; }  // camera keys
  const SyncGroup& group() const noexcept { return m_group; }      // external keys
  int slot() const noexcept { return m_slot; }                     // camera keys, from 1
  int lane() const noexcept { return m_lane; }  // cameraAudio and external keys, from 1

  friend bool operator==(const TrackKey&, const TrackKey&) = default;
  friend std::strong_ordering operator<=>(const TrackKey& left, const TrackKey& right) {
    if (auto order = left.m_kind <=> right.m_kind; order != 0) return order;
    if (auto order = left.m_letter.compare(right.m_letter) <=> 0; order != 0) return order;
    if (auto order = left.m_group <=> right.m_group; order != 0) return order;
    if (auto order = left.m_slot <=> right.m_slot; order != 0) return order;
    return left.m_lane <=> right.m_lane;
  }

 private:
  TrackKey(Kind kind, std::string letter, SyncGroup group, int slot, int lane)
      : m_kind(kind),
        m_letter(std::move(letter)),
        m_group(std::move(group)),
        m_slot(slot),
        m_lane(lane) {}

  Kind m_kind;
  std::string m_letter;
  SyncGroup m_group;
  int m_slot;
  int m_lane;
};

// The finished track lists of a day and the track of every key.
struct Tracks {
  std::vector<TrackRef> videoTracks;
  std::vector<TrackRef> audioTracks;
  std::map<TrackKey, TrackRef> byKey;

  friend bool operator==(const Tracks&, const Tracks&) = default;
};

// What the planner notes while it places a day's clips: the slots of every camera (whether a
// slot carries video, how many audio lanes it needs) and the lanes of every recorder. Turned
// into named, numbered tracks once every clip is placed.
struct Layout {
  struct Slot {
    bool video = false;
    int lanes = 0;

    friend bool operator==(const Slot&, const Slot&) = default;
  };

  std::vector<std::string> cameras;                // letter texts, in the order first noted
  std::map<std::string, std::vector<Slot>> slots;  // slot k is entry k − 1
  std::map<SyncGroup, int> externalLanes;          // f8n and dji only

  // Notes one camera clip on a slot (from 1): whether it is not an audio clip, and the audio
  // lanes it needs.
  void noteCamera(std::string_view letter, int slot, bool video, int lanes);

  // Video tracks per camera and slot; audio tracks of f8n, then dji, then every camera's
  // slots and lanes, camera audio muted on request. Every track is in the map under its key.
  Tracks tracks(bool muteCameraAudio) const;

  friend bool operator==(const Layout&, const Layout&) = default;
};

}  // namespace ardentwick::SyncPlanner
