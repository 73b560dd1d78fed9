#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/platform/helper_process.h"
#include "engine/proxies/proxy_conversion.h"
#include "engine/proxies/proxy_settings.h"

// The proxy conversion's side in the reader helper. The proxy maker opens the clip and creates
// the part file itself, then asks the helper twice: once to look at the clip (nothing is
// written, so a clip that cannot be made into a proxy leaves no folder behind), then to convert
// it into the part file, sending its progress as it goes. Whatever the clip drives FFmpeg to,
// the helper's limits end it and the application's process spends nothing on it.
namespace ardentwick::ProxyJob {

inline constexpr std::string_view kJobName = "proxy";

// The request: what to do, the proxy's settings and the clip's name (for the sentences the user
// is told). The descriptors: the clip, then for a conversion the part file.
enum class Step : char { inspect = 'I', convert = 'C' };
std::string request(Step step, ProxyScale scale, ProxyCodec codec, std::string_view clipName);

// The reply: made, or the ProxyError the conversion ended with; an inspection's reply also
// holds the clip's shape. Throws the ProxyError a reply carries.
ProxyConversion::Shape shapeOrThrow(std::string_view reply);
void madeOrThrow(std::string_view reply);

// A progress message and its fraction (nothing when it is none).
std::string progressMessage(double fraction);
bool readProgress(std::string_view message, double& fraction);

// What looking at a clip may spend: it reads the clip's header and index and decodes a few
// pictures: 1.5 s and a quarter second a MiB of the file, up to 5 s (and a little more for the
// index of a 12-hour take), and some hundreds of MiB.
Helper::Limits inspectLimits(std::uint64_t fileBytes);

// What converting a clip may spend: 3 s, and CPU for each picture in proportion to its size, the
// pictures being the clip's length at its rate but no more than the file's bytes could hold (no
// camera stores a picture in under 4 KiB, nor on average in under a 64th of a byte a pixel), and
// memory growing with the picture.
Helper::Limits convertLimits(const ProxyConversion::Shape& shape, std::uint64_t fileBytes);

// The job run by the helper.
std::string run(std::string_view request, std::span<const int> fds);

}  // namespace ardentwick::ProxyJob
