// An MXF file's timecode: MXFTimecode::read finds the header partition pack and walks the
// header metadata's sets, here from memory through the file-call seam. Over a file that fits
// in its first read, it must answer as its parse of the same bytes does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/timecode/mxf_timecode.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/timecode_checks.h"

using namespace ardentwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzzing::MemoryFileCalls calls;
  calls.add("/card/C0001.MXF", fuzzing::text(data, size));
  const std::optional<ClipTimecode> read = MXFTimecode::read("/card/C0001.MXF", calls);
  fuzzing::checkClip(read);
  if (calls.openCount() != 0) fuzzing::fail("the reader left a file open");
  const std::optional<ClipTimecode> parsed =
      MXFTimecode::parse(std::as_bytes(std::span(data, size)));
  fuzzing::checkClip(parsed);
  if (size <= 65536 && read != parsed) fuzzing::fail("read and parse disagree on the same bytes");
  return 0;
}
