/*
 * Picks a camera letter by going through "A" to "Z" in order until one is not in use. A letter
 * remembered for the model goes before that search, and next() does the search alone. Nothing is
 * recorded here, so the same arguments give the same letter again.
 */
#include "engine/offload/camera_letters.h"

#include <algorithm>
#include <array>

namespace ardentwick::CameraLetters {
namespace {

const std::array<std::string, 26>& all() {
  static const std::array<std::string, 26> kAll = [] {
    std::array<std::string, 26> letters;
    for (size_t i = 0; i < letters.size(); ++i) letters[i] = std::string(1, char('A' + i));
    return letters;
  }();
  return kAll;
}

bool isLetter(const std::string& text) {
  return text.size() == 1 && text[0] >= 'A' && text[0] <= 'Z';
}

}  // namespace

const std::vector<std::string>& shown() {
  static const std::vector<std::string> kShown = {"A", "B", "C", "D", "E", "F"};
  return kShown;
}

std::string suggest(std::string_view model, const std::map<std::string, std::string>& assignments,
                    const std::set<std::string>& taken) {
  // The record on a drive may hold any text; it becomes a folder name, so only a letter counts.
  if (auto found = assignments.find(std::string(model));
      found != assignments.end() && isLetter(found->second)) {
    // Returned without a look at taken: a remembered letter comes back even when that set holds
    // it.
    return found->second;
  }
  std::set<std::string> used = taken;
  // With "A" taken and "B" remembered for another model, the search gives "C". Remembered text
  // that is no letter goes in too, but blocks nothing.
  for (const auto& [name, letter] : assignments) used.insert(letter);
  for (const std::string& letter : all()) {
    if (used.count(letter) == 0) return letter;
  }
  return "A";
}

std::string suggest(CardType type, const std::map<std::string, std::string>& assignments,
                    const std::set<std::string>& taken) {
  return suggest(CardTypes::displayName(type), assignments, taken);
}

std::string next(const std::vector<std::string>& inUse) {
  for (const std::string& letter : all()) {
    if (std::find(inUse.begin(), inUse.end(), letter) == inUse.end()) return letter;
  }
  return "Z";
}

}  // namespace ardentwick::CameraLetters
