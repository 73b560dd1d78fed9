#pragma once

#include <cstdint>
#include <string>

namespace ardentwick::byteFormat {

// Texts for sizes and times shown to people. Deterministic: the same in every locale.

// 0 → "Zero KB", 1 → "1 byte", 2 to 999 → "N bytes", then decimal KB, MB, GB and TB with
// 0, 1, 2 and 2 decimals, rounded half up, trailing zeros dropped ("1.5 MB", "12.35 GB").
// A value that rounds up to 1000 of a unit is shown in the next one ("1 MB", not "1000 KB").
std::string byteCount(std::int64_t bytes);

// "About N seconds|minutes|hours" in the largest unit of which there is at least one, rounded
// half up, singular for 1. Negative or non-finite times count as 0.
std::string timeLeft(double seconds);

// Elapsed time in whole seconds (negative counts as 0): at most two of hours, minutes and
// seconds, zero units left out ("1h 5m", "2m 3s", "1h 7s", "0s").
std::string elapsed(double seconds);

}  // namespace ardentwick::byteFormat
