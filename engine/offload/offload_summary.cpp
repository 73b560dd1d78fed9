#include "engine/offload/offload_summary.h"

#include <utility>

namespace ardentwick {

std::string OffloadSummary::baseFileName() const { return day + "_" + group + "_" + card; }

bool OffloadSummary::hasHash(const FileResult& result) {
  for (const auto& [destination, problem] : result.problems) {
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

}  // namespace ardentwick
