/*
 * Finds the folder of built-in files and looks up files and folders in it. candidates lists the
 * possible places, locate takes the first that is a folder, and folder keeps that answer for the
 * lookups that name no folder. The first of these lookups fixes the choice, so a later change of
 * ARDENTWICK_RESOURCES has no effect on them. A missing entry comes back as none, but a missing
 * resource folder ends the process.
 */
#include "engine/platform/resources.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace ardentwick::Resources {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> executableFolder() {
  char target[PATH_MAX];
  // readlink writes no terminating NUL, so the text is built from the returned length.
  ssize_t length = ::readlink("/proc/self/exe", target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  return fs::path(std::string(target, static_cast<size_t>(length))).parent_path();
}
}  // namespace

std::vector<fs::path> candidates() {
  std::vector<fs::path> folders;
  if (const char* configured = std::getenv("ARDENTWICK_RESOURCES");
      configured != nullptr && *configured != '\0') {
    folders.emplace_back(configured);
  }
  if (std::optional<fs::path> executable = executableFolder()) {
    folders.push_back(*executable / ".." / "share" / "ardentwick");
  }
#ifdef ARDENTWICK_BUILD_RESOURCES_DIR
  folders.emplace_back(ARDENTWICK_BUILD_RESOURCES_DIR);
#endif
  return folders;
}

fs::path locate(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    // The error_code form doesn't throw on a file system error, so a candidate that can't be
    // examined is passed over and the next one tried.
    if (fs::is_directory(candidate, error)) return candidate.lexically_normal();
  }
  std::fputs("Fatal error: unable to find bundle named QOVAOffload_QOVAOffloadKit\n", stderr);
  std::abort();
}

const fs::path& folder() {
  static const fs::path found = locate(candidates());
  return found;
}

std::optional<fs::path> url(const fs::path& folder, std::string_view name,
                            std::string_view extension) {
  fs::path file = folder / (std::string(name) + "." + std::string(extension));
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return file;
}

std::optional<fs::path> url(std::string_view name, std::string_view extension) {
  return url(folder(), name, extension);
}

std::optional<fs::path> directory(const fs::path& folder, std::string_view name) {
  fs::path found = folder / std::string(name);
  std::error_code error;
  // An empty name would otherwise yield the resource folder itself, which passes the folder test.
  if (name.empty() || !fs::is_directory(found, error)) return std::nullopt;
  return found;
}

std::optional<fs::path> directory(std::string_view name) { return directory(folder(), name); }

}  // namespace ardentwick::Resources
