#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/file_calls.h"
#include "engine/timecode/timecode.h"

namespace ardentwick::BWFTimecode {

// The start timecode of a Broadcast WAV (RIFF or RF64) file: the bext time reference over the
// sample rate, at the iXML timecode rate (25 without one), with the length of the data chunk.
// Reads chunk headers and the bodies of "fmt ", "ds64", "bext" and "iXML" only, each up to its
// cap; never the audio. `unreadableFormat` for what is no usable WAVE file, `none` for a WAVE
// file without a usable time reference.
TimecodeReadResult read(const std::filesystem::path& file, FileCalls& calls = systemFileCalls());

// The trimmed text of the first <name>…</name> in an XML text, the opening tag exactly as
// written (no attributes); nothing when either tag is missing.
std::optional<std::string> tag(std::string_view name, std::string_view xml);

// "25", "29.97", "30000/1001" or "24000 / 1001" to the nearest rate; nothing otherwise.
std::optional<FrameRate> parseRate(std::string_view text);

}  // namespace ardentwick::BWFTimecode
