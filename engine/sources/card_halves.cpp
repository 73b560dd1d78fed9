/*
 * Splits a card's files into halves that are queued separately, and folds the halves' states back
 * into one status for the card. A copying half reports bytes and speed summed over all drives,
 * whereas a card shows source bytes, so the folding code either divides by the drive count or
 * multiplies a fraction by the half's own size. A half with no state yet still adds its bytes to
 * the card's total. Progress is weighted by bytes, so a large half moves the bar more than a small
 * one.
 */
#include "engine/sources/card_halves.h"

#include "engine/platform/overloaded.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/media/photo_files.h"

namespace ardentwick {
namespace {

// False when there is no state, so an unpublished half counts as neither verified, failed nor in
// flight.
template <class Case>
bool holds(const std::optional<CardState>& state) {
  return state && std::holds_alternative<Case>(state->value);
}

bool inFlight(const std::optional<CardState>& state) {
  return holds<CardState::Queued>(state) || holds<CardState::Copying>(state) ||
         holds<CardState::Verifying>(state);
}

}  // namespace

std::int64_t CardHalf::bytes() const {
  std::int64_t total = 0;
  for (const SourceFile& file : files) total += file.size;
  return total;
}

namespace CardHalves {

// Video and photo kinds are divided alike, and either can yield both halves. Audio is not divided,
// so photos on an audio card stay in its one half.
std::vector<CardHalf> split(const std::vector<SourceFile>& files, MediaKind kind) {
  std::vector<CardHalf> halves;
  switch (kind) {
    case MediaKind::audio:
      if (!files.empty()) halves.push_back(CardHalf{MediaKind::audio, files});
      return halves;
    case MediaKind::video:
    case MediaKind::photo:
      break;
  }
  PhotoFiles::Split divided = PhotoFiles::split(files);
  if (!divided.other.empty()) {
    halves.push_back(CardHalf{MediaKind::video, std::move(divided.other)});
  }
  if (!divided.photos.empty()) {
    halves.push_back(CardHalf{MediaKind::photo, std::move(divided.photos)});
  }
  return halves;
}

}  // namespace CardHalves

std::int64_t HalfState::remainingBytes() const {
  if (!state) return 0;
  return std::visit(Overloaded{
                        [&](const CardState::Copying& copying) -> std::int64_t {
                          // Done and total count every drive's writes together.
                          std::int64_t left =
                              std::max<std::int64_t>(0, copying.bytesTotal - copying.bytesDone);
                          // With 400 bytes in total, 100 done and two drives, 300 / 2 = 150 source
                          // bytes are left. The lower bound of 1 avoids dividing by zero, as
                          // destinationCount starts at 0.
                          return left / std::max(1, destinationCount);
                        },
                        [&](const CardState::Queued&) -> std::int64_t { return bytes; },
                        [](const CardState::Verifying&) -> std::int64_t { return 0; },
                        [](const CardState::Failed&) -> std::int64_t { return 0; },
                        [](const CardState::Verified&) -> std::int64_t { return 0; },
                    },
                    state->value);
}

// Each alternative is listed without a catch-all, so adding one to the variant fails to compile
// until it is handled here.
bool TransferStatus::isActive() const {
  return std::visit(Overloaded{
                        [](const Copying&) { return true; },
                        [](const Verifying&) { return true; },
                        [](const Queued&) { return true; },
                        [](const Failed&) { return false; },
                        [](const Ready&) { return false; },
                        [](const Verified&) { return false; },
                    },
                    value);
}

TransferStatus TransferStatus::combine(const std::vector<HalfState>& halves) {
  bool anyState = false;
  // Stays true for an empty list, which is why anyState has to be tested before it below.
  bool allVerified = true;
  bool anyInFlight = false;
  const CardState::Failed* firstFailure = nullptr;
  for (const HalfState& half : halves) {
    if (half.state) anyState = true;
    if (!holds<CardState::Verified>(half.state)) allVerified = false;
    if (inFlight(half.state)) anyInFlight = true;
    if (!firstFailure && half.state) {
      // get_if gives null for any other state, so the search goes on to the next half. The pointer
      // refers into `halves` and is copied from before returning.
      firstFailure = std::get_if<CardState::Failed>(&half.state->value);
    }
  }
  if (!anyState) return Ready{};
  if (allVerified) return Verified{};
  // Halves the queue has not published yet do not hold back a failure.
  if (!anyInFlight && firstFailure) return *firstFailure;

  std::int64_t total = 0;
  double done = 0;
  double readBack = 0;
  double speed = 0;
  bool anyCopying = false;
  bool anyVerifying = false;
  for (const HalfState& half : halves) {
    const double bytes = static_cast<double>(half.bytes);
    // Counted before the skip, so a half without a state keeps the fraction from reaching 1 too
    // early.
    total += half.bytes;
    if (!half.state) continue;
    std::visit(Overloaded{
                   [&](const CardState::Copying& copying) {
                     anyCopying = true;
                     // A 300-byte half at 0.5 beside a queued 100-byte half gives 150 done of 400,
                     // a fraction of 0.375.
                     done += copying.fraction * bytes;
                     // A half's speed counts every drive's writes; the card shows source bytes.
                     speed += copying.bytesPerSecond / std::max(1, half.destinationCount);
                   },
                   [&](const CardState::Verifying& verifying) {
                     anyVerifying = true;
                     // Verifying starts after copying, so the half counts as fully copied while
                     // its read-back is partial.
                     done += bytes;
                     readBack += verifying.fraction * bytes;
                   },
                   [&](const CardState::Failed&) {
                     // Reached only while another half is in flight. Counting the failed half
                     // whole lets the bar still run to its end.
                     done += bytes;
                     readBack += bytes;
                   },
                   [&](const CardState::Verified&) {
                     done += bytes;
                     readBack += bytes;
                   },
                   [](const CardState::Queued&) {},
               },
               half.state->value);
  }

  // Copying outranks verifying: one half still copying makes the whole card copying. A total of
  // zero gives fraction 0 instead of a division by zero.
  if (anyCopying) {
    return Copying{total <= 0 ? 0 : done / static_cast<double>(total), speed, std::llround(done),
                   total};
  }
  // With 300 bytes verifying at 0.5 and 100 verified, this is (150 + 100) / 400 = 0.625.
  if (anyVerifying) return Verifying{total <= 0 ? 0 : readBack / static_cast<double>(total)};
  // Also the result when one half is verified and another has no state yet.
  return Queued{};
}

// With 300 bytes verified and 100 failed at 0.4, this is 340 / 400 = 0.85. Halves in other states
// add to the total only.
double TransferStatus::reachedFraction(const std::vector<HalfState>& halves) {
  std::int64_t total = 0;
  double reached = 0;
  for (const HalfState& half : halves) {
    const double bytes = static_cast<double>(half.bytes);
    total += half.bytes;
    if (holds<CardState::Verified>(half.state)) reached += bytes;
    if (holds<CardState::Failed>(half.state)) reached += half.lastFraction * bytes;
  }
  if (total <= 0) return 0;
  return reached / static_cast<double>(total);
}

std::string describe(const TransferStatus& status) {
  std::ostringstream out;
  // Copying has its own branch because the card's Copying is a different type from CardState's and
  // cannot convert to it; the exact overloads win over the generic one.
  std::visit(Overloaded{
                 [&](const TransferStatus::Copying& copying) {
                   out << "copying(" << copying.fraction << ", " << copying.bytesPerSecond << ", "
                       << copying.bytesDone << ", " << copying.bytesTotal << ")";
                 },
                 [&](const TransferStatus::Ready&) { out << "ready"; },
                 // Verifying, failed, queued and verified read as a half's do.
                 [&](const auto& shared) { out << describe(CardState(shared)); },
             },
             status.value);
  return out.str();
}

}  // namespace ardentwick
