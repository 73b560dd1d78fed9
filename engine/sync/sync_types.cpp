/*
 * Turns the sync enums into their stored texts and back, picks a label colour for each group,
 * lists a clip's programme channels and hashes groups and tracks. Every `fromRaw` walks its
 * namespace's `kAllCases` and compares with `toRaw`, so each stored text is spelled only in the
 * `toRaw` switch and both directions stay in step. Nothing here changes shared state; the one
 * static is the camera palette, built on first use and then only read.
 */
#include "engine/sync/sync_types.h"

namespace ardentwick {

// With 4 channels and LTC on 1 this gives 0, 2, 3. With no audio channels the list is empty.
std::vector<int> SyncClip::programChannels() const {
  std::vector<int> channels;
  for (int channel = 0; channel < audioChannelCount; ++channel) {
    if (ltcChannel && *ltcChannel == channel) continue;
    channels.push_back(channel);
  }
  return channels;
}

namespace SyncMethods {

const char* toRaw(SyncMethod method) {
  switch (method) {
    case SyncMethod::timecode:
      return "timecode";
    case SyncMethod::waveform:
      return "waveform";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; every named case has
  // returned by then.
  return "timecode";
}

// A new method needs an entry in `kAllCases` as well as a case in `toRaw`; without the entry its
// text could be written but not read back.
std::optional<SyncMethod> fromRaw(std::string_view raw) {
  for (SyncMethod method : kAllCases) {
    if (raw == toRaw(method)) return method;
  }
  return std::nullopt;
}

}  // namespace SyncMethods

namespace EndReasons {

const char* toRaw(EndReason reason) {
  switch (reason) {
    case EndReason::noTimecodeOrAudio:
      return "noTimecodeOrAudio";
    case EndReason::timecodeMismatch:
      return "timecodeMismatch";
    case EndReason::uncertainMatch:
      return "uncertainMatch";
    case EndReason::unreadableFormat:
      return "unreadableFormat";
  }
  return "noTimecodeOrAudio";
}

std::optional<EndReason> fromRaw(std::string_view raw) {
  for (EndReason reason : kAllCases) {
    if (raw == toRaw(reason)) return reason;
  }
  return std::nullopt;
}

// No function here reads these texts back, so their wording is independent of the raw texts that
// `fromRaw` matches.
const char* marker(EndReason reason) {
  switch (reason) {
    case EndReason::noTimecodeOrAudio:
      return "No timecode or matching audio";
    case EndReason::timecodeMismatch:
      return "Timecode doesn't match any other camera";
    case EndReason::uncertainMatch:
      return "Waveform match too uncertain";
    case EndReason::unreadableFormat:
      return "Can't read this format's timecode";
  }
  return "No timecode or matching audio";
}

}  // namespace EndReasons

namespace LabelColors {

const char* toRaw(LabelColor color) {
  switch (color) {
    case LabelColor::iris:
      return "Iris";
    case LabelColor::caribbean:
      return "Caribbean";
    case LabelColor::mango:
      return "Mango";
    case LabelColor::forest:
      return "Forest";
    case LabelColor::rose:
      return "Rose";
    case LabelColor::cerulean:
      return "Cerulean";
    case LabelColor::lavender:
      return "Lavender";
    case LabelColor::purple:
      return "Purple";
    case LabelColor::yellow:
      return "Yellow";
    case LabelColor::teal:
      return "Teal";
    case LabelColor::magenta:
      return "Magenta";
    case LabelColor::tan:
      return "Tan";
    case LabelColor::brown:
      return "Brown";
    case LabelColor::blue:
      return "Blue";
    case LabelColor::green:
      return "Green";
    case LabelColor::violet:
      return "Violet";
  }
  return "Iris";
}

std::optional<LabelColor> fromRaw(std::string_view raw) {
  for (LabelColor color : kAllCases) {
    if (raw == toRaw(color)) return color;
  }
  return std::nullopt;
}

// Position matters: `forGroup` indexes this list, so removing or reordering a colour shifts the
// cameras after it. Dropping yellow puts teal at 8, and dropping tan puts brown at 10.
const std::vector<LabelColor>& cameraColors() {
  static const std::vector<LabelColor> colors = [] {
    std::vector<LabelColor> list;
    for (LabelColor color : kAllCases) {
      if (color != LabelColor::yellow && color != LabelColor::tan) list.push_back(color);
    }
    return list;
  }();
  return colors;
}

// "b" becomes 66, position 1, Caribbean; "O" is 79, and 14 % 14 wraps to Iris. An empty letter
// keeps 65 and gets Iris too.
LabelColor forGroup(const SyncGroup& group) {
  switch (group.kind()) {
    case SyncGroup::Kind::f8n:
      return LabelColor::yellow;
    case SyncGroup::Kind::dji:
      return LabelColor::tan;
    case SyncGroup::Kind::camera:
      break;
  }
  // Only the first character counts, so its upper case is its ASCII upper case; anything
  // that is not ASCII counts as "A".
  int code = 65;
  const std::string& letter = group.letter();
  if (!letter.empty()) {
    // Plain char may be signed; without the cast a UTF-8 lead byte could be negative and pass the
    // ASCII test below.
    const auto first = static_cast<unsigned char>(letter.front());
    if (first < 0x80) code = (first >= 'a' && first <= 'z') ? first - 'a' + 'A' : first;
  }
  // Kept as int so that the remainder below is signed. The digit "1" is 49: -16 % 14 is -2, plus
  // 14 is 12, Green.
  const auto count = static_cast<int>(cameraColors().size());
  // C++'s % keeps the dividend's sign; the second step brings a negative remainder into range.
  const int position = ((code - 65) % count + count) % count;
  return cameraColors()[static_cast<size_t>(position)];
}

}  // namespace LabelColors

}  // namespace ardentwick

// Mixes both fields that equality compares, so equal groups hash alike. The recorders have empty
// letters and differ through the kind alone.
std::size_t std::hash<ardentwick::SyncGroup>::operator()(
    const ardentwick::SyncGroup& group) const noexcept {
  std::size_t seed = static_cast<std::size_t>(group.kind());
  seed ^=
      std::hash<std::string>{}(group.letter()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

// Must use only fields that `TrackRef` equality compares; hashing any other would let equal tracks
// land in different buckets.
std::size_t std::hash<ardentwick::TrackRef>::operator()(
    const ardentwick::TrackRef& track) const noexcept {
  auto combine = [](std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  std::size_t seed = static_cast<std::size_t>(track.kind);
  seed = combine(seed, std::hash<int>{}(track.index));
  seed = combine(seed, std::hash<std::string>{}(track.name));
  seed = combine(seed, std::hash<bool>{}(track.muted));
  return seed;
}
