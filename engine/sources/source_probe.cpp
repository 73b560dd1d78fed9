/*
 * Walks a folder tree level by level within a depth and entry budget, collecting regular files and
 * noting edit-project bundles. A project record ends the walk at once; otherwise the collected
 * list goes to CardDetector, and only an unknown card type lets edit projects and then media
 * decide. Running out of budget is no failure: whatever was gathered is still judged.
 */
#include "engine/sources/source_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/media/media_extensions.h"
#include "engine/media/photo_files.h"
#include "engine/platform/date.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"
#include "engine/platform/unicode.h"
#include "engine/sources/card_detector.h"
#include "engine/sources/source_scanner.h"

namespace ardentwick::SourceProbe {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProjectRecord = "00_Docs/.qova-offload/project.json";

const std::set<std::string, std::less<>>& editExtensions() {
  // Lower case and without the dot, because isEditProject looks up a lowercased extension.
  static const std::set<std::string, std::less<>> extensions = {
      "prproj", "drp", "fcpbundle", "fcpxml", "aep", "veg", "avp"};
  return extensions;
}

bool isEditProject(std::string_view name) {
  std::string_view extension = MediaExtensions::extensionOf(name);
  if (extension.empty()) return false;
  return editExtensions().count(unicode::lowercased(unicode::toValidUtf8(extension))) > 0;
}

// The entry names of a folder, sorted; nothing when it cannot be listed.
std::vector<std::string> sortedNames(const fs::path& folder) {
  std::vector<std::string> names = files::listFolderQuietly(folder);
  unicode::sortByName(names, [](const std::string& name) -> const std::string& { return name; });
  return names;
}

struct Folder {
  fs::path path;
  std::string relativePath;  // empty for the root
};

}  // namespace

Verdict probe(const fs::path& root, int maxDepth, int maxEntries) {
  if (files::existsFollowing(root / kProjectRecord)) return Other{};

  std::vector<SourceFile> files;
  bool sawEditProject = false;
  long long examined = 0;
  bool exhausted = false;
  std::vector<Folder> level = {Folder{root, {}}};
  // With maxDepth 1 the root is listed at depth 0 and its folders at depth 1, where folders found
  // are no longer queued.
  for (int depth = 0; depth <= maxDepth && !exhausted && !level.empty(); ++depth) {
    std::vector<Folder> next;
    for (const Folder& folder : level) {
      for (const std::string& name : sortedNames(folder.path)) {
        // Junk is skipped before the count and costs no budget, while an entry whose lstat fails
        // has already used some.
        if (SourceScanner::isJunk(name)) continue;
        // Past the bound nothing more is examined, in this folder or any later one.
        if (++examined > maxEntries) {
          exhausted = true;
          break;
        }
        fs::path child = folder.path / name;
        std::string relative =
            folder.relativePath.empty() ? name : folder.relativePath + "/" + name;
        struct stat info {};
        if (systemFileCalls().lstat(child.string(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
          // Tested before the bundle and depth checks, so it works even with maxDepth 0, when no
          // sub-folder is listed.
          if (depth == 0 && files::existsFollowing(child / kProjectRecord)) return Other{};
          if (isEditProject(name)) {
            // A bundle is a folder and never joins `files`, so this flag is its only trace for the
            // verdict.
            sawEditProject = true;
          } else if (depth < maxDepth) {
            next.push_back(Folder{child, relative});
          }
        } else if (S_ISREG(info.st_mode)) {
          std::int64_t size = info.st_size >= 0 ? static_cast<std::int64_t>(info.st_size) : 0;
          Date modified = dates::fromTimespec(info.st_mtim).value_or(dates::distantPast());
          files.push_back(SourceFile{relative, size, modified});
        }
        // Links, devices, sockets and FIFOs are not looked at.
      }
      // The inner break leaves just one folder's names; this one leaves the level, and the loop
      // condition then ends the walk.
      if (exhausted) break;
    }
    level = std::move(next);
  }

  // The walk yields shallow files before deep ones; sorting gives the detector the same path order
  // as SourceScanner::scan.
  unicode::sortByName(
      files, [](const SourceFile& file) -> const std::string& { return file.relativePath; });
  CardType type = CardDetector::detect(files, root);
  // A recognised card wins over edit projects found on it.
  if (type != CardType::unknown) return Card{type};
  if (sawEditProject) return Other{};
  auto hasEditFile = [](const SourceFile& file) { return isEditProject(file.relativePath); };
  // Catches edit projects that are single files, which outrank media: a clip beside cut.prproj
  // gives Other.
  if (std::any_of(files.begin(), files.end(), hasEditFile)) return Other{};
  auto isMedia = [](const SourceFile& file) {
    return MediaExtensions::isMediaFile(file.relativePath) ||
           PhotoFiles::isPhoto(file.relativePath);
  };
  if (std::any_of(files.begin(), files.end(), isMedia)) return Media{};
  return Other{};
}

}  // namespace ardentwick::SourceProbe
