/*
 * Cleans up paths, checks the shape of folder names and finds the user's base folders. standardize
 * works on the text alone, while resolveExistingPrefix asks the file system and runs standardize
 * on both its input and its result. The name checks look only at characters and never touch the
 * disk. userBaseFolder falls back on homeFolder, and both read the environment anew on each call.
 */
#include "engine/platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ardentwick::paths {

namespace fs = std::filesystem;

namespace {
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// True for empty text, so callers check the length themselves.
bool allDigits(std::string_view text) {
  for (char c : text) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}
}  // namespace

fs::path standardize(const fs::path& path) {
  if (path.empty()) return path;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

fs::path resolveExistingPrefix(const fs::path& path) {
  fs::path absolute = standardize(path.is_absolute() ? path : fs::absolute(path));
  std::vector<std::string> rest;
  fs::path prefix = absolute;
  // Drops one trailing component per round until realpath succeeds. If only "/a" of "/a/b/c"
  // exists, `rest` collects "c" then "b", and the reverse loop puts them back as "b", "c".
  while (true) {
    char resolved[PATH_MAX];
    if (::realpath(prefix.c_str(), resolved) != nullptr) {
      fs::path result(resolved);
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) result /= *it;
      return standardize(result);
    }
    // Only the root is left, so there is nothing more to drop; without this exit the loop would
    // not end.
    if (!prefix.has_relative_path()) return absolute;
    rest.push_back(prefix.filename().string());
    prefix = prefix.parent_path();
  }
}

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> pieces;
  std::string text = path.string();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool isSafeComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool isDayFolderName(std::string_view name) {
  // Day\d{2,}_\d{4}-\d{2}-\d{2}
  if (name.size() < 3 + 2 + 11 || name.substr(0, 3) != "Day") return false;
  std::string_view rest = name.substr(3);
  size_t underscore = rest.find('_');
  if (underscore == std::string_view::npos || underscore < 2) return false;
  if (!allDigits(rest.substr(0, underscore))) return false;
  std::string_view date = rest.substr(underscore + 1);
  // The length test comes first because it guards the indexing of `date`. Only the shape is
  // checked, not whether the month and day exist.
  return date.size() == 10 && allDigits(date.substr(0, 4)) && date[4] == '-' &&
         allDigits(date.substr(5, 2)) && date[7] == '-' && allDigits(date.substr(8, 2));
}

bool isCardFolderName(std::string_view name) {
  return name.size() >= 6 && name.substr(0, 4) == "Card" && allDigits(name.substr(4));
}

std::filesystem::path homeFolder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    // The entry lies in storage that a later getpwuid call may overwrite; the returned path holds
    // its own copy.
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : "/";
  }
  return home;
}

std::filesystem::path userBaseFolder(const char* variable, const std::filesystem::path& belowHome) {
  if (const char* configured = std::getenv(variable);
      configured != nullptr && configured[0] == '/') {
    return configured;
  }
  return homeFolder() / belowHome;
}

}  // namespace ardentwick::paths
