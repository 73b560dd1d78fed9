/*
 * Renders a half's copy state as one line of text by visiting its variant; the card-level describe
 * relies on it for the states both share.
 */
#include "engine/sources/card_state.h"

#include "engine/platform/overloaded.h"

#include <sstream>

namespace ardentwick {
std::string describe(const CardState& state) {
  // The stream's default precision applies, so a fraction of one third prints as 0.333333.
  std::ostringstream out;
  std::visit(
      Overloaded{
          [&](const CardState::Copying& copying) {
            out << "copying(" << copying.fraction << ", " << copying.bytesPerSecond << ", "
                << copying.bytesDone << ", " << copying.bytesTotal << ")";
          },
          [&](const CardState::Verifying& verifying) {
            out << "verifying(" << verifying.fraction << ")";
          },
          [&](const CardState::Failed& failed) { out << "failed(" << failed.message << ")"; },
          [&](const CardState::Queued&) { out << "queued"; },
          [&](const CardState::Verified&) { out << "verified"; },
      },
      state.value);
  return out.str();
}

}  // namespace ardentwick
