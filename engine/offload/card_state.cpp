/*
 * Writes a card's state as text by visiting the alternative it holds; the ones that carry data add
 * it in brackets, as in "verifying(0.5)".
 */
#include "engine/offload/card_state.h"

#include <sstream>

namespace ardentwick {
namespace {

// Joins several lambdas into one callable, from which overload resolution picks the one for the
// held type. An alternative that no lambda accepts stops the build.
template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace

std::string describe(const CardState& state) {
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
