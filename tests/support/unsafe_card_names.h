#pragma once

#include <string>
#include <vector>

namespace ardentwick::testing {

// A card's place as a project record names it: day, camera and card folder.
struct RecordedPlace {
  std::string day;
  std::string camera;
  std::string card;
};

// Recorded places that would lead out of the project or name no single folder: each must give
// no folder at all.
inline std::vector<RecordedPlace> unsafeRecordedPlaces(const std::string& day) {
  return {
      {"..", "A-Cam", "Card01"},
      {day, "../../..", "Card01"},
      {day, "A-Cam", "/etc"},
      {day, "A-Cam/B", "Card01"},
      {day, ".", "Card01"},
      {"", "A-Cam", "Card01"},
      {day, "A-Cam", std::string("Card\0x", 6)},
  };
}

}  // namespace ardentwick::testing
