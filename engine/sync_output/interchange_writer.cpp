/*
 * Turns a sync timeline into an xmeml version 4 document. A layout is made first, either the
 * synced one that keeps the timeline's tracks or the multicam one that repacks camera clips into
 * lanes, and it holds placement indices with frame spans instead of copies of the clips.
 * DocumentBuilder then numbers the layout's items before writing them, because linked items name
 * each other's ids. The timeline handed to the builder must be the one the layout was made from,
 * or the indices point at other placements.
 */
#include "engine/sync_output/interchange_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "engine/platform/unicode.h"
#include "engine/sync_output/day_folder.h"

namespace ardentwick::InterchangeWriter {

namespace fs = std::filesystem;
using XmlWriter::element;

namespace {

// Doubles as the ceiling for spans: a placement starting here cannot be given a later end.
constexpr std::int64_t kMaxFrame = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view kPathAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";

// A double to a whole number: not finite gives 0, the 64-bit range bounds the rest.
std::int64_t clampedWhole(double value) {
  if (!std::isfinite(value)) return 0;
  // The literal is 2^63, one past the largest 64-bit value, which a double cannot hold exactly.
  // Casting it or anything above would be undefined, hence >= and not >.
  if (value >= 9.2233720368547758e18) return kMaxFrame;
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Half open: the start frame belongs to the span, the end frame is the first one after it.
struct Span {
  std::int64_t start;
  std::int64_t end;
};

// Every item of a placement, on any track, covers this span: at least one frame.
Span spanOf(const SyncPlacement& placement, FrameRate rate) {
  // Both ends are rounded from absolute times, not from a rounded duration, so a clip that begins
  // exactly where another ends gets the same frame. At 25 fps a start of 1.0 s and a duration of
  // 0.01 s give 25 and 25; the end is then raised to 26.
  const std::int64_t first = frame(placement.start, rate);
  const std::int64_t last = frame(placement.start + placement.clip.duration, rate);
  const std::int64_t oneFrame = first == kMaxFrame ? first : first + 1;
  return {first, std::max(last, oneFrame)};
}

// The index must be a valid position in the timeline's placements; it is not checked. The channel
// is zero-based, and none for video items.
Item itemOf(const SyncTimeline& timeline, std::int64_t index, std::optional<std::int64_t> channel,
            bool enabled) {
  Span span = spanOf(timeline.placements[static_cast<size_t>(index)], timeline.rate);
  return Item{index, span.start, span.end, channel, enabled};
}

const std::string& clipID(const SyncTimeline& timeline, const Item& item) {
  return timeline.placements[static_cast<size_t>(item.placement)].clip.id;
}

// By first frame, then by the clip's id in code point order; stable.
void putInItemOrder(const SyncTimeline& timeline, std::vector<Item>& items) {
  std::stable_sort(items.begin(), items.end(), [&](const Item& left, const Item& right) {
    if (left.start != right.start) return left.start < right.start;
    return unicode::less(clipID(timeline, left), clipID(timeline, right));
  });
}

// Gives the first equal entry. Callers treat no result as "this layout lacks the track" and leave
// the item off it.
std::optional<size_t> indexOf(const std::vector<TrackRef>& refs, const TrackRef& ref) {
  auto found = std::find(refs.begin(), refs.end(), ref);
  if (found == refs.end()) return std::nullopt;
  return static_cast<size_t>(found - refs.begin());
}

// Strict comparisons let spans touch: 10 to 20 and 20 to 30 do not overlap, while 10 to 20 and 19
// to 30 do.
bool overlaps(const Track& track, const Item& item) {
  return std::any_of(track.items.begin(), track.items.end(), [&](const Item& other) {
    return other.start < item.end && item.start < other.end;
  });
}

// The track name without one trailing run of a space and digits.
std::string overflowBase(const std::string& name) {
  // "Boom 2" gives "Boom", but "Boom2" and "2024" stay whole, since no space stands before their
  // digits.
  size_t end = name.size();
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
  if (end < name.size() && end > 0 && name[end - 1] == ' ') return name.substr(0, end - 1);
  return name;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }
const char* flag(bool value) { return value ? "TRUE" : "FALSE"; }

std::string pixels(double value) { return decimal(clampedWhole(std::round(value))); }

// Used for the sequence format and for the file descriptions alike, so video files are described
// with the sequence's rate and frame size, not with values of their own.
std::vector<XmlElement> videoCharacteristics(FrameRate rate, FrameSize size) {
  return {rateElement(rate),
          element("width", pixels(size.width)),
          element("height", pixels(size.height)),
          element("anamorphic", "FALSE"),
          element("pixelaspectratio", "square"),
          element("fielddominance", "none")};
}

XmlElement audioCharacteristics() {
  return element("samplecharacteristics", {},
                 {element("depth", "16"), element("samplerate", "48000")});
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: a space gives
// "%20" and "é" gives "%C3%A9". The slash is in the allowed set, which keeps the path's structure.
std::string percentEncoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    if (kPathAllowed.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // Where char is signed, bytes from 0x80 up are negative and would index outside kHex without
      // this cast.
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

// The clip's own length in frames: a hair below a whole frame still counts as that frame,
// so 2.2 s at 25 fps (55.00000000000001 in doubles) is 55.
std::int64_t clipFrames(const SyncClip& clip, FrameRate rate) {
  // A real fraction still rounds up: 2.21 s at 25 fps is 55.25 and gives 56. A zero duration gives
  // 0, which clipItem raises to the item's span.
  return clampedWhole(std::ceil(clip.duration * FrameRates::framesPerSecond(rate) - 0.000001));
}

// Writes one document: numbers the items, then builds the tree.
class DocumentBuilder {
 public:
  // The layout, the timeline and the volume lookup are kept by reference and must outlive the
  // builder. Numbering happens here because the first item written may already link to the last
  // one.
  DocumentBuilder(const Layout& layout, const SyncTimeline& timeline, FrameSize frameSize,
                  const VolumeLookup& volumes)
      : m_layout(layout), m_timeline(timeline), m_frameSize(frameSize), m_volumes(volumes) {
    numberItems();
  }

  XmlElement sequence(std::string_view name, std::string_view syncID) {
    // The sequence ends with its latest item on any track, muted or not; a layout without items
    // gives 0.
    std::int64_t duration = 0;
    for (const auto* tracks : {&m_layout.video, &m_layout.audio}) {
      for (const Track& track : *tracks) {
        for (const Item& item : track.items) duration = std::max(duration, item.end);
      }
    }
    const FrameRate rate = m_timeline.rate;
    // Decides both the separator in the start timecode and the display format, which have to
    // agree.
    const bool dropFrame = FrameRates::supportsDropFrame(rate);

    // Track elements are built in layout order, video before audio, which is the order numberItems
    // used. Building them also records the files already described, so each track must be built
    // once only.
    std::vector<XmlElement> video = {
        element("format", {},
                {element("samplecharacteristics", {}, videoCharacteristics(rate, m_frameSize))})};
    for (size_t t = 0; t < m_layout.video.size(); ++t) {
      video.push_back(track(m_layout.video[t], "video", t));
    }
    std::vector<XmlElement> audio = {element("numOutputChannels", "2"),
                                     element("format", {}, {audioCharacteristics()})};
    for (size_t t = 0; t < m_layout.audio.size(); ++t) {
      audio.push_back(track(m_layout.audio[t], "audio", t));
    }

    std::vector<XmlElement> children = {
        element("name", std::string(name)),
        element("duration", decimal(duration)),
        rateElement(rate),
        element("timecode", {},
                {rateElement(rate), element("string", dropFrame ? "00:00:00;00" : "00:00:00:00"),
                 element("frame", "0"), element("displayformat", dropFrame ? "DF" : "NDF")}),
        element("comments", {},
                {element("mastercomment1", std::string(syncIDPrefix) + std::string(syncID))}),
        element("media", {},
                {element("video", {}, std::move(video)), element("audio", {}, std::move(audio))}),
    };
    for (XmlElement& marker : markers()) children.push_back(std::move(marker));
    return element("sequence", {{"id", "sequence-1"}}, std::move(children));
  }

 private:
  // Video items first, top track first, then audio; numbers run without gaps.
  void numberItems() {
    // One counter runs through both kinds, while track and clip positions start again at 1. Two
    // items on the first video track and one on the first audio track become clipitem-1 to
    // clipitem-3, with clip indices 1, 2 and 1.
    std::int64_t counter = 0;
    for (const auto& [tracks, slots, type] :
         {std::tuple{&m_layout.video, &m_videoSlots, "video"},
          std::tuple{&m_layout.audio, &m_audioSlots, "audio"}}) {
      // The slot tables take the exact shape of the layout, so track() can find an item's slot by
      // position alone. Tracks or items must not be reordered after this.
      slots->resize(tracks->size());
      for (size_t t = 0; t < tracks->size(); ++t) {
        const std::vector<Item>& items = (*tracks)[t].items;
        for (size_t i = 0; i < items.size(); ++i) {
          Slot slot{"clipitem-" + decimal(++counter), type, static_cast<std::int64_t>(t + 1),
                    static_cast<std::int64_t>(i + 1)};
          (*slots)[t].push_back(slot);
          // Collects the slots made from one placement, its picture and its audio channels, for
          // the link elements.
          m_links[items[i].placement].push_back(slot);
        }
      }
    }
  }

  XmlElement track(const Track& track, const char* type, size_t position) {
    std::vector<XmlElement> children = {element("name", track.name)};
    // The type text chooses the table, and the position counts within that kind of track only.
    const std::vector<Slot>& slots =
        std::string_view(type) == "video" ? m_videoSlots[position] : m_audioSlots[position];
    for (size_t i = 0; i < track.items.size(); ++i) {
      children.push_back(clipItem(track.items[i], slots[i]));
    }
    children.push_back(element("enabled", flag(!track.muted)));
    children.push_back(element("locked", "FALSE"));
    return element("track", {}, std::move(children));
  }

  XmlElement clipItem(const Item& item, const Slot& slot) {
    const SyncPlacement& placement = m_timeline.placements[static_cast<size_t>(item.placement)];
    const SyncClip& clip = placement.clip;
    const std::string id = fileIdentifier(clip);
    // The file must be at least as long as the part used from it. A clip of zero length has 0
    // frames of its own but a span of one, so 1 is written.
    const std::int64_t duration =
        std::max(clipFrames(clip, m_timeline.rate), item.end - item.start);

    // Items are not trimmed at the head: "in" stays 0 and "out" is the span's length, so a span
    // from 100 to 150 uses source frames 0 to 50.
    std::vector<XmlElement> children = {
        element("masterclipid", "masterclip-" + id),
        element("name", clip.url.filename().string()),
        element("enabled", flag(item.enabled)),
        element("duration", decimal(duration)),
        rateElement(m_timeline.rate),
        element("start", decimal(item.start)),
        element("end", decimal(item.end)),
        element("in", "0"),
        element("out", decimal(item.end - item.start)),
    };
    // The first item that uses a file carries its full description; later ones refer to it.
    if (m_writtenFiles.insert(id).second) {
      children.push_back(fileElement(clip, id, duration, m_timeline.rate, m_frameSize, m_volumes));
    } else {
      children.push_back(element("file", {{"id", id}}, {}));
    }
    // The stored channel is zero-based and the track index starts at 1, so channel 0 is written as
    // 1.
    if (item.channel) {
      children.push_back(element(
          "sourcetrack", {},
          {element("mediatype", "audio"), element("trackindex", decimal(*item.channel + 1))}));
    }
    // The list includes the item itself, so every member of a linked set writes the same full set.
    // A placement with a single item has nothing to link and gets no link elements.
    const std::vector<Slot>& linked = m_links[item.placement];
    if (linked.size() >= 2) {
      for (const Slot& other : linked) {
        children.push_back(
            element("link", {},
                    {element("linkclipref", other.id), element("mediatype", other.mediaType),
                     element("trackindex", decimal(other.track)),
                     element("clipindex", decimal(other.clipIndex))}));
      }
    }
    // A group without a colour gets no labels element.
    if (auto color = m_timeline.colors.find(clip.group); color != m_timeline.colors.end()) {
      children.push_back(
          element("labels", {}, {element("label2", LabelColors::toRaw(color->second))}));
    }
    return element("clipitem", {{"id", slot.id}}, std::move(children));
  }

  // One marker per placement with an end reason, at the span of its first item, ordered by
  // start frame, then placement.
  std::vector<XmlElement> markers() {
    // Read from the layout, not from the timeline, so a placement the layout leaves out gets no
    // marker.
    std::vector<Item> items;
    for (const auto* tracks : {&m_layout.video, &m_layout.audio}) {
      for (const Track& track : *tracks)
        items.insert(items.end(), track.items.begin(), track.items.end());
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& left, const Item& right) {
      if (left.start != right.start) return left.start < right.start;
      return left.placement < right.placement;
    });
    std::vector<XmlElement> markers;
    std::set<std::int64_t> seen;
    for (const Item& item : items) {
      // The items of one placement share the same span, so the ones after the first would only
      // repeat the marker.
      if (!seen.insert(item.placement).second) continue;
      const SyncPlacement& placement = m_timeline.placements[static_cast<size_t>(item.placement)];
      if (!placement.endReason) continue;
      markers.push_back(
          element("marker", {},
                  {element("name", "Unsynced"),
                   element("comment", EndReasons::marker(*placement.endReason)),
                   element("in", decimal(item.start)), element("out", decimal(item.end))}));
    }
    return markers;
  }

  const Layout& m_layout;
  const SyncTimeline& m_timeline;
  FrameSize m_frameSize;
  const VolumeLookup& m_volumes;
  // Indexed by track, then by item, as in the layout.
  std::vector<std::vector<Slot>> m_videoSlots;
  std::vector<std::vector<Slot>> m_audioSlots;
  // Keyed by the placement's index in the timeline.
  std::map<std::int64_t, std::vector<Slot>> m_links;
  // Holds the file identifiers already described in full. The video tracks are both built and
  // written before the audio tracks, so a full description stands ahead of the references to it.
  std::set<std::string> m_writtenFiles;
};

// Clips of one folder lie on one volume: asks once per folder.
VolumeLookup cachedByFolder(const VolumeLookup& volumes) {
  // Shared because std::function copies what it holds: copies of the lookup go on using the same
  // map.
  auto cache = std::make_shared<std::map<fs::path, std::optional<Volume>>>();
  return [volumes, cache](const fs::path& path) {
    // "No volume" is remembered like any other answer, so such a folder is not looked up again.
    auto [entry, added] = cache->try_emplace(path.parent_path());
    if (added) entry->second = volumes(path);
    return entry->second;
  };
}

}  // namespace

// Rounds to the nearest frame, halves away from zero: 1.5 s at 25 fps is 37.5 and gives 38. A time
// that is not finite gives frame 0.
std::int64_t frame(double seconds, FrameRate rate) {
  return clampedWhole(std::round(seconds * FrameRates::framesPerSecond(rate)));
}

// Keeps the timeline's own tracks, with their mute state and even when empty. The video tracks
// stand in the same order as the timeline's, so a position found in one is valid in the other.
Layout syncedLayout(const SyncTimeline& timeline) {
  Layout layout;
  for (const TrackRef& ref : timeline.videoTracks)
    layout.video.push_back({ref.name, ref.muted, {}});
  std::vector<std::int64_t> indices;
  for (size_t index = 0; index < timeline.placements.size(); ++index) {
    // Recorded before audio clips are skipped below, because audioLayout needs every placement:
    // the sound of camera clips as well as the recorder files.
    indices.push_back(static_cast<std::int64_t>(index));
    const SyncPlacement& placement = timeline.placements[index];
    if (placement.clip.kind == MediaKind::audio) continue;
    if (std::optional<size_t> track = indexOf(timeline.videoTracks, placement.track)) {
      layout.video[*track].items.push_back(
          itemOf(timeline, static_cast<std::int64_t>(index), std::nullopt, true));
    }
  }
  for (Track& track : layout.video) putInItemOrder(timeline, track.items);
  layout.audio = audioLayout(timeline, indices, timeline.audioTracks, false);
  return layout;
}

// Works in two passes: placements with assigned audio tracks go in first, then recorder files
// without any are fitted around them. With live set, the tracks' mute state is dropped.
std::vector<Track> audioLayout(const SyncTimeline& timeline,
                               const std::vector<std::int64_t>& indices,
                               const std::vector<TrackRef>& refs, bool live) {
  std::vector<Track> tracks;
  // These tracks match refs position by position. Extra ones are only appended after them, so the
  // indices found in refs stay valid.
  for (const TrackRef& ref : refs) tracks.push_back({ref.name, ref.muted && !live, {}});

  std::vector<std::int64_t> setAside;
  for (std::int64_t index : indices) {
    const SyncPlacement& placement = timeline.placements[static_cast<size_t>(index)];
    if (placement.audioTracks.empty()) {
      // A camera clip without audio tracks is simply left out here, as it has no sound to show.
      if (placement.clip.kind == MediaKind::audio) setAside.push_back(index);
      continue;
    }
    // Tracks and source channels are paired by position, and the shorter list sets the limit:
    // three tracks with two channels give two items.
    const size_t pairs =
        std::min(placement.audioTracks.size(), placement.audioSourceChannels.size());
    for (size_t j = 0; j < pairs; ++j) {
      if (std::optional<size_t> track = indexOf(refs, placement.audioTracks[j])) {
        tracks[*track].items.push_back(
            itemOf(timeline, index, placement.audioSourceChannels[j], true));
      }
    }
  }

  // Recorder files without programme channels are present but silent: on the first track of
  // their group that is free over their span, or on a track of their own.
  for (std::int64_t index : setAside) {
    const SyncPlacement& placement = timeline.placements[static_cast<size_t>(index)];
    // Channel 0 only fills the source track element; the item itself is disabled.
    const Item item = itemOf(timeline, index, 0, false);
    // Its own track is tried first, then the tracks of its group's placements in the order of the
    // indices. Repeated candidates do no harm, since a track that was occupied is just refused
    // again.
    std::vector<TrackRef> candidates = {placement.track};
    for (std::int64_t other : indices) {
      const SyncPlacement& sibling = timeline.placements[static_cast<size_t>(other)];
      if (sibling.clip.group != placement.clip.group) continue;
      candidates.insert(candidates.end(), sibling.audioTracks.begin(), sibling.audioTracks.end());
      candidates.push_back(sibling.track);
    }
    bool placed = false;
    for (const TrackRef& candidate : candidates) {
      std::optional<size_t> track = indexOf(refs, candidate);
      // Also sees the silent items placed earlier in this loop, so two of them cannot land on top
      // of each other.
      if (!track || overlaps(tracks[*track], item)) continue;
      tracks[*track].items.push_back(item);
      placed = true;
      break;
    }
    if (placed) continue;
    const std::string base = overflowBase(placement.track.name);
    std::string name;
    // Takes the first free number from 2 up: for a track "Boom" with no "Boom 2" yet, the clip
    // goes on "Boom 2". Candidates are looked up in refs alone, so the next clip that does not fit
    // gets "Boom 3" even if it would have had room on "Boom 2".
    for (std::int64_t n = 2;; ++n) {
      name = base + " " + decimal(n);
      if (std::none_of(tracks.begin(), tracks.end(),
                       [&](const Track& track) { return track.name == name; })) {
        break;
      }
    }
    tracks.push_back({name, placement.track.muted && !live, {item}});
  }

  // Silent items were appended after the others, so the tracks are sorted only now.
  for (Track& track : tracks) putInItemOrder(timeline, track.items);
  return tracks;
}

// Spreads each camera group's clips over as few lanes as their overlaps allow, whatever tracks
// they had, and keeps audio only from placements outside the camera groups.
Layout multicamLayout(const SyncTimeline& timeline) {
  // The camera groups in the order of their first video track, with their track names.
  std::vector<std::pair<SyncGroup, std::vector<std::string>>> groups;
  for (const TrackRef& ref : timeline.videoTracks) {
    // The first placement found on the track, in placement order, decides which group the track's
    // name is credited to. A track without picture clips is skipped.
    auto first =
        std::find_if(timeline.placements.begin(), timeline.placements.end(),
                     [&](const SyncPlacement& placement) {
                       return placement.track == ref && placement.clip.kind != MediaKind::audio;
                     });
    if (first == timeline.placements.end()) continue;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& entry) { return entry.first == first->clip.group; });
    if (group == groups.end()) {
      groups.push_back({first->clip.group, {}});
      group = groups.end() - 1;
    }
    // A group is only created together with its first name, so names.front() below has something
    // to read.
    group->second.push_back(ref.name);
  }

