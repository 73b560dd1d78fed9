// The settings file: SettingsStore reads it, AppSettings reads its sixteen keys and writes them
// straight back, RecentProjects decodes the recent projects. What was written must read back
// to the same settings and the same list, without being set aside as unreadable.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "app/services/app_settings.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"

using namespace ardentwick;
namespace fs = std::filesystem;

// Deep nesting takes room.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

namespace {

std::string optionalText(const std::optional<QString>& value) {
  return value ? "\"" + value->toStdString() + "\"" : "none";
}

// Every setting as one text, to compare two reads.
std::string snapshot(const AppSettings& settings) {
  std::string text;
  text += optionalText(settings.templatePath()) + "\n";
  text += std::string(ProxyScales::toRaw(settings.proxyScale())) + "\n";
  text += std::string(ProxyCodecs::toRaw(settings.proxyCodec())) + "\n";
  for (bool flag :
       {settings.makeProxies(), settings.saveReports(), settings.writePDF(), settings.writeMHL(),
        settings.animatedBackground(), settings.cameraIcons(), settings.confirmQuit()}) {
    text += flag ? "true\n" : "false\n";
  }
  text += std::to_string(settings.maxConcurrent()) + "\n";
  text += optionalText(settings.defaultMainFolder()) + "\n";
  text += optionalText(settings.defaultBackupFolder()) + "\n";
  text += std::string(ProjectNamingStyles::toRaw(settings.projectNaming())) + "\n";
  text += settings.jobPrefix().toStdString() + "\n";
  text += std::to_string(settings.lastJobNumber()) + "\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const fs::path folder = fuzzing::freshFolder() / "Ardentwick";
  const fs::path file = folder / "settings.json";
  fuzzing::writeFile(file, fuzzing::text(data, size));

  auto store = std::make_shared<SettingsStore>(file);
  std::string first;
  {
    AppSettings settings(store);
    first = snapshot(settings);
  }
  const std::vector<RecentProject> recent = RecentProjects(store).all();

  // Read again what the first read wrote back.
  const bool setAside = fs::exists(folder / "settings.unreadable.json");
  auto again = std::make_shared<SettingsStore>(file);
  if (fs::exists(folder / "settings.unreadable (2).json") ||
      (!setAside && fs::exists(folder / "settings.unreadable.json"))) {
    fuzzing::fail("the settings written back were set aside as unreadable");
  }
  AppSettings reread(again);
  if (snapshot(reread) != first) {
    fuzzing::fail("the settings read back differ:\n" + first + "---\n" + snapshot(reread));
  }
  if (RecentProjects(again).all() != recent) {
    fuzzing::fail("the recent projects read back differ");
  }
  return 0;
}
