#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ardentwick::TextNumbers {

// Numbers written in metadata texts, read the same in every locale; the whole text must be the
// number, with no white space.

// An optional "+" or "-", then ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> integer(std::string_view text);

// An optional sign, digits with a full stop as decimal point and an optional exponent ("inf" and
// "nan" too). Nothing beyond the range of a double.
std::optional<double> decimal(std::string_view text);

}  // namespace ardentwick::TextNumbers
