/*
 * Works out where project folders live and gives each a short display name that tells it from the
 * others where their paths allow. Place::of gathers the volume name and root for one project;
 * names() then compares all the places together, so a name can change when another place joins the
 * list. root() separately finds which of several roots holds a path.
 */
#include "engine/sources/destination_names.h"

#include <algorithm>

#include "engine/platform/paths.h"
#include "engine/sources/source_guard.h"

namespace ardentwick::DestinationNames {

namespace fs = std::filesystem;

namespace {

// The place of a folder below one of the folders where Linux mounts drives.
std::optional<Place> mountPlace(const fs::path& projectRoot) {
  std::vector<std::string> parts = paths::components(paths::standardize(projectRoot));
  // For /media/user/SHOOT/Project, index 2 gives the name "SHOOT" and the root /media/user/SHOOT.
  // The size checks below keep the index within parts.
  auto place = [&](size_t nameIndex) {
    fs::path volumeRoot = "/";
    for (size_t i = 0; i <= nameIndex; ++i) volumeRoot /= parts[i];
    return Place(projectRoot, parts[nameIndex], volumeRoot);
  };
  if (parts.size() >= 3 && parts[0] == "media") return place(2);
  if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media") return place(3);
  if (parts.size() >= 2 && parts[0] == "mnt") return place(1);
  return std::nullopt;
}

std::vector<std::string> lastComponents(const std::vector<std::string>& list, size_t count) {
  // A count above the list's size yields the whole list instead of wrapping below zero.
  size_t start = list.size() > count ? list.size() - count : 0;
  return std::vector<std::string>(list.begin() + static_cast<std::ptrdiff_t>(start), list.end());
}

}  // namespace

Place Place::of(const fs::path& projectRoot) { return of(projectRoot, Volumes()); }

Place Place::of(const fs::path& projectRoot, const Volumes& volumes) {
  if (std::optional<Volume> volume = volumes.holding(projectRoot)) {
    return Place(projectRoot, volume->name, volume->mountPoint);
  }
  if (std::optional<Place> place = mountPlace(projectRoot)) return *place;
  fs::path parent = paths::standardize(projectRoot).parent_path();
  std::string name = parent.filename().string();
  // A parent of "/" has no file name, so its full path serves as the name.
  return Place(projectRoot, name.empty() ? parent.string() : name, parent);
}

std::vector<std::string> names(const std::vector<Place>& places) {
  std::vector<std::string> baseNames;
  std::vector<std::vector<std::string>> tails;
  for (const Place& place : places) {
    fs::path parent = paths::standardize(place.projectRoot).parent_path();
    bool atVolumeTop = parent == paths::standardize(place.volumeRoot) || parent == "/";
    baseNames.push_back(atVolumeTop ? place.volumeName : parent.filename().string());
    tails.push_back(paths::components(parent));
  }

  std::vector<std::string> displayNames;
  for (size_t i = 0; i < places.size(); ++i) {
    const std::vector<std::string>& tail = tails[i];
    auto clashes = [&](size_t count) {
      std::vector<std::string> own = lastComponents(tail, count);
      for (size_t j = 0; j < places.size(); ++j) {
        if (j != i && baseNames[j] == baseNames[i] && lastComponents(tails[j], count) == own) {
          return true;
        }
      }
      return false;
    };
    bool shared = false;
    for (size_t j = 0; j < places.size(); ++j) {
      shared = shared || (j != i && baseNames[j] == baseNames[i]);
    }
    // With its parent at "/", a project has no folders to add and keeps its base name even when
    // that is shared.
    if (!shared || tail.empty()) {
      displayNames.push_back(baseNames[i]);
      continue;
    }
    // Starts at two because the last folder alone usually repeats the base name. Parents
    // /mnt/A/Jobs and /mnt/B/Jobs share "Jobs" and become "Jobs (A/Jobs)" and "Jobs (B/Jobs)".
    // Equal parents clash at any length, so the loop also stops at the full path and their names
    // stay the same.
    size_t count = 2;
    while (clashes(count) && count < tail.size()) ++count;
    std::string suffix;
    for (const std::string& component : lastComponents(tail, count)) {
      if (!suffix.empty()) suffix += "/";
      suffix += component;
    }
    displayNames.push_back(baseNames[i] + " (" + suffix + ")");
  }
  return displayNames;
}

std::optional<fs::path> root(const fs::path& url, const std::vector<fs::path>& roots) {
  // With nested roots the earliest in the list wins, not the deepest.
  auto found = std::find_if(roots.begin(), roots.end(), [&](const fs::path& candidate) {
    return PathComponents::contains(candidate, url);
  });
  if (found == roots.end()) return std::nullopt;
  return *found;
}

}  // namespace ardentwick::DestinationNames
