#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media/source_file.h"
#include "engine/sources/card_type.h"

namespace ardentwick::CameraModel {

// The camera model of a scanned card in the form crews use ("Sony FX3"), or nothing. Asks, in
// order, the first Sony clip XML, the first photo's TIFF Model, then the first .mov or .mp4;
// one file of each at most. Blocking; never fails.
std::optional<std::string> read(const std::filesystem::path& root,
                                const std::vector<SourceFile>& files, CardType type);

// The display form of a raw model text: trimmed, Sony model numbers turned into their names,
// and the family's brand put in front unless the name already begins with it (never for
// CardType::unknown). Nothing when the text is empty after trimming.
std::optional<std::string> display(std::string_view model, CardType type);

}  // namespace ardentwick::CameraModel
