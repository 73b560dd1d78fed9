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

// A progress message: where the conversion is and the pictures it has converted. readProgress
// takes only a well-formed one.
std::string progressMessage(const ProxyConversion::Progress& progress);
bool readProgress(std::string_view message, ProxyConversion::Progress& progress);

// What looking at a clip may spend: it reads the clip's header and index and decodes a few
// pictures: 1.5 s and a quarter second a MiB of the file, up to 5 s (and a little more for the
// index of a 12-hour take), and some hundreds of MiB.
Helper::Limits inspectLimits(std::uint64_t fileBytes);

// What converting a clip may spend. Its CPU follows the work it delivers, not the file's size: a
// base for opening the clip, setting up and finishing the movie and for the pictures decoded
// before the first comes out, then CPU for each picture converted, in proportion to the clip's
// picture and the proxy's (decoding, scaling, encoding), with the sound of that picture's length. A
// clip that keeps producing pictures is never cut, however well it compresses; a file that burns
// CPU without producing any ends at the base. The caller allows it as the helper's messages report
// pictures, and the helper raises its own limit by the same rule from the same shape. Memory grows
// with the picture.
struct ConvertBudget {
  Helper::Limits start;        // before the first picture: the base CPU, and the memory
  double secondsAPicture = 0;  // CPU for each picture converted
  // Pictures counted at most: twice the clip's stated length and a minute more, so that a helper
  // whose messages lie cannot run on unbounded.
  double mostPictures = 0;

  double cpuSeconds(std::int64_t pictures) const;
};
ConvertBudget convertBudget(const ProxyConversion::Shape& shape, std::uint64_t fileBytes,
                            ProxyScale scale, ProxyCodec codec);

// The job run by the helper.
std::string run(std::string_view request, std::span<const int> fds);

}  // namespace ardentwick::ProxyJob
