/*
 * Keeps the running count of a card's proxy work and turns it into a state and into text.
 * clipProgress() moves the current clip's fraction and clipFinished() books its outcome; state()
 * is derived afresh from the counts and flags on each call, so nothing has to be kept in step with
 * it.
 */
#include "engine/proxies/proxy_tally.h"

#include <algorithm>

namespace ardentwick {

void ProxyTally::clipFinished(const ClipOutcome& outcome) {
  // The clip now counts as a whole one, so its fraction must go or it would be counted twice.
  current = 0.0;
  switch (outcome.kind()) {
    case ClipOutcome::Kind::made:
      ++made;
      break;
    case ClipOutcome::Kind::unsupported:
      ++unsupported;
      break;
    case ClipOutcome::Kind::failed:
      ++failed;
      failures.push_back(ClipFailure{outcome.clip(), outcome.reason()});
      break;
  }
}

void ProxyTally::clipProgress(double fraction) {
  // The comparison is false for NaN, which therefore becomes 0; 1.2 becomes 1.
  current = fraction > 0.0 ? std::min(fraction, 1.0) : 0.0;
}

void ProxyTally::endMirror(std::optional<std::string> error) {
  isMirroring = false;
  mirrorError = std::move(error);
}

ProxyState ProxyTally::state() const {
  // The order of these checks is the precedence: a failure of the whole card hides a stop, and
  // both hide any progress.
  if (failure) return ProxyState::failed(*failure);
  if (stopped) return ProxyState::failed(ProxyText::stopped);
  if (isMirroring) return ProxyState::making(1.0);
  if (finished() < clipCount) {
    // With 4 clips, 1 finished and the next half made, this is (1 + 0.5) / 4 = 0.375. A card with
    // no clips never gets here, so there is no division by zero.
    return ProxyState::making((static_cast<double>(finished()) + current) /
                              static_cast<double>(clipCount));
  }
  if (!(failed > 0)) {
    // Reached only when no clip failed, so failed clips hide a mirror error.
    if (mirrorError) return ProxyState::failed(*mirrorError);
    if (made == 0 && unsupported >= 1) return ProxyState::unsupported();
    return ProxyState::done();
  }
  if (failed == 1) return ProxyState::failed("1 proxy couldn't be made");
  return ProxyState::failed(std::to_string(failed) + " proxies couldn't be made");
}

namespace ProxyText {

std::string summary(const ProxyState& state, const std::optional<ProxyTally>& tally) {
  switch (state.kind()) {
    case ProxyState::Kind::making:
      if (!tally) return "Making proxies";
      if (tally->isMirroring) return "Copying proxies to the backup";
      // Names the clip being made, hence the + 1; the minimum keeps 4 finished of 4 from reading
      // "5 of 4".
      return "Making proxies, " +
             std::to_string(std::min(tally->clipCount, tally->finished() + 1)) + " of " +
             std::to_string(tally->clipCount);
    case ProxyState::Kind::failed:
      return state.text();
    case ProxyState::Kind::waiting:
      return "Waiting to make proxies";
    case ProxyState::Kind::unsupported:
      return "Make proxies in Resolve";
    case ProxyState::Kind::done: {
      if (!tally) return "Proxies made";
      if (tally->clipCount == 0) return "No clips to make proxies of";
      std::string text =
          tally->made == 1 ? "1 proxy made" : std::to_string(tally->made) + " proxies made";
      if (tally->unsupported == 1) {
        text += ", 1 clip needs Resolve";
      } else if (tally->unsupported >= 2) {
        text += ", " + std::to_string(tally->unsupported) + " clips need Resolve";
      }
      return text;
    }
  }
  return {};
}

std::string count(const ProxyTally& tally) {
  return std::to_string(tally.finished()) + " of " + std::to_string(tally.clipCount) +
         (tally.clipCount == 1 ? " clip" : " clips");
}

}  // namespace ProxyText

namespace ProxyAction {

bool canMake(const std::optional<ProxyState>& state, bool supportsProxies) {
  if (!supportsProxies) return false;
  if (!state) return true;
  // A missing main copy is told from other failures by its text alone.
  return state->kind() == ProxyState::Kind::failed && state->text() != ProxyText::noMainCopy;
}

}  // namespace ProxyAction
}  // namespace ardentwick
