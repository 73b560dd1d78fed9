#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/offload/duplicate_prompt.h"
#include "engine/platform/uuid.h"
#include "engine/platform/volume_info.h"
#include "engine/project/duplicate_check.h"
#include "engine/sources/card_halves.h"
#include "engine/sources/detected_source.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

// Questions about the listed sources that depend only on the sources themselves.
namespace SourceList {

// The sources that are ready to offload, in list order.
std::vector<DetectedSource> ready(const std::vector<DetectedSource>& sources);
// The sources whose bytes are all still to copy, in list order: the ready ones and those whose
// offload has started but is not yet queued.
std::vector<DetectedSource> toCopy(const std::vector<DetectedSource>& sources);

// The first disconnected, unverified source on a volume that the newly mounted volume is: by
// UUID when the mounted volume has one, else by mount point among sources without a UUID.
std::optional<std::size_t> remountIndex(
    const VolumeInfo& mounted, const std::vector<DetectedSource>& sources,
    const std::function<bool(const DetectedSource&)>& isVerified);

// Ids, in list order, of the sources not yet started that overlap a protected folder.
std::vector<Uuid> overlapping(const std::vector<DetectedSource>& sources,
                              const std::vector<ProtectedFolder>& protectedFolders);

// The first listed card that holds the folder: a connected one by path or volume, a
// disconnected one by its remembered volume UUID.
std::optional<DetectedSource> cardHolding(const ProtectedFolder& folder,
                                          const std::vector<DetectedSource>& sources);

// Bytes an offload still has to read: every source to copy whole, plus what the given halves
// have left.
std::int64_t bytesToCopy(const std::vector<DetectedSource>& sources,
                         const std::vector<HalfState>& halves);

}  // namespace SourceList

namespace DuplicateResolution {

// A half to queue, with the report whose backed-up files it skips, or none to copy it whole.
struct HalfToCopy {
  CardHalf half;
  std::optional<DuplicateReport> report;

  friend bool operator==(const HalfToCopy&, const HalfToCopy&) = default;
};

// The halves to queue after the duplicate question: with newOnly each half keeps its report
// when the report found something (the lists are paired up to the shorter); with wholeCard
// every half goes whole; with cancel nothing goes.
std::vector<HalfToCopy> halvesToCopy(const std::vector<CardHalf>& halves,
                                     const std::vector<DuplicateReport>& reports,
                                     DuplicateChoice choice);

}  // namespace DuplicateResolution
}  // namespace ardentwick
