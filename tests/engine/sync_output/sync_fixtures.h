/*
 * Small builders that put clips, tracks and placements together into a complete SyncResult, plus a
 * volume lookup that answers from its arguments and not from the mounted disks. goldenResult() is
 * made with the other builders, and the root it is given shows up in the clips' urls alone: ids,
 * lists and times stay the same, so one day can be laid out under different drives. Results come
 * back by value, so a test can change its copy freely.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sync/sync_types.h"
#include "engine/sync_output/editor_paths.h"

namespace ardentwick::testing {

// Timelines built by hand, as the planner would hand them over.

inline SyncClip syncClip(const std::string& id, SyncGroup group, MediaKind kind, double duration,
                         int channels, std::optional<int> ltcChannel = std::nullopt,
                         const std::filesystem::path& root = "/media/crew/SHOOT A/Harbour") {
  SyncClip clip;
  clip.id = id;
  // A relative id is joined to the root, an absolute one is already the url, and an empty one
  // gives an empty url. The empty check has to come first, because front() on an empty string is
  // undefined.
  clip.url = id.empty() || id.front() == '/' ? std::filesystem::path(id) : root / id;
  clip.group = std::move(group);
  clip.kind = kind;
  clip.duration = duration;
  clip.audioChannelCount = channels;
  clip.ltcChannel = ltcChannel;
  // Clips start out verified; goldenResult() clears the flag by hand on the one clip that isn't.
  clip.verified = true;
  return clip;
}

inline TrackRef videoTrack(int index, const std::string& name) {
  return TrackRef{MediaKind::video, index, name, false};
}

inline TrackRef audioTrack(int index, const std::string& name, bool muted = false) {
  return TrackRef{MediaKind::audio, index, name, muted};
}

// A clip laid at the end has no method but an endReason. The callers keep audioTracks and channels
// equally long, one source channel per track: {a1, a2} with {0, 1}.
inline SyncPlacement placed(SyncClip clip, TrackRef track, double start,
                            std::optional<SyncMethod> method,
                            std::vector<TrackRef> audioTracks = {}, std::vector<int> channels = {},
                            std::optional<EndReason> endReason = std::nullopt) {
  SyncPlacement placement;
  placement.clip = std::move(clip);
  placement.track = std::move(track);
  placement.start = start;
  placement.method = method;
  placement.endReason = endReason;
  placement.audioTracks = std::move(audioTracks);
  placement.audioSourceChannels = std::move(channels);
  return placement;
}

// The card paths repeat the day's name, so the three change together. Their trailing slash lets a
// file name be appended directly to make a clip id.
inline const std::string kGoldenDay = "Day03_2024-05-17";
inline const std::string kCameraCard = "01_Footage/01_Captured/Day03_2024-05-17/A-Cam/Card01/";
inline const std::string kRecorderCard = "02_Audio/01_Captured/Day03_2024-05-17/Audio-F8n/Card01/";

// One small day at 25 fps: camera A with video and two channels (one clip placed by waveform,
// one at the end), a two-file recorder take with a third file that only carries LTC (laid out
// on an overflow track), and a recorder file at the end. The first camera clip's name holds a
// space and a composed "é".
inline SyncResult goldenResult(const std::filesystem::path& root = "/media/crew/SHOOT A/Harbour") {
  const SyncGroup cameraA = SyncGroup::camera("A");
  const SyncGroup f8n = SyncGroup::f8n();
  const TrackRef v1 = videoTrack(1, "A-Cam");
  const TrackRef a1 = audioTrack(1, "A-Cam A1", true);
  const TrackRef a2 = audioTrack(2, "A-Cam A2", true);
  const TrackRef a3 = audioTrack(3, "F8n 1");
  const TrackRef a4 = audioTrack(4, "F8n 2");

  SyncTimeline timeline;
  timeline.day = kGoldenDay;
  timeline.rate = FrameRate::fps25;
  timeline.videoTracks = {v1};
  timeline.audioTracks = {a1, a2, a3, a4};
  // Built ahead of the list because its verified flag has to be cleared before it is copied in.
  SyncClip late =
      syncClip(kCameraCard + "A002.MOV", cameraA, MediaKind::video, 4.0, 2, std::nullopt, root);
  late.verified = false;
  // Tests reach into this list by index and count on its six entries, so add or reorder with care.
  // Tr3 shares track a3 and second 2.0 with Tr1, but has LTC on channel 0 and no audio tracks of
  // its own.
  timeline.placements = {
      placed(syncClip(kCameraCard + "A001 Caf\xC3\xA9.MOV", cameraA, MediaKind::video, 12.0, 2,
                      std::nullopt, root),
             v1, 0.0, SyncMethod::waveform, {a1, a2}, {0, 1}),
      placed(syncClip(kRecorderCard + "240517_001_Tr1.WAV", f8n, MediaKind::audio, 8.0, 1,
                      std::nullopt, root),
             a3, 2.0, SyncMethod::timecode, {a3}, {0}),
      placed(syncClip(kRecorderCard + "240517_001_Tr2.WAV", f8n, MediaKind::audio, 8.0, 1,
                      std::nullopt, root),
             a4, 2.0, SyncMethod::timecode, {a4}, {0}),
      placed(syncClip(kRecorderCard + "240517_001_Tr3.WAV", f8n, MediaKind::audio, 8.0, 1, 0, root),
             a3, 2.0, SyncMethod::timecode),
      placed(late, v1, 22.0, std::nullopt, {a1, a2}, {0, 1}, EndReason::noTimecodeOrAudio),
      placed(syncClip(kRecorderCard + "240517_002.WAV", f8n, MediaKind::audio, 3.0, 1, std::nullopt,
                      root),
             a3, 22.0, std::nullopt, {a3}, {0}, EndReason::uncertainMatch),
  };
  timeline.colors = {{cameraA, LabelColor::iris}, {f8n, LabelColor::yellow}};
  // The longest clip of the end section starts at 22 and runs 4 seconds, which gives the duration
  // of 26.
  timeline.endSectionStart = 22.0;
  timeline.duration = 26.0;
  timeline.warnings = {"1 clip of A-Cam isn't verified yet."};

  SyncResult result;
  result.timeline = timeline;
  result.reference = f8n;
  // Names the same clip whose verified flag was cleared above, and the timeline's warning counts
  // it.
  result.unverified = {kCameraCard + "A002.MOV"};
  result.skipped = {kCameraCard + "A001.XML", kRecorderCard + "NOTES"};
  return result;
}

// A volume table with one drive, "SHOOT A", mounted on /media/crew/SHOOT A, and the system disk
// holding everything else.
inline VolumeLookup fakeVolumes(const std::filesystem::path& mountPoint = "/media/crew/SHOOT A",
                                const std::string& name = "SHOOT A") {
  // Captures copies, so the lookup may outlive the arguments it was made from.
  return [mountPoint, name](const std::filesystem::path& path) -> std::optional<Volume> {
    Volume volume;
    const std::string text = path.string();
    const std::string mount = mountPoint.string();
    // The slash keeps a neighbour such as "/media/crew/SHOOT AB" from counting as part of
    // "/media/crew/SHOOT A".
    if (text == mount || text.rfind(mount + "/", 0) == 0) {
      volume.mountPoint = mountPoint;
      volume.name = name;
      volume.fileSystemType = "exfat";
      return volume;
    }
    volume.mountPoint = "/";
    volume.name = "/";
    volume.isRootFileSystem = true;
    volume.isOnSystemDisk = true;
    return volume;
  };
}

}  // namespace ardentwick::testing