  Layout layout;
  for (const auto& [group, names] : groups) {
    std::vector<Item> items;
    for (size_t index = 0; index < timeline.placements.size(); ++index) {
      const SyncPlacement& placement = timeline.placements[index];
      if (placement.clip.group != group || placement.clip.kind == MediaKind::audio) continue;
      items.push_back(itemOf(timeline, static_cast<std::int64_t>(index), std::nullopt, true));
    }
    putInItemOrder(timeline, items);
    // First fit: an item may begin on the frame where a lane's last item ended.
    std::vector<Track> lanes;
    // The items come sorted by start, so comparing with a lane's last item is enough. Spans 0 to
    // 100, 50 to 150 and 100 to 200 go to the first lane, the second, and the first again.
    for (const Item& item : items) {
      auto lane = std::find_if(lanes.begin(), lanes.end(), [&](const Track& track) {
        return track.items.back().end <= item.start;
      });
      if (lane != lanes.end()) {
        lane->items.push_back(item);
        continue;
      }
      // Lanes take the group's track names in turn, then number on from the first name: with "V1"
      // and "V2", a third lane is "V1 3".
      const size_t k = lanes.size();
      std::string name = k < names.size()
                             ? names[k]
                             : names.front() + " " + decimal(static_cast<std::int64_t>(k + 1));
      lanes.push_back({std::move(name), false, {item}});
    }
    for (Track& lane : lanes) layout.video.push_back(std::move(lane));
  }

