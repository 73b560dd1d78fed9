#include "engine/offload/start_check.h"

namespace ardentwick {

StartCheck StartCheck::evaluate(std::int64_t requiredBytes,
                                const std::vector<DestinationSpace>& destinations,
                                bool singleDriveConfirmed) {
  if (destinations.empty()) return NoDestinations{};
  std::vector<Shortfall> shortfalls = SpaceCheck::shortfalls(requiredBytes, destinations);
  if (!shortfalls.empty()) return InsufficientSpace{std::move(shortfalls)};
  // Counts drives, not roots: two roots on one drive are two copies that one failing disk
  // loses together.
  if (destinations.size() == 1 && !singleDriveConfirmed) return ConfirmSingleDrive{};
  return Ready{};
}

}  // namespace ardentwick
