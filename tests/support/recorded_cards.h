#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/offload/offload_history.h"

namespace ardentwick::testing {

// A card of an earlier session as the project record gives it.
inline OffloadedCard offloadedCard(MediaKind kind, std::string day, std::string camera,
                                   std::string name, std::int64_t fileCount = 1,
                                   std::int64_t bytes = 1, bool verified = true) {
  OffloadedCard card;
  card.id = OffloadedCard::stableId(kind, day, camera, name);
  card.kind = kind;
  card.day = std::move(day);
  card.camera = std::move(camera);
  card.card = std::move(name);
  card.fileCount = fileCount;
  card.bytes = bytes;
  card.verified = verified;
  return card;
}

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
