#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/copy_worker.h"

namespace ardentwick {

// A copy on a destination's drive, reached from `root` without following a link below it.
struct CopyPlace {
  int index;  // the destination
  std::filesystem::path root;
  std::string path;
};

// What the run does with copies already on the drives. Both throw only CopyFailure or
// Cancelled.
namespace ReadBack {

// The XXH64 of each copy read back from its drive past the page cache, the reads of all of
// them issued together, each into its own slices of the run's buffer; nothing for a copy that
// cannot be opened or read. Results in the order of `places`.
std::vector<std::optional<std::uint64_t>> hashCopies(CopyWorker& worker,
                                                     const std::vector<CopyPlace>& places,
                                                     bool count);

// Moves the copy at `finalPath` on destination `index`'s drive to a free ".mismatch-" name
// without replacing anything; true when moved.
bool setAside(CopyWorker& worker, int index, const std::string& finalPath);

}  // namespace ReadBack
}  // namespace ardentwick
