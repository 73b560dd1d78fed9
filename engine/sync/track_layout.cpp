/*
 * Collects which slots and audio lanes each camera needs, then turns them into numbered, named
 * tracks. `noteCamera` merges notes into `slots` and keeps the letters in first-noted order;
 * `tracks` reads these and `externalLanes` without changing them. A track's index depends on every
 * track before it, so the notes must be complete before `tracks` is called.
 */
#include "engine/sync/track_layout.h"

#include <algorithm>
#include <array>

namespace ardentwick::SyncPlanner {

namespace {

// "A-Cam" for slot 1, "A-Cam 2" for slot 2 and up.
std::string slotName(const std::string& letter, size_t slot) {
  std::string name = letter + "-Cam";
  if (slot >= 2) name += " " + std::to_string(slot);
  return name;
}

}  // namespace

// Notes only widen a slot: 2 lanes and then 1 stay 2, and video once set stays set. Noting slot 3
// first also creates entries for 1 and 2.
void Layout::noteCamera(std::string_view letter, int slot, bool video, int lanes) {
  const std::string key(letter);
  auto found = slots.find(key);
  if (found == slots.end()) {
    cameras.push_back(key);
    found = slots.emplace(key, std::vector<Slot>{}).first;
  }
  std::vector<Slot>& list = found->second;
  // Comes after the letter is registered, so a slot below 1 still adds the camera, and before the
  // casts, where it would wrap to a huge size.
  if (slot < 1) return;
  if (list.size() < static_cast<size_t>(slot)) list.resize(static_cast<size_t>(slot));
  Slot& noted = list[static_cast<size_t>(slot) - 1];
  noted.video = noted.video || video;
  noted.lanes = std::max(noted.lanes, lanes);
}

Tracks Layout::tracks(bool muteCameraAudio) const {
  Tracks result;
  auto append = [&result](std::vector<TrackRef>& list, MediaKind kind, std::string name, bool muted,
                          TrackKey key) {
    // The index is the list's own next number, so video and audio each count from 1 without gaps.
    TrackRef track{kind, static_cast<int>(list.size()) + 1, std::move(name), muted};
    list.push_back(track);
    result.byKey.emplace(std::move(key), std::move(track));
  };

  for (const std::string& letter : cameras) {
    const std::vector<Slot>& list = slots.at(letter);
    for (size_t slot = 1; slot <= list.size(); ++slot) {
      // A skipped slot uses no index but the names keep slot numbers: with video only in slot 2,
      // "A-Cam 2" is track 1.
      if (!list[slot - 1].video) continue;
      append(result.videoTracks, MediaKind::video, slotName(letter, slot), false,
             TrackKey::video(letter, static_cast<int>(slot)));
    }
  }

  const std::array<std::pair<SyncGroup, const char*>, 2> recorders = {
      std::pair{SyncGroup::f8n(), "F8n"}, std::pair{SyncGroup::dji(), "DJI"}};
  for (const auto& [group, name] : recorders) {
    auto found = externalLanes.find(group);
    if (found == externalLanes.end()) continue;
    for (int lane = 1; lane <= found->second; ++lane) {
      append(result.audioTracks, MediaKind::audio, std::string(name) + " " + std::to_string(lane),
             false, TrackKey::external(group, lane));
    }
  }

  for (const std::string& letter : cameras) {
    const std::vector<Slot>& list = slots.at(letter);
    // Taken over all slots before any is named: lanes 1 and 2 in slots 1 and 2 give "A-Cam Audio
    // 1", "A-Cam 2 Audio 1" and "A-Cam 2 Audio 2".
    int mostLanes = 0;
    for (const Slot& slot : list) mostLanes = std::max(mostLanes, slot.lanes);
    for (size_t slot = 1; slot <= list.size(); ++slot) {
      for (int lane = 1; lane <= list[slot - 1].lanes; ++lane) {
        std::string name = slotName(letter, slot) + " Audio";
        // Lane numbers only once some slot of the camera has more than one lane.
        if (mostLanes >= 2) name += " " + std::to_string(lane);
        append(result.audioTracks, MediaKind::audio, std::move(name), muteCameraAudio,
               TrackKey::cameraAudio(letter, static_cast<int>(slot), lane));
      }
    }
  }
  return result;
}

}  // namespace ardentwick::SyncPlanner
