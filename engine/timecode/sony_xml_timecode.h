#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/platform/file_calls.h"
#include "engine/timecode/timecode.h"

namespace ardentwick::SonyXMLTimecode {

// What a camera's XML sidecar says of its clip.
struct Parsed {
  Timecode start;  // at `rate`
  FrameRate rate;
  std::optional<std::int64_t> durationFrames;  // the clip's length in video frames, if stated

  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// The sidecar beside a clip: <name>M01.XML, else <name>M01.xml, the first that exists.
std::optional<std::filesystem::path> sidecar(const std::filesystem::path& clip,
                                             FileCalls& calls = systemFileCalls());

// The start LTC, rate and length of a "NonRealTimeMeta" document. Nothing for a file that is no
// regular file or larger than 1 MiB, XML that does not parse (a document type declaration
// included: no entity is ever expanded), or a document without a usable start timecode or rate.
std::optional<Parsed> parse(const std::filesystem::path& sidecarFile,
                            FileCalls& calls = systemFileCalls());

}  // namespace ardentwick::SonyXMLTimecode
