// A sound recorder's WAV file: MediaProbe::InProcess::wavOriginator walks its RIFF or RF64 chunks
// to the bext chunk and reads the Originator.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/platform/unicode.h"
#include "engine/sources/media_probe.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::filesystem::path file = fuzzing::freshFolder() / "ZOOM0001.WAV";
  fuzzing::writeFile(file, fuzzing::text(data, size));
  if (std::optional<std::string> originator = MediaProbe::InProcess::wavOriginator(file)) {
    if (originator->empty() || !unicode::isValidUtf8(*originator)) {
      fuzzing::fail("the Originator read is empty or not UTF-8");
    }
  }
  return 0;
}
