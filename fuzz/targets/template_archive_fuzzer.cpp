// The template archive: ProjectTemplate::installDefault checks every entry of the zip and
// unpacks it into a staging folder of a fresh support folder. Whatever the archive holds,
// nothing may land outside the support folder, no staging folder may stay behind, and every
// link unpacked must point inside the installed template. The editor project in it is read
// too (TemplateSequence::readBundled), within the fuzzer's time and memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/platform/error.h"
#include "engine/project/project_template.h"
#include "engine/sync_output/template_sequence.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;
namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

void checkLinks(const fs::path& installed) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(installed, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    const fs::path target = fs::read_symlink(it->path(), error);
    if (error) continue;
    if (target.is_absolute() || !inside(it->path().parent_path() / target, installed)) {
      fuzzing::fail("an unpacked link points out of the template: " + it->path().string() + " -> " +
                    target.string());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const fs::path folder = fuzzing::freshFolder();
  const fs::path archive = folder / "QOVATemplate.zip";
  const fs::path support = folder / "support";
  fuzzing::writeFile(archive, fuzzing::text(data, size));
  fs::create_directory(support);

  bool installed = false;
  try {
    const fs::path target = ProjectTemplate::installDefault(support, archive);
    if (target != support / "Template" / "QOVA Project" ||
        !fs::is_directory(fs::symlink_status(target))) {
      fuzzing::fail("the installed template is not a folder at its place: " + target.string());
    }
    checkLinks(target);
    installed = true;
  } catch (const Error&) {
    // Refused: the archive is unreadable or holds an unsafe entry.
  }

  try {
    TemplateSequence::readBundled(archive);
  } catch (const Error&) {
    // No readable editor project: the fallback is used.
  }

  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& path = it->path();
    if (path == archive || path == support) continue;
    if (!inside(path, support)) {
      fuzzing::fail("unpacking wrote outside its support folder:\n" + fuzzing::listTree(folder));
    }
    if (path.parent_path() == support / "Template" &&
        path.filename().string().starts_with(".staging-")) {
      fuzzing::fail("a staging folder was left behind:\n" + fuzzing::listTree(folder));
    }
    if (!installed && path != support / "Template") {
      fuzzing::fail("a refused archive left files behind:\n" + fuzzing::listTree(folder));
    }
  }
  return 0;
}
