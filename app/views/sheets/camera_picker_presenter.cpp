/*
 * These are the rules of the letter choice, written as free functions over a State the caller
 * owns. Opening fills it in, "+" and the letter buttons change it, and both ways of answering end
 * in the same conversion to an Answer.
 */
#include "app/views/sheets/camera_picker_presenter.h"

#include <algorithm>

#include "engine/offload/camera_letters.h"

namespace ardentwick::CameraPicker {

namespace {

bool contains(const std::vector<std::string>& letters, const std::string& letter) {
  return std::find(letters.begin(), letters.end(), letter) != letters.end();
}

}  // namespace

State::State() : letters(CameraLetters::shown()) {}

void appear(State& state, const std::string& suggested, MediaKind kind) {
  state.selected = suggested;
  if (!contains(state.letters, suggested)) state.letters.push_back(suggested);
  state.isAudio = kind == MediaKind::audio;
}

void addLetter(State& state) {
  const std::string next = CameraLetters::next(state.letters);
  // With 26 letters shown, next returns "Z", which is already in the row, so this check stops a
  // second "Z".
  if (!contains(state.letters, next)) state.letters.push_back(next);
  state.selected = next;
}

Answer pick(State& state, const std::string& letter) {
  state.selected = letter;
  return confirm(state);
}

Answer confirm(const State& state) {
  // Audio wins over the letter: with "B" selected the answer still carries an empty letter, and
  // the selection stays in the state.
  if (state.isAudio) return Answer{true, {}};
  return Answer{false, state.selected};
}

std::string confirmTitle(const State& state) {
  if (state.isAudio) return kUseAsAudio;
  return "Use " + state.selected + " Cam";
}

std::string letterName(const std::string& letter) { return letter + " Cam"; }

bool showsKindControl(const DetectedSource& source) { return source.cardType == CardType::unknown; }

bool showsLetters(const State& state) { return !state.isAudio; }

std::string sourceLine(const DetectedSource& source) {
  const std::string name = source.title();
  const std::string label = source.label();
  if (name == label) return label;
  return name + " · " + label;
}

}  // namespace ardentwick::CameraPicker