  std::vector<std::int64_t> external;
  std::vector<TrackRef> used;
  for (size_t index = 0; index < timeline.placements.size(); ++index) {
    const SyncPlacement& placement = timeline.placements[index];
    if (placement.clip.group.isCamera()) continue;
    external.push_back(static_cast<std::int64_t>(index));
    // Both the assigned audio tracks and the placement's own track count as used, because
    // audioLayout tries the latter for silent recorder files.
    used.insert(used.end(), placement.audioTracks.begin(), placement.audioTracks.end());
    used.push_back(placement.track);
  }
  std::vector<TrackRef> refs;
  // Filtering the timeline's list, not taking the used list itself, keeps the track order and
  // drops repeats.
  for (const TrackRef& ref : timeline.audioTracks) {
    if (std::find(used.begin(), used.end(), ref) != used.end()) refs.push_back(ref);
  }
  layout.audio = audioLayout(timeline, external, refs, true);
  return layout;
}

std::string sequenceName(std::string_view projectName, std::string_view day,
                         std::string_view suffix) {
  // Project "Film", day "Day03_2024-05-17" and suffix "Synced" give "Film Day03 Synced".
  return std::string(projectName) + " " + SyncOutput::dayLabel(day) + " " + std::string(suffix);
}

// The 64-bit FNV-1a hash: XOR first, then multiply, with unsigned overflow wrapping as intended.
// The result ends up in the file identifiers, so a change to it changes all of them.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The cleaned name keeps the identifier readable, and the hash of the clip's id tells apart files
// whose names come out the same: "A 1.mov" and "A_1.mov" both give "A_1.mov".
std::string fileIdentifier(const SyncClip& clip) {
  // One "_" per Unicode scalar outside the safe set, as written (not normalised).
  const std::string name = unicode::toValidUtf8(clip.url.filename().string());
  std::string sanitized;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // The bytes that follow a lead byte are skipped, so "é", two bytes long, becomes a single
      // "_".
      if (byte >= 0xC0) sanitized += '_';  // the lead byte of a scalar
      continue;
    }
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    sanitized += safe ? c : '_';
  }
  return "file-" + sanitized + "-" + fmt::format("{:x}", fnv1a(clip.id));
}

