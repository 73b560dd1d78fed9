/*
 * Sorts a source's files into photos and the rest by their relative paths alone; no file is
 * opened. A first pass finds the photos and gathers their lower-case keys, and a second places
 * each file, looking sidecars up among those keys. Two passes are needed because a sidecar may
 * stand before its photo in the input.
 */
#include "engine/media/photo_files.h"

#include <array>
#include <unordered_set>

#include "engine/media/media_extensions.h"
#include "engine/platform/unicode.h"

namespace ardentwick::PhotoFiles {
namespace {

// Expects the folder name in lower case already, as isPhoto passes it.
bool isVideoRootFolder(std::string_view folder) {
  static constexpr std::array<std::string_view, 5> kVideoRootFolders = {
      "private", "contents", "avchd", "xdroot", "m4root"};
  for (std::string_view name : kVideoRootFolders) {
    if (folder == name) return true;
  }
  return false;
}

bool hasStillExtension(std::string_view path) {
  std::string_view extension = MediaExtensions::extensionOf(path);
  return !extension.empty() && extensions().count(unicode::lowercased(extension)) > 0;
}

// The path without the text from the last "." of its last component on.
std::string_view withoutExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot before the name belongs to a folder: "a.b/c" has its last dot at 1 and its name at 4, so
  // it comes back whole.
  if (dot == std::string_view::npos || dot < nameStart) return path;
  return path.substr(0, dot);
}

}  // namespace

const std::set<std::string, std::less<>>& extensions() {
  static const std::set<std::string, std::less<>> kExtensions = {
      "jpg", "jpeg", "heic", "heif", "hif", "arw", "srf", "sr2", "cr2", "cr3",
      "crw", "nef",  "nrw",  "raf",  "rw2", "orf", "ori", "pef", "dng", "3fr",
      "fff", "iiq",  "rwl",  "srw",  "x3f", "gpr", "tif", "tiff"};
  return kExtensions;
}

bool isPhoto(std::string_view relativePath) {
  if (!hasStillExtension(relativePath)) return false;

  std::vector<std::string> folders;
  size_t start = 0;
  while (start <= relativePath.size()) {
    size_t slash = relativePath.find('/', start);
    if (slash == std::string_view::npos) break;  // the rest is the file name
    // Empty components, from a leading or doubled slash, are dropped, so the front of the list is
    // the first named folder.
    if (slash > start) {
      folders.push_back(unicode::lowercased(relativePath.substr(start, slash - start)));
    }
    start = slash + 1;
  }

  if (!folders.empty() && isVideoRootFolder(folders.front())) return false;
  for (const std::string& folder : folders) {
    if (folder == "m4root") return false;
    // The size test comes first because the subtraction would wrap for a name shorter than four
    // bytes.
    if (folder.size() >= 4 && folder.compare(folder.size() - 4, 4, ".rdc") == 0) return false;
  }
  return true;
}

Split split(const std::vector<SourceFile>& files) {
  std::unordered_set<std::string> stems;
  std::unordered_set<std::string> wholePaths;
  std::vector<bool> photo(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].relativePath;
    if (!isPhoto(path)) continue;
    photo[i] = true;
    // "DCIM/IMG_1.CR3" leaves the stem "dcim/img_1" and the whole path "dcim/img_1.cr3";
    // "IMG_1.xmp" beside it matches the first and "IMG_1.CR3.xmp" the second. The folder stays in
    // both keys, so a sidecar in another folder matches neither.
    stems.insert(unicode::lowercased(withoutExtension(path)));
    wholePaths.insert(unicode::lowercased(path));
  }

  Split result;
  for (size_t i = 0; i < files.size(); ++i) {
    const SourceFile& file = files[i];
    if (photo[i]) {
      result.photos.push_back(file);
      continue;
    }
    // Clips and thumbnails inside video structures never follow a photo.
    if (MediaExtensions::isMediaFile(file.relativePath) || hasStillExtension(file.relativePath)) {
      result.other.push_back(file);
      continue;
    }
    std::string key = unicode::lowercased(withoutExtension(file.relativePath));
    if (stems.count(key) > 0 || wholePaths.count(key) > 0) {
      result.photos.push_back(file);
    } else {
      result.other.push_back(file);
    }
  }
  return result;
}

}  // namespace ardentwick::PhotoFiles
