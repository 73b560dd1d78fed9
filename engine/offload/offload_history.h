#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/platform/uuid.h"
#include "engine/project/project_state.h"
#include "engine/sources/card_type.h"

namespace ardentwick {

// A card half offloaded earlier, rebuilt from the project record's file records.
struct OffloadedCard {
  Uuid id;  // the same for the same kind, day, camera and card on every drive and every load
  MediaKind kind = MediaKind::video;
  std::string day;             // day folder name as recorded
  std::string camera;          // group folder name as recorded
  std::string card;            // card folder name as recorded
  std::int64_t fileCount = 0;  // distinct relative paths
  std::int64_t bytes = 0;      // every record's size, a path recorded twice counted twice
  bool verified = false;       // every record verified

  // MD5 of the raw kind text, day, camera and card joined by U+001F, its 16 bytes in order.
  static Uuid stableId(MediaKind kind, const std::string& day, const std::string& camera,
                       const std::string& card);

  // "Day01_2024-05-01 › A-Cam › Card03".
  std::string title() const;

  // True when day, camera and card are each a safe single path component. They come off a
  // drive as text: no folder is built from them otherwise.
  bool hasSafeLocation() const;

  // root / captured-media folder of the kind / day / camera / card; nothing when the recorded
  // names are not safe. Existence is not tested.
  std::optional<std::filesystem::path> folder(const std::filesystem::path& root) const;

  friend bool operator==(const OffloadedCard&, const OffloadedCard&) = default;
};

namespace OffloadHistory {

// One card per (kind, day, camera, card) among the records that have a kind, sorted by day,
// camera and card as text (so Day100_… comes before Day99_…). Reads no file.
std::vector<OffloadedCard> cards(const ProjectState& state);

}  // namespace OffloadHistory
}  // namespace ardentwick