XmlElement rateElement(FrameRate rate) {
  return element("rate", {},
                 {element("timebase", decimal(FrameRates::nominal(rate))),
                  element("ntsc", flag(FrameRates::isFractional(rate)))});
}

XmlElement fileElement(const SyncClip& clip, std::string_view id, std::int64_t frames,
                       FrameRate rate, FrameSize frameSize, const VolumeLookup& volumes) {
  std::vector<XmlElement> media;
  if (clip.kind != MediaKind::audio) {
    media.push_back(
        element("video", {},
                {element("samplecharacteristics", {}, videoCharacteristics(rate, frameSize))}));
  }
  // An audio file is described with at least one channel, even when its count is 0. A video file
  // with no channels gets no audio element.
  if (clip.kind == MediaKind::audio || clip.audioChannelCount >= 1) {
    const int channels = clip.kind == MediaKind::audio ? std::max(clip.audioChannelCount, 1)
                                                       : clip.audioChannelCount;
    media.push_back(
        element("audio", {}, {audioCharacteristics(), element("channelcount", decimal(channels))}));
  }
  // The path is translated for the editor first and percent-encoded afterwards, so a space in a
  // volume's name is escaped too.
  return element("file", {{"id", std::string(id)}},
                 {element("name", clip.url.filename().string()),
                  element("pathurl", "file://localhost" + percentEncoded(EditorPaths::editorPath(
                                                              clip.url, volumes))),
                  rateElement(rate), element("duration", decimal(frames)),
                  element("media", {}, std::move(media))});
}

