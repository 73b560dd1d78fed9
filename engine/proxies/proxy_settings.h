#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ardentwick {

// How large proxies are made. Stored by its raw text (the case name).
enum class ProxyScale { quarter, half, full };

// What proxies are encoded as. Stored by its raw text (the case name).
enum class ProxyCodec { proRes, h264 };

namespace ProxyScales {

// The order the settings offer them in.
inline constexpr std::array<ProxyScale, 3> kAllCases = {ProxyScale::quarter, ProxyScale::half,
                                                        ProxyScale::full};

const char* toRaw(ProxyScale scale);
// Exactly one of the raw texts, case-sensitive; anything else is nothing. The settings store
// chooses what an unknown text falls back to.
std::optional<ProxyScale> fromRaw(std::string_view raw);
// What a dimension of the picture is multiplied by: 0.25, 0.5 or 1.
double factor(ProxyScale scale);
const char* displayName(ProxyScale scale);  // "Quarter (540p)"

}  // namespace ProxyScales

namespace ProxyCodecs {

inline constexpr std::array<ProxyCodec, 2> kAllCases = {ProxyCodec::proRes, ProxyCodec::h264};

const char* toRaw(ProxyCodec codec);
// Exactly one of the raw texts, case-sensitive; anything else is nothing.
std::optional<ProxyCodec> fromRaw(std::string_view raw);
const char* displayName(ProxyCodec codec);  // "ProRes Proxy", "H.264"

}  // namespace ProxyCodecs
}  // namespace ardentwick
