// A preference domain of the editor panel's host in the user's folder, as the panel install
// finds it: UserPreferences reads the debug mode, switches it on and reads it again. Whatever
// the file held, debug mode then reads "1", what could not be kept is set aside whole, and the
// other values of a file that was kept are kept.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/copy/config_file.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/sync_output/premiere_panel.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"

using namespace ardentwick;
namespace fs = std::filesystem;

ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

namespace {

std::string readAll(const fs::path& path) {
  try {
    return files::readFile(path);
  } catch (const Error& error) {
    fuzzing::fail("cannot read " + path.string() + ": " + error.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string domain = PremierePanel::domain(9);
  const fs::path folder = fuzzing::freshFolder() / "Preferences";
  const fs::path file = folder / (domain + ".json");
  const std::string bytes(fuzzing::text(data, size));
  fuzzing::writeFile(file, bytes);

  PremierePanel::UserPreferences preferences(folder);
  const std::optional<std::string> before = preferences.playerDebugMode(domain);
  const std::optional<nlohmann::json> kept = ConfigFile::decode(bytes);
  if (before && !kept) fuzzing::fail("a value was read from a file that cannot be kept");

  preferences.enablePlayerDebugMode(domain);
  if (preferences.playerDebugMode(domain) != std::optional<std::string>("1")) {
    fuzzing::fail("debug mode does not read \"1\" once switched on");
  }
  const fs::path aside = folder / (domain + ".unreadable.json");
  if (kept) {
    if (fs::exists(aside)) fuzzing::fail("a file that could be kept was set aside");
    std::optional<nlohmann::json> now = ConfigFile::decode(readAll(file));
    if (!now) fuzzing::fail("the domain written does not read back");
    for (const auto& [key, value] : kept->items()) {
      if (key != PremierePanel::debugModeKey && now->value(key, nlohmann::json()) != value) {
        fuzzing::fail("the value of " + key + " was lost");
      }
    }
  } else if (!fs::exists(aside) || readAll(aside) != bytes) {
    fuzzing::fail("a file that cannot be kept was not set aside whole");
  }
  return 0;
}
