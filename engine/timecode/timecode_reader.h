#pragma once

#include <filesystem>

#include "engine/platform/file_calls.h"
#include "engine/timecode/timecode.h"

namespace ardentwick::TimecodeReader {

// The start timecode of a media file, by its extension (any letter case):
// - r3d, braw: `unreadableFormat`, nothing opened;
// - wav, bwf: the Broadcast WAV reader's answer, no sidecar looked for;
// - anything else: a parsable camera XML sidecar beside the clip wins; then mxf: the MXF
//   reader (nothing found: `none`); crm: the box walk; the rest: the movie's timecode track,
//   and where the file lists no tracks, the box walk's answer.
// Never throws; reads only what the chosen source needs. Blocks its caller.
TimecodeReadResult read(const std::filesystem::path& file, FileCalls& calls = systemFileCalls());

}  // namespace ardentwick::TimecodeReader
