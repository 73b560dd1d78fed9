#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ardentwick::JsonReader {

// The records the engine reads are only a few levels deep.
inline constexpr int kDefaultMaxDepth = 16;

// Parses JSON text whose arrays and objects nest at most `maxDepth` levels deep; nothing for
// invalid JSON or deeper nesting. The text is parsed once: a level past the limit stops the
// parse before it is built, because a parsed tree costs dozens of bytes per level and a file
// of nothing but "[" would otherwise cost many times its size before it is refused.
std::optional<nlohmann::json> parse(std::string_view text, int maxDepth = kDefaultMaxDepth);

}  // namespace ardentwick::JsonReader
