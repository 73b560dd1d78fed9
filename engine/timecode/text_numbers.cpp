/*
 * Turns metadata text into numbers with std::from_chars, which ignores the locale; both functions
 * deal with a leading plus themselves and give nothing unless the whole text was used up.
 */
#include "engine/timecode/text_numbers.h"

#include <charconv>
#include <system_error>

namespace ardentwick::TextNumbers {

std::optional<std::int64_t> integer(std::string_view text) {
  // from_chars takes a "-" but not a "+"; neither may stand alone or be doubled.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // A plus is cut off but a minus stays, so that from_chars negates and even the lowest 64-bit
  // value can be read.
  std::string_view number = !text.empty() && text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would lose its plus and be read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace ardentwick::TextNumbers
