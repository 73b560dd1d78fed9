#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/media/source_file.h"

namespace ardentwick::SourceScanner {

// System junk: a name beginning with "._" or one of the folders and files the desktop leaves
// on drives. Case-sensitive, judged on one path component after NFC.
bool isJunk(std::string_view name);

// Every regular file below the root, junk pruned, sorted by canonical path order. The root
// itself is resolved; links below it are never followed. Throws PosixError on the first
// failure (a missing root, an unreadable folder or item); nothing partial is returned.
std::vector<SourceFile> scan(const std::filesystem::path& root);

}  // namespace ardentwick::SourceScanner