std::string document(const Layout& layout, const SyncTimeline& timeline, std::string_view name,
                     FrameSize frameSize, std::string_view syncID, const VolumeLookup& volumes) {
  // Must stay a named variable that outlives the builder, which keeps a reference to it. The cache
  // starts empty for each document, so volumes are looked up afresh next time.
  const VolumeLookup cached = cachedByFolder(volumes);
  DocumentBuilder builder(layout, timeline, frameSize, cached);
  XmlElement root = element("xmeml", {{"version", "4"}}, {builder.sequence(name, syncID)});
  return XmlWriter::document(root, "xmeml");
}

std::string synced(const SyncTimeline& timeline, std::string_view projectName, FrameSize frameSize,
                   std::string_view syncID, const VolumeLookup& volumes) {
  return document(syncedLayout(timeline), timeline,
                  sequenceName(projectName, timeline.day, "Synced"), frameSize, syncID, volumes);
}

std::optional<std::string> multicam(const SyncTimeline& timeline, std::string_view projectName,
                                    FrameSize frameSize, std::string_view syncID,
                                    const VolumeLookup& volumes) {
  Layout layout = multicamLayout(timeline);
  // Without any camera lane there is no multicam document, even if the layout holds audio.
  if (layout.video.empty()) return std::nullopt;
  return document(layout, timeline, sequenceName(projectName, timeline.day, "Multicam"), frameSize,
                  syncID, volumes);
}

}  // namespace ardentwick::InterchangeWriter
