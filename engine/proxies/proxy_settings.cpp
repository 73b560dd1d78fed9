/*
 * Maps the proxy scale and codec to their stored texts, their display names and, for the scale,
 * its factor, with a fallback after each switch for a value outside the enumerators.
 */
#include "engine/proxies/proxy_settings.h"

namespace ardentwick {

namespace ProxyScales {

const char* toRaw(ProxyScale scale) {
  switch (scale) {
    case ProxyScale::quarter:
      return "quarter";
    case ProxyScale::half:
      return "half";
    case ProxyScale::full:
      return "full";
  }
  return "quarter";
}

std::optional<ProxyScale> fromRaw(std::string_view raw) {
  for (ProxyScale scale : kAllCases) {
    // Searching through toRaw() keeps reading and writing in step, but a new case must also be
    // added to kAllCases or its stored text won't be read back.
    if (raw == toRaw(scale)) return scale;
  }
  return std::nullopt;
}

double factor(ProxyScale scale) {
  switch (scale) {
    case ProxyScale::quarter:
      return 0.25;
    case ProxyScale::half:
      return 0.5;
    case ProxyScale::full:
      return 1.0;
  }
  return 1.0;
}

const char* displayName(ProxyScale scale) {
  switch (scale) {
    case ProxyScale::quarter:
      // The line counts in these labels fit a 2160-line picture: 2160 * 0.25 = 540 and 2160 * 0.5
      // = 1080.
      return "Quarter (540p)";
    case ProxyScale::half:
      return "Half (1080p)";
    case ProxyScale::full:
      return "Full (Original)";
  }
  return "Full (Original)";
}

}  // namespace ProxyScales

namespace ProxyCodecs {

const char* toRaw(ProxyCodec codec) {
  switch (codec) {
    case ProxyCodec::proRes:
      return "proRes";
    case ProxyCodec::h264:
      return "h264";
  }
  return "proRes";
}

std::optional<ProxyCodec> fromRaw(std::string_view raw) {
  for (ProxyCodec codec : kAllCases) {
    if (raw == toRaw(codec)) return codec;
  }
  return std::nullopt;
}

const char* displayName(ProxyCodec codec) {
  switch (codec) {
    case ProxyCodec::proRes:
      return "ProRes Proxy";
    case ProxyCodec::h264:
      return "H.264";
  }
  return "ProRes Proxy";
}

}  // namespace ProxyCodecs
}  // namespace ardentwick
