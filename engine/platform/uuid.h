#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace ardentwick {

// A 128-bit identity kept as its 16 bytes in order.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The 8-4-4-4-12 form in upper-case hexadecimal digits.
  std::string text() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string result;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) result += '-';
      result += kDigits[bytes[i] >> 4];
      result += kDigits[bytes[i] & 0x0F];
    }
    return result;
  }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace ardentwick
