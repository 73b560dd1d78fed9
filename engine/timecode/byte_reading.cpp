/*
 * Reads four-character codes and unsigned integers out of a byte span, after checking that the
 * asked bytes lie inside it.
 */
#include "engine/timecode/byte_reading.h"

#include <string_view>

#include "engine/platform/unicode.h"

namespace ardentwick::ByteReading {

std::optional<std::string> fourCC(std::span<const std::byte> bytes, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (offset < 0 || offset > size - 4) return std::nullopt;
  std::string_view code(reinterpret_cast<const char*>(bytes.data() + offset), 4);
  return unicode::toValidUtf8(code);
}

std::optional<std::uint64_t> uint(std::span<const std::byte> bytes, std::int64_t offset,
                                  std::int64_t width, bool bigEndian) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  // Subtracting from the signed size gives a negative limit for a short span, where offset + width
  // could overflow.
  if (offset < 0 || width < 0 || offset > size - width) return std::nullopt;
  std::uint64_t value = 0;
  for (std::int64_t i = 0; i < width; ++i) {
    // Either order is folded from the most significant byte down: little-endian 80 BB 00 00 is
    // read from its last byte and gives 0xBB80, 48000.
    std::int64_t at = bigEndian ? offset + i : offset + width - 1 - i;
    value = (value << 8) | std::to_integer<std::uint64_t>(bytes[static_cast<size_t>(at)]);
  }
  return value;
}

}  // namespace ardentwick::ByteReading
