/*
 * Turns each file's copy result into a record that names the drives now holding a new copy. Drive
 * identities and card folders sit in two lists matched by position. For each file, the folders
 * where it failed or was skipped are taken out, and the identities left over become its copies.
 * Folders are compared as text, so all of them must be standardized the same way first.
 */
#include "engine/project/offload_records.h"

#include <set>
#include <string>

#include "engine/copy/xxh64.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"

namespace ardentwick::OffloadRecords {

namespace fs = std::filesystem;

std::vector<FileRecord> records(const CardCopyResult& result, const CardPlan& plan) {
  // Identities read the file system, so each drive is asked once per half, not once per file.
  std::vector<std::string> identities;
  std::vector<std::string> destinations;
  for (const fs::path& cardFolder : plan.destinations) {
    identities.push_back(DestinationIdentity::of(Layout::projectRoot(cardFolder)));
    destinations.push_back(paths::standardize(cardFolder).string());
  }

  const std::string day = plan.day.name();
  std::vector<FileRecord> records;
  for (const FileResult& file : result.files) {
    if (file.skipped) continue;
    std::set<std::string> excluded;
    for (const fs::path& folder : file.failedDestinations) {
      excluded.insert(paths::standardize(folder).string());
    }
    for (const fs::path& folder : file.skippedOn) {
      excluded.insert(paths::standardize(folder).string());
    }
    std::vector<std::string> copies;
    for (size_t i = 0; i < destinations.size(); ++i) {
      // With two drives and a failure on the second, only the first identity is kept. If every
      // drive is excluded, the record is still written, with no copies.
      if (!excluded.contains(destinations[i])) copies.push_back(identities[i]);
    }
    // One failed drive makes the flag after the card folder name false; a skip on some drive does
    // not.
    records.emplace_back(file.file.relativePath, file.file.size, file.file.modified,
                         XXH64::hex(file.xxh64), day, plan.groupFolderName, plan.cardFolderName,
                         file.failedDestinations.empty(), plan.kind, std::move(copies));
  }
  return records;
}

}  // namespace ardentwick::OffloadRecords
