#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ardentwick::ByteReading {

// Both readers answer nothing, never fail, when the asked bytes are not all inside `bytes`;
// offsets count from the span's first byte.

// The four bytes at `offset` decoded as UTF-8, invalid sequences replaced by U+FFFD, so a code
// holding a byte that is not ASCII never equals an ASCII code.
std::optional<std::string> fourCC(std::span<const std::byte> bytes, std::int64_t offset);

// The unsigned number in the `width` bytes at `offset`, most significant byte first when
// `bigEndian`. Width 0 answers 0; a width above 8 keeps the last eight bytes folded in.
std::optional<std::uint64_t> uint(std::span<const std::byte> bytes, std::int64_t offset,
                                  std::int64_t width, bool bigEndian);

}  // namespace ardentwick::ByteReading
