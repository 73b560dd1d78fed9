/*
 * Turns the duplicate reports of a card's halves into the rows, locations and title the question
 * shows. The constructor does all the gathering in one pass over the halves, and title()
 * afterwards depends only on the flag that pass leaves.
 */
#include "engine/offload/duplicate_prompt.h"

#include <algorithm>

#include "engine/media/media_extensions.h"
#include "engine/media/photo_files.h"

namespace ardentwick {
namespace {

// Sidecars and metadata files are left out of the counts.
int mediaCount(const std::vector<SourceFile>& files) {
  return static_cast<int>(std::count_if(files.begin(), files.end(), [](const SourceFile& file) {
    return MediaExtensions::isMediaFile(file.relativePath) ||
           PhotoFiles::isPhoto(file.relativePath);
  }));
}

// "Day01, A-Cam" becomes "Day01 · A-Cam"; text without a comma and space comes back unchanged.
std::string withMiddleDots(const std::string& location) {
  std::string result;
  size_t start = 0;
  while (true) {
    size_t comma = location.find(", ", start);
    result += location.substr(start, comma == std::string::npos ? comma : comma - start);
    if (comma == std::string::npos) return result;
    result += " \u00B7 ";
    start = comma + 2;
  }
}

}  // namespace

DuplicatePrompt::DuplicatePrompt(const std::vector<Half>& halves) {
  for (const Half& half : halves) {
    rows.push_back(Row{half.kind == MediaKind::photo ? "Photos" : "Clips",
                       mediaCount(half.report.already), mediaCount(half.report.newFiles)});
    // Looks at the whole list and not at the count in the row: a half whose only new file is a
    // sidecar shows 0 new, yet still clears the flag.
    if (!half.report.newFiles.empty()) nothingNew = false;
    if (half.report.previousLocation) {
      std::string shown = withMiddleDots(*half.report.previousLocation);
      if (std::find(locations.begin(), locations.end(), shown) == locations.end()) {
        locations.push_back(std::move(shown));
      }
    }
  }
}

std::string DuplicatePrompt::title() const {
  return nothingNew ? "Everything on this card is already backed up"
                    : "This card was already backed up";
}

}  // namespace ardentwick
