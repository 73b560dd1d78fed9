#include "engine/sources/source_guard.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"

namespace ardentwick {

namespace fs = std::filesystem;

ProtectedFolder ProtectedFolder::of(const fs::path& url) { return of(url, Volumes()); }

ProtectedFolder ProtectedFolder::of(const fs::path& url, const Volumes& volumes) {
  std::optional<std::string> uuid;
  struct stat info {};
  if (::stat(url.c_str(), &info) == 0) {
    if (std::optional<Volume> volume = volumes.holding(url)) uuid = volume->uuid;
  }
  return ProtectedFolder{url, std::move(uuid)};
}

}  // namespace ardentwick

namespace ardentwick::SourceGuard {

namespace fs = std::filesystem;

std::vector<std::string> components(const fs::path& url) {
  fs::path absolute = url.is_absolute() ? url : fs::absolute(url);
  fs::path resolved =
      paths::standardize(paths::resolveExistingPrefix(paths::standardize(absolute)));
  std::vector<std::string> pieces = paths::components(resolved);
  for (std::string& piece : pieces) piece = unicode::lowercased(piece);
  // The data volume's firm-linked location; never present on Linux, kept so paths recorded
  // elsewhere compare alike.
  if (pieces.size() >= 3 && pieces[0] == "system" && pieces[1] == "volumes" &&
      pieces[2] == "data") {
    pieces.erase(pieces.begin(), pieces.begin() + 3);
  }
  return pieces;
}

bool contains(const fs::path& outer, const fs::path& inner) {
  std::vector<std::string> outerPieces = components(outer);
  std::vector<std::string> innerPieces = components(inner);
  if (innerPieces.size() < outerPieces.size()) return false;
  return std::equal(outerPieces.begin(), outerPieces.end(), innerPieces.begin());
}

std::optional<fs::path> conflict(const fs::path& source,
                                 const std::vector<fs::path>& protectedUrls) {
  for (const fs::path& folder : protectedUrls) {
    if (contains(folder, source) || contains(source, folder)) return folder;
  }
  return std::nullopt;
}

std::optional<fs::path> conflict(const DetectedSource& source,
                                 const std::vector<ProtectedFolder>& protectedFolders) {
  std::vector<fs::path> urls;
  urls.reserve(protectedFolders.size());
  for (const ProtectedFolder& folder : protectedFolders) urls.push_back(folder.url);
  if (!source.volume) return conflict(source.root, urls);
  if (const std::optional<std::string>& uuid = source.volume->uuid) {
    for (const ProtectedFolder& folder : protectedFolders) {
      if (folder.volumeUUID == *uuid) return folder.url;
    }
  }
  return conflict(source.volume->url, urls);
}

}  // namespace ardentwick::SourceGuard
