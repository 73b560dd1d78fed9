/*
 * Builds the value a card's reports are written from, either straight from a copy result or from
 * stored file records. The records path first rebuilds a copy result and then goes through the
 * same final step, so both take their verified flag from the result's failedFiles(). Rebuilding
 * marks a lost hash with an unreadable problem, which is what the hash check looks for.
 */
#include "engine/offload/offload_summary.h"

#include <algorithm>
#include <utility>

#include "engine/copy/xxh64.h"

namespace ardentwick {

std::string OffloadSummary::baseFileName() const { return day + "_" + group + "_" + card; }

bool OffloadSummary::hasHash(const FileResult& result) {
  for (const auto& [destination, problem] : result.problems) {
    // One unreadable entry on any destination is enough; writeFailed leaves the digest usable, and
    // so does an empty problem map.
    if (problem == FileProblem::unreadable) return false;
  }
  return true;
}

OffloadSummary OffloadSummary::of(std::string projectName, const CardPlan& plan, CardType cardType,
                                  std::string sourceName, const CardCopyResult& result,
                                  std::vector<std::string> destinationNames, Date startedAt,
                                  Date finishedAt) {
  return OffloadSummary{
      .projectName = std::move(projectName),
      .day = plan.day.name(),
      .group = plan.groupFolderName,
      .card = plan.cardFolderName,
      .cardType = cardType,
      .sourceVolumeName = std::move(sourceName),
      .destinations = std::move(destinationNames),
      .startedAt = startedAt,
      .finishedAt = finishedAt,
      .files = result.files,
      .verified = result.failedFiles().empty(),
  };
}

OffloadSummary OffloadSummary::ofRecords(std::string projectName, const CardPlan& plan,
                                         CardType cardType, std::string sourceName,
                                         const std::vector<FileRecord>& records,
                                         const std::vector<std::string>& identities,
                                         std::vector<std::string> destinationNames, Date startedAt,
                                         Date finishedAt) {
  CardCopyResult result;
  for (const FileRecord& record : records) {
    FileResult file;
    file.file = SourceFile{record.relativePath, record.size, record.modified};
    std::optional<std::uint64_t> hash = XXH64::parseHex(record.xxh64);
    // The 0 only fills the field; the unreadable problems added below are what mark the hash as
    // absent.
    file.xxh64 = hash.value_or(0);
    std::vector<std::filesystem::path> failed;
    if (!record.verified) {
      const std::vector<std::string> copies = record.copies.value_or(std::vector<std::string>{});
      for (std::size_t index = 0; index < plan.destinations.size(); ++index) {
        // Identities pair with the plan's folders by index, and a folder beyond their end counts
        // as not held. With three folders, identities X and Y and copies listing X, the second and
        // third folders fail.
        bool held = index < identities.size() &&
                    std::find(copies.begin(), copies.end(), identities[index]) != copies.end();
        if (!held) failed.push_back(plan.destinations[index]);
      }
      // An unverified record whose copies name every drive blames no single one, so all fail
      // rather than none.
      if (failed.empty()) failed = plan.destinations;
    }
    for (const std::filesystem::path& folder : failed) {
      file.problems.emplace(folder, hash ? FileProblem::writeFailed : FileProblem::unreadable);
    }
    if (!hash && failed.empty()) {
      // No drive failed it, but the record holds no hash to list.
      for (const std::filesystem::path& folder : plan.destinations) {
        file.problems.emplace(folder, FileProblem::unreadable);
      }
    }
    // Moved only now because the loop and the test above still read the list.
    file.failedDestinations = std::move(failed);
    result.files.push_back(std::move(file));
  }
  return of(std::move(projectName), plan, cardType, std::move(sourceName), result,
            std::move(destinationNames), startedAt, finishedAt);
}

}  // namespace ardentwick
