#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sync/sync_types.h"
#include "engine/sync_output/editor_paths.h"
#include "engine/sync_output/frame_size.h"
#include "engine/sync_output/xml_writer.h"
#include "engine/timecode/timecode.h"

// Turns a synced day's timeline into the editor's sequences: the "Synced" and "Multicam"
// track layouts in whole frames, and each layout as an interchange XML document ("xmeml"
// version 4). Pure functions of their arguments, callable from any thread.
namespace ardentwick::InterchangeWriter {

// One clip occurrence on one track.
struct Item {
  std::int64_t placement = 0;           // index into the timeline's placements
  std::int64_t start = 0;               // first frame
  std::int64_t end = 0;                 // the frame after the last; at least start + 1
  std::optional<std::int64_t> channel;  // the clip's source channel, on audio items only
  bool enabled = true;

  friend bool operator==(const Item&, const Item&) = default;
};

struct Track {
  std::string name;
  bool muted = false;  // written as a disabled track
  std::vector<Item> items;

  friend bool operator==(const Track&, const Track&) = default;
};

// The tracks of one sequence, in the editor's order.
struct Layout {
  std::vector<Track> video;
  std::vector<Track> audio;

  friend bool operator==(const Layout&, const Layout&) = default;
};

// The identity of one written clip item.
struct Slot {
  std::string id;              // "clipitem-<n>"
  std::string mediaType;       // "video" or "audio"
  std::int64_t track = 0;      // from 1, empty tracks counted
  std::int64_t clipIndex = 0;  // from 1, within its track

  friend bool operator==(const Slot&, const Slot&) = default;
};

inline constexpr std::string_view syncIDPrefix = "QOVASYNC:";

// Seconds to the nearest frame at the rate, halves away from zero. A time that is not finite
// gives frame 0; beyond the 64-bit range the count stops at its end.
std::int64_t frame(double seconds, FrameRate rate);

// Every clip on the tracks the planner chose, the recorders' and the cameras' sound on the
// audio tracks with their planned mute flags.
Layout syncedLayout(const SyncTimeline& timeline);

// Each camera's clips packed into as few video lanes as it needs, with only the external
// recorders' sound beneath, all audible. No video track: the day has no multicam sequence.
Layout multicamLayout(const SyncTimeline& timeline);

// The audio tracks of `refs` for the placements at `indices` (timeline order); recorder files
// without programme channels are laid out disabled on a free track of their group, or on an
// overflow track appended after `refs`. With `live` every track is audible.
std::vector<Track> audioLayout(const SyncTimeline& timeline,
                               const std::vector<std::int64_t>& indices,
                               const std::vector<TrackRef>& refs, bool live);

// "<project> <day label> <suffix>", e.g. "Harbour Day03 Synced".
std::string sequenceName(std::string_view projectName, std::string_view day,
                         std::string_view suffix);

// "file-<file name, each scalar outside [A-Za-z0-9._-] as _>-<FNV-1a 64 of the id, hex>":
// the same on every drive and in both documents of a day.
std::string fileIdentifier(const SyncClip& clip);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a(std::string_view bytes);

XmlElement rateElement(FrameRate rate);

// The full file element of a clip; its path as the editor sees it (EditorPaths).
XmlElement fileElement(const SyncClip& clip, std::string_view id, std::int64_t frames,
                       FrameRate rate, FrameSize frameSize, const VolumeLookup& volumes);

// The document of one layout made from `timeline`, as UTF-8 bytes.
std::string document(const Layout& layout, const SyncTimeline& timeline, std::string_view name,
                     FrameSize frameSize, std::string_view syncID,
                     const VolumeLookup& volumes = EditorPaths::systemVolumes());

// The "Synced" document of the timeline.
std::string synced(const SyncTimeline& timeline, std::string_view projectName, FrameSize frameSize,
                   std::string_view syncID,
                   const VolumeLookup& volumes = EditorPaths::systemVolumes());

// The "Multicam" document, or nothing when the day has no multicam sequence.
std::optional<std::string> multicam(const SyncTimeline& timeline, std::string_view projectName,
                                    FrameSize frameSize, std::string_view syncID,
                                    const VolumeLookup& volumes = EditorPaths::systemVolumes());

}  // namespace ardentwick::InterchangeWriter
