/*
 * Picks the cards the Proxies tab lists and words its texts, in free functions that keep no state,
 * so each call reflects the model or value passed in.
 */
#include "app/views/proxies/proxies_tab_presenter.h"

#include "app/model/app_model.h"

namespace ardentwick::ProxiesTab {

std::vector<DetectedSource> rows(const AppModel& model) {
  std::vector<DetectedSource> listed;
  for (const DetectedSource& source : model.sources()) {
    // Either test is enough: a source with a proxy state stays listed even if isProxyCard()
    // rejects it, and one without a state still needs that test.
    if (model.proxies().states().count(source.id()) > 0 || model.proxies().isProxyCard(source)) {
      listed.push_back(source);
    }
  }
  return listed;
}

std::vector<OffloadedCard> earlier(const AppModel& model) {
  std::vector<OffloadedCard> cards;
  for (OffloadedCard& card : model.earlierCards()) {
    if (card.kind == MediaKind::video) cards.push_back(std::move(card));
  }
  return cards;
}

QString emptyDescription(bool makeProxies) {
  return makeProxies
             ? QStringLiteral("Proxies are made from the main drive once a card is safe to format.")
             : QStringLiteral("Turn on Make proxies to make them once a card is safe to format.");
}

std::optional<QString> barText(std::int64_t cardsMissingProxies) {
  // Zero or a negative count gives no text, and the view hides its bar on that.
  if (cardsMissingProxies < 1) return std::nullopt;
  if (cardsMissingProxies == 1) return QStringLiteral("1 card needs proxies");
  return QStringLiteral("%1 cards need proxies").arg(cardsMissingProxies);
}

int earlierHeadingTopInset(bool hasCurrentCards) { return hasCurrentCards ? 12 : 0; }

}  // namespace ardentwick::ProxiesTab
