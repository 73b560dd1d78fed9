// A resume marker as read off a drive: UnfinishedCards::markers over a project root holding
// the bytes as its one marker, then the resume lookup over what it read. A marker that reads
// must name a day, group and card that are each one safe folder name: they become paths.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/offload/unfinished_cards.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"

using namespace ardentwick;

// Deep nesting takes room.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::filesystem::path root = fuzzing::freshFolder() / "Project";
  fuzzing::writeFile(root / UnfinishedCards::kFolder / "video_Day01_2024-05-01_A-Cam_Card01.json",
                     fuzzing::text(data, size));
  const std::vector<UnfinishedCard> found = UnfinishedCards::markers(root);
  if (found.size() > 1) fuzzing::fail("one marker file read as several markers");
  for (const UnfinishedCard& marker : found) {
    const std::string day = Layout::DayFolder{marker.dayIndex, marker.dateString}.name();
    if (!paths::isDayFolderName(day) || !paths::isSafeComponent(marker.group) ||
        !paths::isCardFolderName(marker.card)) {
      fuzzing::fail("a marker names an unsafe folder: " + day + " / " + marker.group + " / " +
                    marker.card);
    }
    // Nothing of its card exists, so nothing resumes.
    if (UnfinishedCards::resume(marker.fingerprint, marker.kind, marker.group, {root}, {}, {})) {
      fuzzing::fail("a marker resumed a card whose folders do not exist");
    }
  }
  return 0;
}
