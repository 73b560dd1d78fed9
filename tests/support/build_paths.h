#pragma once

#include <filesystem>

namespace ardentwick::testing {

// Where this build's tests find what lies outside their temporary trees: the fixture files
// (tests/data), the source tree and the build tree (its resources folder holds the built
// template and editor panel). Only build_paths.cpp is compiled with the paths, so every other
// test file compiles the same in any clone of the repository.
const std::filesystem::path& testDataRoot();
const std::filesystem::path& sourceRoot();
const std::filesystem::path& buildRoot();

}  // namespace ardentwick::testing
