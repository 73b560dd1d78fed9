// An ISO base media or QuickTime file's timecode by the box walk (ISOBMFFTimecode::result), and
// the timecode reader's own track reader over the same bytes (TimecodeReader::read of a .mov),
// here from memory through the file-call seam.
#include <cstddef>
#include <cstdint>

#include "engine/timecode/isobmff_timecode.h"
#include "engine/timecode/timecode_reader.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"
#include "fuzz/support/timecode_checks.h"

using namespace ardentwick;

// A movie box of several tracks, each with its sample tables, needs more room than libFuzzer's
// default.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzzing::MemoryFileCalls calls;
  calls.add("/card/A001.CRM", fuzzing::text(data, size));
  calls.add("/card/A001.MOV", fuzzing::text(data, size));
  fuzzing::checkResult(ISOBMFFTimecode::result("/card/A001.CRM", calls));
  fuzzing::checkResult(TimecodeReader::read("/card/A001.MOV", calls));
  if (calls.openCount() != 0) fuzzing::fail("a reader left a file open");
  return 0;
}
