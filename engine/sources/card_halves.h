#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/media/media_kind.h"
#include "engine/media/source_file.h"
#include "engine/sources/card_state.h"

namespace ardentwick {

// The unit that is queued and copied: one captured-media kind of a card and its files.
struct CardHalf {
  MediaKind kind = MediaKind::video;
  std::vector<SourceFile> files;  // in the order of the source's list

  std::int64_t bytes() const;

  friend bool operator==(const CardHalf&, const CardHalf&) = default;
};

namespace CardHalves {

// An audio card is one audio half. Any other card is a video half with everything that is not
// a photo, then a photo half with the photos and their sidecars; a half without files is left
// out, so an empty list gives no halves.
std::vector<CardHalf> split(const std::vector<SourceFile>& files, MediaKind kind);

}  // namespace CardHalves

// What the status of a card needs to know about one of its queued halves.
struct HalfState {
  std::optional<CardState> state;  // nothing until the queue publishes one
  std::int64_t bytes = 0;          // source bytes, counted once, not per drive
  int destinationCount = 0;
  double lastFraction = 0;  // how far a half got before it failed

  // Source bytes still to copy: a copying half's bytes left over all drives, shared out per
  // drive; all of a queued half; nothing otherwise.
  std::int64_t remainingBytes() const;

  friend bool operator==(const HalfState&, const HalfState&) = default;
};

// The one status a card shows, folded from its halves' states.
struct TransferStatus {
  // Bytes are source bytes, counted once however many drives there are; a half's copying
  // counts every drive's writes, so the two stay apart.
  struct Copying {
    double fraction = 0;
    double bytesPerSecond = 0;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    friend bool operator==(const Copying&, const Copying&) = default;
  };
  // The rest mean for the card what they mean for each half.
  using Verifying = CardState::Verifying;
  using Failed = CardState::Failed;
  using Queued = CardState::Queued;
  using Verified = CardState::Verified;
  // Nothing queued yet.
  struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
  };

  using Value = std::variant<Copying, Verifying, Failed, Ready, Queued, Verified>;

  Value value;

  TransferStatus() : value(Ready{}) {}
  TransferStatus(Copying copying) : value(copying) {}
  TransferStatus(Verifying verifying) : value(verifying) {}
  TransferStatus(Failed failed) : value(std::move(failed)) {}
  TransferStatus(Ready ready) : value(ready) {}
  TransferStatus(Queued queued) : value(queued) {}
  TransferStatus(Verified verified) : value(verified) {}

  // True while copying, verifying or queued.
  bool isActive() const;

  // Folds the halves' states, given in the order the halves were queued. The first rule that
  // applies: no state at all is ready; every half verified is verified; nothing in flight and
  // something failed is the first failure; otherwise copying or verifying with fractions
  // weighted by the halves' bytes, or queued.
  static TransferStatus combine(const std::vector<HalfState>& halves);

  // How much of a card that stopped got through, for its progress bar: verified halves whole,
  // failed halves up to their last fraction, weighted by bytes.
  static double reachedFraction(const std::vector<HalfState>& halves);

  friend bool operator==(const TransferStatus&, const TransferStatus&) = default;
};

// For logs and test messages: "copying(0.125, 20, 50, 400)", "ready".
std::string describe(const TransferStatus& status);

}  // namespace ardentwick
