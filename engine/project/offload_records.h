#pragma once

#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/project/card_plan.h"
#include "engine/project/project_state.h"

namespace ardentwick {

// Turns the copy engine's result for one card half into the project record's file records.
namespace OffloadRecords {

// One record per file that was not skipped on every drive, in file order. `copies` names the
// drives (by DestinationIdentity of each card folder's project root) that now hold a verified
// copy: not the drives where it failed, nor those where a copy already was and was left alone.
std::vector<FileRecord> records(const CardCopyResult& result, const CardPlan& plan);

}  // namespace OffloadRecords
}  // namespace ardentwick
