// A camera's clip XML as found on a card: CameraModel::read over a card holding the bytes as
// its first clip XML, and the display form of the bytes as a raw model text for every family.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/media/source_file.h"
#include "engine/platform/unicode.h"
#include "engine/sources/camera_model.h"
#include "engine/sources/card_type.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;

namespace {

void checkShown(const std::optional<std::string>& shown) {
  if (!shown) return;
  if (shown->empty()) fuzzing::fail("an empty camera model is shown");
  if (!unicode::isValidUtf8(*shown)) fuzzing::fail("a camera model is shown as invalid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::filesystem::path root = fuzzing::freshFolder() / "card";
  const std::string clipXml = "PRIVATE/M4ROOT/CLIP/C0001M01.XML";
  fuzzing::writeFile(root / clipXml, fuzzing::text(data, size));
  const std::vector<SourceFile> files = {
      SourceFile{clipXml, static_cast<std::int64_t>(size), {}},
  };
  checkShown(CameraModel::read(root, files, CardType::sony));
  for (CardType type : CardTypes::kAllCases) {
    checkShown(CameraModel::display(fuzzing::text(data, size), type));
  }
  return 0;
}
