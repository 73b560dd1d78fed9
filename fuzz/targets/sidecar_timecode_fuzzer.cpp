// A camera's XML sidecar: SonyXMLTimecode::parse reads its start LTC, rate and length, here from
// memory through the file-call seam.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/timecode/sony_xml_timecode.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzzing::MemoryFileCalls calls;
  calls.add("/card/C0001M01.XML", fuzzing::text(data, size));
  if (SonyXMLTimecode::sidecar("/card/C0001.MP4", calls) != "/card/C0001M01.XML") {
    fuzzing::fail("the sidecar beside the clip is not found");
  }
  if (std::optional<SonyXMLTimecode::Parsed> parsed =
          SonyXMLTimecode::parse("/card/C0001M01.XML", calls)) {
    if (parsed->start.rate() != parsed->rate) fuzzing::fail("the start's rate is not the rate");
    if (parsed->start.string().size() < 11)
      fuzzing::fail("the start shows as " + parsed->start.string());
  }
  if (calls.openCount() != 0) fuzzing::fail("the reader left a file open");
  return 0;
}
