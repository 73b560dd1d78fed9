#pragma once

#include <set>
#include <string>
#include <string_view>

namespace ardentwick::MediaExtensions {

// The clip and sound extensions, lower case, that tell media files from all other files.
const std::set<std::string, std::less<>>& all();

// The text after the last "." of the last path component; nothing when there is no ".".
std::string_view extensionOf(std::string_view path);

// True when the path's extension, lower-cased, is one of the media extensions (all()).
bool isMediaFile(std::string_view path);

}  // namespace ardentwick::MediaExtensions
