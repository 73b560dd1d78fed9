// A photo as found on a card: MediaProbe::InProcess::tiffMake and tiffModel read the Make and Model
// that the image library finds, behind the bounded check of an ISO image's boxes. The file is named
// like a HEIC photo; the library goes by the bytes, so every image format it knows is reached.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/sources/media_probe.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;

namespace {

void checkText(const std::optional<std::string>& value) {
  if (value && value->find('\0') != std::string::npos) {
    fuzzing::fail("a make or model holds a zero byte");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::filesystem::path file = fuzzing::freshFolder() / "IMG_0001.HEIC";
  fuzzing::writeFile(file, fuzzing::text(data, size));
  checkText(MediaProbe::InProcess::tiffMake(file));
  checkText(MediaProbe::InProcess::tiffModel(file));
  return 0;
}
