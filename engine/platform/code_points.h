#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ardentwick::unicode {

// One code point of a text: the byte offset it starts at and how many bytes it takes. An
// invalid byte stands alone, with value -1.
struct CodePoint {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::int32_t value = -1;
};

// The text's code points in order, every byte belonging to exactly one; for code that works
// on a name's characters and keeps its bytes (unicode.h has what most callers need).
std::vector<CodePoint> decode(std::string_view text);

}  // namespace ardentwick::unicode
