#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/platform/date.h"
#include "engine/timecode/timecode.h"

namespace ardentwick {

// The group folder a clip was found in: a camera (by its letter text, case kept) or one of
// the two sound-recorder families. Made only through the three factories, so a recorder never
// carries a letter and the defaulted equality is the group's identity.
class SyncGroup {
 public:
  enum class Kind { camera, f8n, dji };

  // A camera with an empty letter text; only so that clips can be default-constructed.
  SyncGroup() = default;

  static SyncGroup camera(std::string letter) { return SyncGroup(Kind::camera, std::move(letter)); }
  static SyncGroup f8n() { return SyncGroup(Kind::f8n, {}); }
  static SyncGroup dji() { return SyncGroup(Kind::dji, {}); }

  Kind kind() const noexcept { return m_kind; }
  bool isCamera() const noexcept { return m_kind == Kind::camera; }
  // The camera letter text; empty for the recorders.
  const std::string& letter() const noexcept { return m_letter; }

  friend bool operator==(const SyncGroup&, const SyncGroup&) = default;

  // The group order: cameras by the bytes of their letter text (A < AB < B < a), then f8n,
  // then dji. UTF-8 byte order is code point order.
  friend std::strong_ordering operator<=>(const SyncGroup& left, const SyncGroup& right) {
    if (left.m_kind != right.m_kind) return left.m_kind <=> right.m_kind;
    return left.m_letter.compare(right.m_letter) <=> 0;
  }

 private:
  SyncGroup(Kind kind, std::string letter) : m_kind(kind), m_letter(std::move(letter)) {}

  Kind m_kind = Kind::camera;
  std::string m_letter;
};

// One media file of a shooting day, identified by `id` (its "/"-separated path relative to
// the project root). The inventory fills the identity, the session the probed fields.
struct SyncClip {
  std::string id;
  std::filesystem::path url;
  SyncGroup group;
  MediaKind kind = MediaKind::video;
  double duration = 0;  // seconds; 0 until probed
  std::optional<ClipTimecode> timecode;
  bool timecodeUnreadable = false;
  int audioChannelCount = 0;
  std::optional<int> ltcChannel;  // from 0
  bool verified = false;
  Date recordedAt = dates::distantPast();
  std::optional<std::string> takeKey;  // recorder files only

  // 0 … audioChannelCount − 1 without the LTC channel; an LTC index out of range removes
  // nothing.
  std::vector<int> programChannels() const;

  friend bool operator==(const SyncClip&, const SyncClip&) = default;
};

// How a clip's start was found. Stored by its raw text.
enum class SyncMethod { timecode, waveform };

namespace SyncMethods {
inline constexpr std::array<SyncMethod, 2> kAllCases = {SyncMethod::timecode, SyncMethod::waveform};
const char* toRaw(SyncMethod method);
// Exactly one of the raw texts, case-sensitive; anything else is nothing.
std::optional<SyncMethod> fromRaw(std::string_view raw);
}  // namespace SyncMethods

// A clip's start on the shooting day's clock (seconds since midnight), as the session found it.
struct Timing {
  double seconds = 0;
  SyncMethod method = SyncMethod::timecode;

  friend bool operator==(const Timing&, const Timing&) = default;
};

// Why a clip could not be placed and goes to the end section. Stored by its raw text.
enum class EndReason { noTimecodeOrAudio, timecodeMismatch, uncertainMatch, unreadableFormat };

namespace EndReasons {
inline constexpr std::array<EndReason, 4> kAllCases = {
    EndReason::noTimecodeOrAudio, EndReason::timecodeMismatch, EndReason::uncertainMatch,
    EndReason::unreadableFormat};
const char* toRaw(EndReason reason);
std::optional<EndReason> fromRaw(std::string_view raw);
// The text the user sees for the reason.
const char* marker(EndReason reason);
}  // namespace EndReasons

// One track of a finished timeline; video and audio tracks are numbered separately from 1.
struct TrackRef {
  MediaKind kind = MediaKind::video;
  int index = 0;
  std::string name;
  bool muted = false;

  friend bool operator==(const TrackRef&, const TrackRef&) = default;
};

// Where one clip sits on the timeline, in seconds from the timeline's start.
struct SyncPlacement {
  SyncClip clip;
  TrackRef track;
  double start = 0;
  std::optional<SyncMethod> method;      // absent in the end section
  std::optional<EndReason> endReason;    // absent for placed clips
  std::vector<TrackRef> audioTracks;     // one per programme channel carried
  std::vector<int> audioSourceChannels;  // entry i goes to audioTracks[i]

  double end() const { return start + clip.duration; }

  friend bool operator==(const SyncPlacement&, const SyncPlacement&) = default;
};

// The editor's sixteen label colours. Stored and written by their raw text.
enum class LabelColor {
  iris,
  caribbean,
  mango,
  forest,
  rose,
  cerulean,
  lavender,
  purple,
  yellow,
  teal,
  magenta,
  tan,
  brown,
  blue,
  green,
  violet
};

namespace LabelColors {
inline constexpr std::array<LabelColor, 16> kAllCases = {
    LabelColor::iris,   LabelColor::caribbean, LabelColor::mango,    LabelColor::forest,
    LabelColor::rose,   LabelColor::cerulean,  LabelColor::lavender, LabelColor::purple,
    LabelColor::yellow, LabelColor::teal,      LabelColor::magenta,  LabelColor::tan,
    LabelColor::brown,  LabelColor::blue,      LabelColor::green,    LabelColor::violet};

const char* toRaw(LabelColor color);
// Exactly one of the sixteen texts ("Iris" …), case-sensitive; anything else is nothing.
std::optional<LabelColor> fromRaw(std::string_view raw);

// All colours but yellow and tan (kept for the recorders), in case order: 14 colours.
const std::vector<LabelColor>& cameraColors();

// A group's colour: f8n yellow, dji tan; a camera by the first letter of its text in upper
// case, A to N through cameraColors() and round again from O.
LabelColor forGroup(const SyncGroup& group);
}  // namespace LabelColors

// One day's finished timeline.
struct SyncTimeline {
  std::string day;
  FrameRate rate = FrameRate::fps25;
  std::vector<SyncPlacement> placements;
  std::vector<TrackRef> videoTracks;  // index order
  std::vector<TrackRef> audioTracks;  // index order
  std::map<SyncGroup, LabelColor> colors;
  std::optional<double> endSectionStart;  // only with at least one clip in the end section
  double duration = 0;
  std::vector<std::string> warnings;

  friend bool operator==(const SyncTimeline&, const SyncTimeline&) = default;
};

// One progress report of a running sync.
struct SyncProgress {
  std::string phase;
  int done = 0;
  int total = 0;

  friend bool operator==(const SyncProgress&, const SyncProgress&) = default;
};

// What a finished sync of one day hands back.
struct SyncResult {
  SyncTimeline timeline;
  std::optional<SyncGroup> reference;
  std::vector<std::string> unverified;  // ids, sorted
  std::vector<std::string> skipped;     // ids, as the inventory lists them

  friend bool operator==(const SyncResult&, const SyncResult&) = default;
};

}  // namespace ardentwick

template <>
struct std::hash<ardentwick::SyncGroup> {
  std::size_t operator()(const ardentwick::SyncGroup& group) const noexcept;
};

template <>
struct std::hash<ardentwick::TrackRef> {
  std::size_t operator()(const ardentwick::TrackRef& track) const noexcept;
};
