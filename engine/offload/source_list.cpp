/*
 * Answers questions about a list of sources by walking it once per call, and turns the answer to
 * the duplicate question into the halves to queue. No state is kept between calls: a result
 * describes the lists as they were passed in. Where a lookup can match several sources, the first
 * in list order wins, so the order of the list matters to callers.
 */
#include "engine/offload/source_list.h"

#include <algorithm>

#include "engine/platform/paths.h"

namespace ardentwick {

namespace SourceList {

std::vector<DetectedSource> ready(const std::vector<DetectedSource>& sources) {
  std::vector<DetectedSource> result;
  std::copy_if(sources.begin(), sources.end(), std::back_inserter(result),
               [](const DetectedSource& source) { return source.isReady(); });
  return result;
}

std::vector<DetectedSource> toCopy(const std::vector<DetectedSource>& sources) {
  std::vector<DetectedSource> result;
  std::copy_if(sources.begin(), sources.end(), std::back_inserter(result),
               [](const DetectedSource& source) { return source.isToCopy(); });
  return result;
}

std::optional<std::size_t> remountIndex(
    const VolumeInfo& mounted, const std::vector<DetectedSource>& sources,
    const std::function<bool(const DetectedSource&)>& isVerified) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const DetectedSource& source = sources[i];
    // The caller's isVerified runs last, and so only for disconnected sources that have a volume.
    if (source.isConnected || !source.volume || isVerified(source)) continue;
    const VolumeInfo& listed = *source.volume;
    // A UUID on one side only never matches: a card without one could be any card.
    bool same = mounted.uuid ? listed.uuid == mounted.uuid
                             : !listed.uuid && paths::standardize(listed.url) ==
                                                   paths::standardize(mounted.url);
    // The index refers to the list as passed; adding or removing sources makes it stale.
    if (same) return i;
  }
  return std::nullopt;
}

std::vector<Uuid> overlapping(const std::vector<DetectedSource>& sources,
                              const std::vector<ProtectedFolder>& protectedFolders) {
  std::vector<Uuid> ids;
  for (const DetectedSource& source : sources) {
    // An empty halves list is what marks a source as not yet started.
    if (source.halves.empty() && SourceGuard::conflict(source, protectedFolders)) {
      ids.push_back(source.id());
    }
  }
  return ids;
}

std::optional<DetectedSource> cardHolding(const ProtectedFolder& folder,
                                          const std::vector<DetectedSource>& sources) {
  for (const DetectedSource& source : sources) {
    if (source.role != DetectedSource::Role::card) continue;
    bool holds = false;
    if (source.isConnected) {
      holds = SourceGuard::conflict(source, {folder}).has_value();
    } else {
      // Both UUIDs must exist before they are compared: two empty optionals compare equal, which
      // would tie the folder to a card that merely lacks a UUID.
      holds = source.volume && source.volume->uuid && folder.volumeUUID &&
              *source.volume->uuid == *folder.volumeUUID;
    }
    if (holds) return source;
  }
  return std::nullopt;
}

std::int64_t bytesToCopy(const std::vector<DetectedSource>& sources,
                         const std::vector<HalfState>& halves) {
  std::int64_t total = 0;
  for (const DetectedSource& source : sources) {
    // Nothing here matches halves to sources, so a source counted whole must not have its halves
    // passed in as well, or its bytes count twice.
    if (source.isToCopy()) total += source.totalBytes();
  }
  for (const HalfState& half : halves) total += half.remainingBytes();
  return total;
}

}  // namespace SourceList

namespace DuplicateResolution {

std::vector<HalfToCopy> halvesToCopy(const std::vector<CardHalf>& halves,
                                     const std::vector<DuplicateReport>& reports,
                                     DuplicateChoice choice) {
  std::vector<HalfToCopy> result;
  switch (choice) {
    case DuplicateChoice::newOnly:
      // With three halves and two reports, the third half is not queued.
      for (std::size_t i = 0; i < std::min(halves.size(), reports.size()); ++i) {
        std::optional<DuplicateReport> report;
        // A report without duplicates is dropped, so its half is copied whole.
        if (reports[i].hasDuplicates()) report = reports[i];
        result.push_back(HalfToCopy{halves[i], std::move(report)});
      }
      break;
    case DuplicateChoice::wholeCard:
      for (const CardHalf& half : halves) result.push_back(HalfToCopy{half, std::nullopt});
      break;
    case DuplicateChoice::cancel:
      break;
  }
  return result;
}

}  // namespace DuplicateResolution
}  // namespace ardentwick
