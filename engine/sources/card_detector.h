#pragma once

#include <filesystem>
#include <vector>

#include "engine/media/source_file.h"
#include "engine/sources/card_type.h"

namespace ardentwick::CardDetector {

// The camera or recorder family that wrote a source, from its first 200 files in the order
// given: folder signatures and extensions first, then the bext originators of its WAV files,
// the make of its first .mov and the make of its first HEIC or HEIF. Blocking (it may read a
// few bytes of those files below `root`); never fails: unreadable files only fail the tests
// that need them, and nothing recognised gives CardType::unknown.
CardType detect(const std::vector<SourceFile>& files, const std::filesystem::path& root);

// Scans `root` in full and detects on the result. Throws what SourceScanner::scan throws.
CardType detect(const std::filesystem::path& root);

}  // namespace ardentwick::CardDetector
