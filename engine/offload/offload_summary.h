#pragma once

#include <string>
#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/platform/date.h"
#include "engine/project/card_plan.h"
#include "engine/project/project_state.h"
#include "engine/sources/card_type.h"

namespace ardentwick {

// Everything a card half's reports are written from: names and texts, no paths.
struct OffloadSummary {
  std::string projectName;
  std::string day;    // "Day03_2024-05-01"
  std::string group;  // "A-Cam", "Audio-F8n"
  std::string card;   // "Card02"; the photo half gets "_Photos" appended by its caller
  CardType cardType = CardType::unknown;
  std::string sourceVolumeName;
  std::vector<std::string> destinations;  // display names of the drives
  Date startedAt{};
  Date finishedAt{};
  std::vector<FileResult> files;  // in the order of the copy result
  bool verified = true;           // no file failed on any destination

  // day, group and card joined by "_": both report files are named from it.
  std::string baseFileName() const;

  // The summary of a finished half from what its queued card carries (plan, family and
  // source name) and the copy engine's result.
  static OffloadSummary of(std::string projectName, const CardPlan& plan, CardType cardType,
                           std::string sourceName, const CardCopyResult& result,
                           std::vector<std::string> destinationNames, Date startedAt,
                           Date finishedAt);

  // The summary of a card half rebuilt from its records in the project record, for reports
  // an interrupted finish step did not write: one file result per record, in record order.
  // `identities` names the drive of each of the plan's card folders as the records do; a
  // record not verified fails on the drives its copies do not list (on all when they all
  // do). A hash the record does not hold as 16 hexadecimal digits counts as unread.
  static OffloadSummary ofRecords(std::string projectName, const CardPlan& plan, CardType cardType,
                                  std::string sourceName, const std::vector<FileRecord>& records,
                                  const std::vector<std::string>& identities,
                                  std::vector<std::string> destinationNames, Date startedAt,
                                  Date finishedAt);

  // False for a file the engine could not read: it has no hash, whatever its digest field
  // holds (0 is a legal digest, so the value never decides).
  static bool hasHash(const FileResult& result);

  friend bool operator==(const OffloadSummary&, const OffloadSummary&) = default;
};

}  // namespace ardentwick
