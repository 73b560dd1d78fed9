// A movie's header as found on a card: MediaProbe::InProcess::quickTimeMake and quickTimeModel read
// the maker and model it records.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/platform/unicode.h"
#include "engine/sources/media_probe.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"

using namespace ardentwick;

// A movie box of several tracks, each with its sample tables, needs more room than libFuzzer's
// default.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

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
  checkText(MediaProbe::InProcess::quickTimeMake(file));
  checkText(MediaProbe::InProcess::quickTimeModel(file));
  return 0;
}
