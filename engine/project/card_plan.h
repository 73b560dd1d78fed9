#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/project/layout.h"

namespace ardentwick {

// Where one card half goes: the same day, group and card folder names on every drive.
struct CardPlan {
  Layout::DayFolder day;
  std::string groupFolderName;                      // "A-Cam", "Audio-F8n"
  std::string cardFolderName;                       // "Card03"
  std::vector<std::filesystem::path> destinations;  // the card folder on each root, in order
  MediaKind kind = MediaKind::video;

  CardPlan() = default;
  CardPlan(Layout::DayFolder day, std::string groupFolderName, std::string cardFolderName,
           std::vector<std::filesystem::path> destinations, MediaKind kind)
      : day(std::move(day)),
        groupFolderName(std::move(groupFolderName)),
        cardFolderName(std::move(cardFolderName)),
        destinations(std::move(destinations)),
        kind(kind) {}

  friend bool operator==(const CardPlan&, const CardPlan&) = default;
};

}  // namespace ardentwick
