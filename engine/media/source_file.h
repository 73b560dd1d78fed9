#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/platform/date.h"

namespace ardentwick {

// One regular file of a source: its "/"-separated path below the source root, its size and
// its modification date.
struct SourceFile {
  std::string relativePath;
  std::int64_t size = 0;
  Date modified{};

  friend bool operator==(const SourceFile&, const SourceFile&) = default;
};

}  // namespace ardentwick

template <>
struct std::hash<ardentwick::SourceFile> {
  size_t operator()(const ardentwick::SourceFile& file) const noexcept {
    size_t seed = std::hash<std::string>{}(file.relativePath);
    seed ^=
        std::hash<std::int64_t>{}(file.size) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= std::hash<std::int64_t>{}(file.modified.time_since_epoch().count()) +
            0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};
