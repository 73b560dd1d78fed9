#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ardentwick::paths {

// Lexical clean-up: "." and ".." resolved, repeated and trailing "/" dropped ("/" stays "/").
std::filesystem::path standardize(const std::filesystem::path& path);

// Resolves symbolic links on the longest prefix that exists and appends the rest unchanged,
// so that paths which do not exist yet can be compared with real ones.
std::filesystem::path resolveExistingPrefix(const std::filesystem::path& path);

// The user's home folder: $HOME, else the home folder of the password database, else "/".
std::filesystem::path homeFolder();

// A per-user base folder: the environment variable's value when it is an absolute path
// (XDG_CONFIG_HOME, XDG_DATA_HOME), else `belowHome` inside the user's home ($HOME, else the
// home folder of the password database, else "/").
std::filesystem::path userBaseFolder(const char* variable, const std::filesystem::path& belowHome);

// The path's components without the root "/" and without empty pieces.
std::vector<std::string> components(const std::filesystem::path& path);

// A single path component that cannot leave its folder: not empty, not "." or "..",
// no "/" and no NUL byte.
bool isSafeComponent(std::string_view name);

// "Day" followed by two or more ASCII digits, "_" and a "yyyy-MM-dd" date.
bool isDayFolderName(std::string_view name);

// "Card" followed by two or more ASCII digits.
bool isCardFolderName(std::string_view name);

}  // namespace ardentwick::paths
