// A Broadcast WAV file's timecode: BWFTimecode::read walks the RIFF or RF64 chunks and reads
// fmt, ds64, bext and iXML, here from memory through the file-call seam.
#include <cstddef>
#include <cstdint>

#include "engine/timecode/bwf_timecode.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/timecode_checks.h"

using namespace ardentwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzzing::MemoryFileCalls calls;
  calls.add("/card/T001.WAV", fuzzing::text(data, size));
  fuzzing::checkResult(BWFTimecode::read("/card/T001.WAV", calls));
  if (calls.openCount() != 0) fuzzing::fail("the reader left a file open");
  return 0;
}
