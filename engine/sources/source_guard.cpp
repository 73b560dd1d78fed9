/*
 * Decides whether a source and a project folder overlap, by shared volume UUID or by nested paths.
 * ProtectedFolder::of records a folder's volume UUID when it is called, and the DetectedSource
 * form of conflict later compares that with the source's volume. Where UUIDs settle nothing, it
 * hands plain paths to the other form.
 */
#include "engine/sources/source_guard.h"

#include <sys/stat.h>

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

std::optional<fs::path> conflict(const fs::path& source,
                                 const std::vector<fs::path>& protectedUrls) {
  for (const fs::path& folder : protectedUrls) {
    // Both directions count: with /a/b protected, /a and /a/b/c each conflict.
    if (PathComponents::contains(folder, source) || PathComponents::contains(source, folder)) {
      return folder;
    }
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
  // Also reached when no UUID matched, so a folder recorded without one is still compared by path.
  return conflict(source.volume->url, urls);
}

}  // namespace ardentwick::SourceGuard
