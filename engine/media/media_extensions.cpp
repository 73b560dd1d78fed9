/*
 * Judges by the path's text alone, without opening the file: the extension is cut out, lower-cased
 * and looked up in a fixed set.
 */
#include "engine/media/media_extensions.h"

#include "engine/platform/unicode.h"

namespace ardentwick::MediaExtensions {

const std::set<std::string, std::less<>>& all() {
  static const std::set<std::string, std::less<>> extensions = {"mp4", "mov", "mxf", "crm", "braw",
                                                                "r3d", "ari", "arx", "wav", "mts"};
  return extensions;
}

std::string_view extensionOf(std::string_view path) {
  size_t slash = path.rfind('/');
  // Dropping the folders first keeps their dots from counting: "a.b/clip" has no extension.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A trailing dot, as in "clip.", gives an empty extension too.
  return name.substr(dot + 1);
}

bool isMediaFile(std::string_view path) {
  std::string_view extension = extensionOf(path);
  if (extension.empty()) return false;
  return all().count(unicode::lowercased(extension)) > 0;
}

}  // namespace ardentwick::MediaExtensions
