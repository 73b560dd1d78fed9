#pragma once

#include <string>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/project/duplicate_check.h"

namespace ardentwick {

// The answer to the duplicate question.
enum class DuplicateChoice {
  newOnly,    // copy only what is not backed up yet
  wholeCard,  // copy every file again
  cancel,     // copy nothing
};

// The duplicate question for one card: a row of media-file counts per half, where the card was
// filed before, and whether anything at all is new.
struct DuplicatePrompt {
  struct Row {
    std::string label;  // "Photos" or "Clips"
    int already = 0;    // media files already backed up
    int newCount = 0;   // media files not yet backed up

    friend bool operator==(const Row&, const Row&) = default;
  };

  // One half of the card and its report.
  struct Half {
    MediaKind kind = MediaKind::video;
    DuplicateReport report;
  };

  std::vector<Row> rows;               // one per half, in half order
  std::vector<std::string> locations;  // "Day01 · A-Cam · Card02", distinct, first seen first
  bool nothingNew = true;              // no half has any new file, media or not

  DuplicatePrompt() = default;
  explicit DuplicatePrompt(const std::vector<Half>& halves);

  std::string title() const;

  friend bool operator==(const DuplicatePrompt&, const DuplicatePrompt&) = default;
};

}  // namespace ardentwick
