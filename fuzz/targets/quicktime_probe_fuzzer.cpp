// A movie's header as found on a card: MediaProbe::quickTimeMake and quickTimeModel read the
// maker and model it records.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/platform/unicode.h"
#include "engine/sources/media_probe.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;

namespace {

void checkText(const std::optional<std::string>& value) {
  if (value && (value->empty() || !unicode::isValidUtf8(*value))) {
    fuzzing::fail("a make or model is read as empty or not UTF-8");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::filesystem::path file = fuzzing::freshFolder() / "C0001.MP4";
  fuzzing::writeFile(file, fuzzing::text(data, size));
  checkText(MediaProbe::quickTimeMake(file));
  checkText(MediaProbe::quickTimeModel(file));
  return 0;
}
