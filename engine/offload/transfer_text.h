#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/space_check.h"
#include "engine/media/media_kind.h"
#include "engine/media/source_file.h"
#include "engine/sources/card_halves.h"

namespace ardentwick::TransferText {

// The two captions of a card's transfer row: left and right.
struct Captions {
  std::string leading;
  std::string trailing;

  friend bool operator==(const Captions&, const Captions&) = default;
};

// A byte count as shown to people ("1.5 MB").
std::string size(std::int64_t bytes);

// "3 clips, 1 photo, 2.1 GB"; "12 files, 1 GB" for audio cards and cards with neither clips
// nor photos. Other files are not counted beside clips or photos.
std::string contents(const std::vector<SourceFile>& files, MediaKind kind);

// "About 3 minutes" for the bytes left at this speed (at least one second); nothing when the
// speed is 0 or less.
std::optional<std::string> timeLeft(std::int64_t bytesRemaining, double bytesPerSecond);

Captions captions(const TransferStatus& status, std::int64_t cardBytes, int destinationCount);

// The status line under a card's row: time left, "Verifying", the failure, "Queued", ...
std::string status(const TransferStatus& status);

// The sidebar's short badge: percent while copying, "Verifying", "Queued"; nothing otherwise.
std::optional<std::string> sidebarBadge(const TransferStatus& status);

// The line under the source list; the first that applies: the shortfalls, no drive, nothing to
// copy, or the size to copy and the drives it fits on.
std::string footer(std::int64_t bytesToCopy, const std::vector<std::string>& destinationNames,
                   const std::vector<Shortfall>& shortfalls);

}  // namespace ardentwick::TransferText
