#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "engine/copy/space_check.h"

namespace ardentwick {

// The answer given before an offload is planned: go ahead, or the alert to show instead.
struct StartCheck {
  // At least one drive lacks room for the offload plus its headroom.
  struct InsufficientSpace {
    std::vector<Shortfall> shortfalls;
    friend bool operator==(const InsufficientSpace&, const InsufficientSpace&) = default;
  };
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };
  // No project drive is available.
  struct NoDestinations {
    friend bool operator==(const NoDestinations&, const NoDestinations&) = default;
  };
  // One drive only (however many project roots it holds), and the user has not yet agreed to
  // copy to a single drive.
  struct ConfirmSingleDrive {
    friend bool operator==(const ConfirmSingleDrive&, const ConfirmSingleDrive&) = default;
  };

  using Value = std::variant<InsufficientSpace, Ready, NoDestinations, ConfirmSingleDrive>;

  Value value;

  StartCheck(InsufficientSpace insufficientSpace) : value(std::move(insufficientSpace)) {}
  StartCheck(Ready ready) : value(ready) {}
  StartCheck(NoDestinations noDestinations) : value(noDestinations) {}
  StartCheck(ConfirmSingleDrive confirmSingleDrive) : value(confirmSingleDrive) {}

  // Reads no drive: the free space of each comes in with the call, one entry per drive
  // (SpaceCheck::destinations). Asks, in this order: no drives, not enough space, a single
  // drive not yet confirmed; otherwise ready.
  static StartCheck evaluate(std::int64_t requiredBytes,
                             const std::vector<DestinationSpace>& destinations,
                             bool singleDriveConfirmed);

  friend bool operator==(const StartCheck&, const StartCheck&) = default;
};

}  // namespace ardentwick
