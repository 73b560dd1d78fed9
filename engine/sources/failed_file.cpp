/*
 * Turns a copy result into a list of the files that failed on at least one drive, merging the
 * reasons where the drives agree.
 */
#include "engine/sources/failed_file.h"

#include <algorithm>

namespace ardentwick {

namespace {
constexpr const char* kNoProblemRecorded = "Couldn't be copied and checked";
}

std::vector<FailedFile> FailedFile::list(
    const CardCopyResult& result,
    const std::function<std::string(const std::filesystem::path&)>& driveName) {
  std::vector<FailedFile> failed;
  for (const FileResult& file : result.files) {
    if (file.failedDestinations.empty()) continue;
    std::vector<std::string> drives;
    std::vector<std::string> reasons;
    for (const std::filesystem::path& destination : file.failedDestinations) {
      drives.push_back(driveName(destination));
      auto problem = file.problems.find(destination);
      // A failed destination without a recorded problem still gets a reason, which keeps drives
      // and reasons the same length for the indexing below.
      reasons.emplace_back(problem == file.problems.end() ? kNoProblemRecorded
                                                          : FileProblems::message(problem->second));
    }
    std::string reason;
    // A single failed drive always lands here, so its reason carries no drive name. Differing
    // reasons are joined as "A: first. B: second".
    if (std::all_of(reasons.begin(), reasons.end(),
                    [&](const std::string& text) { return text == reasons.front(); })) {
      reason = reasons.front();
    } else {
      for (size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0) reason += ". ";
        reason += drives[i] + ": " + reasons[i];
      }
    }
    failed.emplace_back(file.file.relativePath, std::move(drives), std::move(reason));
  }
  return failed;
}

}  // namespace ardentwick
