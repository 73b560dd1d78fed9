#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ardentwick::Resources {

// The folders that may hold the engine's built-in files, in the order they are tried:
// $ARDENTWICK_RESOURCES (when set), <executable dir>/../share/ardentwick, and the source tree's
// resources folder of the build.
std::vector<std::filesystem::path> candidates();

// The first candidate that is a folder. Without one the installation is incomplete and the program
// stops with "unable to find bundle named QOVAOffload_QOVAOffloadKit".
std::filesystem::path locate(const std::vector<std::filesystem::path>& candidates);

// The resource folder, located once on first use and kept for the life of the process. Thread-safe.
const std::filesystem::path& folder();

// The file "<name>.<extension>" in `folder`, or none when the folder holds no such file.
std::optional<std::filesystem::path> url(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view extension);
// The same in the process's resource folder.
std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension);

// The folder named `name` (no extension) in `folder`, links followed, or none when there is no
// such folder.
std::optional<std::filesystem::path> directory(const std::filesystem::path& folder,
                                               std::string_view name);
// The same in the process's resource folder.
std::optional<std::filesystem::path> directory(std::string_view name);

}  // namespace ardentwick::Resources
