#pragma once

#include <string>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/sources/detected_source.h"

// The camera picker's state and rules: the letters offered, the proposed one, "+", the
// audio choice for cards of unknown type, and the answer sent to the model.
namespace ardentwick::CameraPicker {

inline constexpr const char* kTitle = "Which camera is this?";
inline constexpr const char* kKindLabel = "Kind";
inline constexpr const char* kVideo = "Video";
inline constexpr const char* kAudio = "Audio";
inline constexpr const char* kAddLetterHelp = "Add another camera";
inline constexpr const char* kUseAsAudio = "Use as Audio";

// Layout, in logical pixels.
inline constexpr int kSpacing = 14;
inline constexpr int kInset = 16;
inline constexpr int kMinimumWidth = 300;
inline constexpr int kLetterSpacing = 6;
inline constexpr int kLetterSize = 20;

// The picker's own state while it is open; a new picker starts from these values.
struct State {
  std::string selected = "A";
  std::vector<std::string> letters;  // CameraLetters::shown() at first
  bool isAudio = false;

  State();
  friend bool operator==(const State&, const State&) = default;
};

// What the confirm button sends: a camera letter, or that the card is a sound recorder's.
struct Answer {
  bool audio = false;
  std::string letter;  // empty for audio

  friend bool operator==(const Answer&, const Answer&) = default;
};

// When the popover opens: the proposal is selected (and appended when not shown yet), and the
// audio choice follows the source's kind.
void appear(State& state, const std::string& suggested, MediaKind kind);
// "+": the first letter not in the row is appended and selected; with all 26, "Z" is selected.
void addLetter(State& state);
// A letter button: selects it and answers at once.
Answer pick(State& state, const std::string& letter);
Answer confirm(const State& state);

// "Use B Cam", or "Use as Audio".
std::string confirmTitle(const State& state);
// "B Cam": the accessible name of a letter button.
std::string letterName(const std::string& letter);
// The Video/Audio control is only offered for cards of unknown type.
bool showsKindControl(const DetectedSource& source);
bool showsLetters(const State& state);
// "ILME-FX3 · Untitled"; the label alone when the name is the label.
std::string sourceLine(const DetectedSource& source);

}  // namespace ardentwick::CameraPicker
