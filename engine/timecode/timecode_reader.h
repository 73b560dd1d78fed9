#pragma once

#include <filesystem>
#include <stop_token>

#include "engine/platform/file_calls.h"
#include "engine/timecode/timecode.h"

namespace ardentwick::TimecodeReader {

// The start timecode of a media file, by its extension (any letter case):
// - r3d, braw: `unreadableFormat`, nothing opened;
// - wav, bwf: the Broadcast WAV reader's answer, no sidecar looked for;
// - anything else: a parsable camera XML sidecar beside the clip wins; then mxf: the MXF
//   reader (nothing found: `none`); crm: the box walk; the rest: the movie's timecode track,
//   and where the file lists no tracks, the box walk's answer.
// Reads only what the chosen source needs, the movie box once. A file the readers cannot hold
// in memory is `unreadableFormat`. Throws only Cancelled, when `stop` is requested during a
// walk of MXF header metadata. Blocks its caller.
TimecodeReadResult read(const std::filesystem::path& file, FileCalls& calls = systemFileCalls(),
                        std::stop_token stop = {});

}  // namespace ardentwick::TimecodeReader
