#include "engine/offload/start_check.h"

#include <algorithm>

namespace ardentwick {

StartCheck StartCheck::evaluate(std::int64_t requiredBytes,
                                const std::vector<DestinationSpace>& destinations,
                                bool singleDriveConfirmed) {
  if (destinations.empty()) return NoDestinations{};
  std::vector<Shortfall> shortfalls = SpaceCheck::shortfalls(requiredBytes, destinations);
  if (!shortfalls.empty()) return InsufficientSpace{std::move(shortfalls)};
  // Counts project roots, not drives: two roots on one drive are two copies.
  int roots = 0;
  for (const DestinationSpace& destination : destinations) {
    roots += std::max(1, destination.rootCount);
    if (roots > 1) break;
  }
  if (roots == 1 && !singleDriveConfirmed) return ConfirmSingleDrive{};
  return Ready{};
}

}  // namespace ardentwick
