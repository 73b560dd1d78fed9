#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ardentwick::PathComponents {

// The one normalisation under which folder paths are compared: absolute, standardized,
// symbolic links resolved on the longest existing prefix (the rest may not exist yet),
// standardized again, split into components, each in NFC and lower case. A leading
// "system/volumes/data" is dropped. The root "/" has no components.
std::vector<std::string> of(const std::filesystem::path& url);

// Whether `inner` is `outer` or lies below it, compared by components: without regard to
// letter case or composition, and through symbolic links.
bool contains(const std::filesystem::path& outer, const std::filesystem::path& inner);

}  // namespace ardentwick::PathComponents
