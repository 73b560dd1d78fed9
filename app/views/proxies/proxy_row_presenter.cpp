/*
 * Turns what the model knows about a card into plain values that a row can draw, without touching
 * a widget. It works in two steps: currentCard and earlierCard copy the model's entries into a
 * snapshot, then the two row overloads derive the title, detail, bar, status and offer from that
 * snapshot alone. Both overloads share bar and statusLabel, so a given state looks the same on
 * either kind of row. They part where there is no state: a current row falls back on its card
 * type, an earlier row on what was found on the drives.
 */
#include "app/views/proxies/proxy_row_presenter.h"

#include "app/model/app_model.h"
#include "engine/offload/transfer_text.h"
#include "engine/sources/card_type.h"

namespace ardentwick::ProxyRows {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// " · " between the parts of a one-line detail.
const QString kDot = QStringLiteral(" \u00B7 ");

}  // namespace

CurrentCard currentCard(const AppModel& model, const DetectedSource& source) {
  // The values follow the field order of CurrentCard, so a change of that order must be repeated
  // here.
  CurrentCard card{source, std::nullopt, std::nullopt, std::nullopt, false, false};
  // A card without an entry keeps std::nullopt, which later steps read as "no state", apart from
  // every ProxyState kind.
  if (auto state = model.proxies().states().find(source.id());
      state != model.proxies().states().end()) {
    card.state = state->second;
  }
  if (auto tally = model.proxies().tallies().find(source.id());
      tally != model.proxies().tallies().end()) {
    card.tally = tally->second;
  }
  // front() needs a non-empty list, and only the first half is looked up, so a card queued under
  // another half alone gets no folder name.
  if (!source.halves.empty()) {
    if (const QueuedCard* queued = model.offloads().queuedCard(source.halves.front())) {
      card.cardFolderName = queued->plan.cardFolderName;
    }
  }
  card.isProxyCard = model.proxies().isProxyCard(source);
  card.isQueued = model.proxies().order().isQueued(source.id());
  return card;
}

EarlierCard earlierCard(const AppModel& model, const OffloadedCard& card) {
  EarlierCard earlier{card, std::nullopt, std::nullopt, std::nullopt, false};
  if (auto info = model.proxies().earlierInfo().find(card.id);
      info != model.proxies().earlierInfo().end()) {
    earlier.info = info->second;
  }
  // States and tallies come from the same maps as for a current card, here keyed by the offloaded
  // card's id.
  if (auto state = model.proxies().states().find(card.id);
      state != model.proxies().states().end()) {
    earlier.state = state->second;
  }
  if (auto tally = model.proxies().tallies().find(card.id);
      tally != model.proxies().tallies().end()) {
    earlier.tally = tally->second;
  }
  earlier.canMake = model.proxies().canMake(card);
  return earlier;
}

QString title(const DetectedSource& source, const std::optional<std::string>& cardFolderName) {
  QString name = text(source.title());
  if (!cardFolderName) return name;
  // "Card03" becomes "Card 03"; a folder name without "Card" passes unchanged. The replacement
  // works on a temporary copy, not on the caller's string.
  return name + QStringLiteral(", ") +
         text(*cardFolderName).replace(QStringLiteral("Card"), QStringLiteral("Card "));
}

std::optional<ProxyState> shownState(const CurrentCard& card) {
  // The card's own state wins even when its type has no proxies; the type decides only when there
  // is no entry.
  if (card.state) return card.state;
  if (!CardTypes::supportsProxies(card.source.cardType)) return ProxyState::unsupported();
  return std::nullopt;
}

QString detail(const std::optional<ProxyState>& state, const std::optional<ProxyTally>& tally,
               const DetectedSource& source) {
  // A break in this switch leads to the contents line at the end, so a state that is making,
  // failed or done but has no tally still gets a detail.
  if (state) {
    switch (state->kind()) {
      case ProxyState::Kind::making:
      case ProxyState::Kind::failed:
      case ProxyState::Kind::done:
        if (tally) return text(ProxyText::count(*tally));
        break;
      case ProxyState::Kind::waiting:
        return QString::fromUtf8(kWaitingDetail);
      case ProxyState::Kind::unsupported:
        break;
    }
  }
  return text(TransferText::contents(source.files(), MediaKind::video));
}

bool opensFailures(const ProxyState& state, const std::optional<ProxyTally>& tally) {
  // These tests come first because the comparison below reads the tally.
  if (state.kind() != ProxyState::Kind::failed || !tally || tally->failures.empty()) return false;
  // The failure must be the one the tally itself yields. If the state failed with something else,
  // the clip list would not explain it, so the label stays plain text.
  return tally->state() == state;
}

Status statusLabel(const ProxyState& state, const std::optional<ProxyTally>& tally) {
  Status status;
  status.text = text(ProxyText::summary(state, tally));
  // Making and waiting keep the default secondary tone and have no symbol.
  switch (state.kind()) {
    case ProxyState::Kind::making:
    case ProxyState::Kind::waiting:
      status.equalDigits = true;
      break;
    case ProxyState::Kind::done:
      status.symbol = QStringLiteral("checkmark.circle.fill");
      status.tone = Tone::green;
      status.medium = true;
      break;
    case ProxyState::Kind::unsupported:
      status.tone = Tone::primary;
      status.medium = true;
      break;
    case ProxyState::Kind::failed:
      status.symbol = QStringLiteral("exclamationmark.triangle.fill");
      status.tone = Tone::red;
      status.opensFailures = opensFailures(state, tally);
      // Reads opensFailures, so it must follow the line that sets it.
      status.help = QString::fromUtf8(status.opensFailures ? kFailuresHelp : kFailureHelp);
      break;
  }
  return status;
}

Status trailing(const std::optional<ProxyState>& state, const std::optional<ProxyTally>& tally) {
  if (!state) return Status{QString::fromUtf8(ProxyText::none)};
  return statusLabel(*state, tally);
}

QString earlierDetail(const OffloadedCard& card, const std::optional<EarlierProxyInfo>& info,
                      const std::optional<ProxyState>& state,
                      const std::optional<ProxyTally>& tally) {
  const QString day = text(card.day);
  // Both are needed: a tally without a state falls through to the clip count found on the drives.
  if (tally && state) return day + kDot + text(ProxyText::count(*tally));
  if (info && info->missing) {
    const std::int64_t clips = info->missing->clips;
    // Only exactly 1 takes the singular, so an empty card reads "0 clips".
    return day + kDot +
           (clips == 1 ? QStringLiteral("1 clip") : QStringLiteral("%1 clips").arg(clips));
  }
  return day;
}

// The checks run from least to most known, and each return lets the next one rely on what it ruled
// out: no info yet, no job, a type without proxies, a copy without a result, and only then the
// counts.
Status earlierStatus(const std::optional<EarlierProxyInfo>& info) {
  if (!info) return Status{QStringLiteral("Checking\u2026")};
  if (!info->job) {
    return Status{QStringLiteral("Main drive not connected"),
                  QStringLiteral("externaldrive.badge.xmark")};
  }
  if (!CardTypes::supportsProxies(info->cardType)) {
    return Status{QStringLiteral("Make proxies in Resolve"), {}, Tone::primary, true};
  }
  if (!info->missing) {
    return Status{QStringLiteral("Couldn't read the copy"),
                  QStringLiteral("exclamationmark.triangle.fill"), Tone::red};
  }
  const ProxyPlanner::Missing& missing = *info->missing;
  // Comes before isComplete so that a card without clips gets its own text whatever that call
  // answers.
  if (missing.clips == 0) return Status{QStringLiteral("No clips to make proxies of")};
  if (missing.isComplete()) {
    return Status{QStringLiteral("Proxies made"), QStringLiteral("checkmark.circle.fill"),
                  Tone::green, true};
  }
  // Not complete, yet nothing is missing on the main drive, so what is missing can only be on the
  // backup.
  if (missing.missingOnMain <= 0) return Status{QStringLiteral("Proxies not on the backup yet")};
  // With 10 clips and 3 missing on the main drive this reads "7 of 10 proxies made".
  Status made{QStringLiteral("%1 of %2 proxies made")
                  .arg(missing.clips - missing.missingOnMain)
                  .arg(missing.clips)};
  made.equalDigits = true;
  return made;
}

// Only making shows a real fraction. Waiting is an empty bar, while failed and done are full bars
// told apart by colour.
std::optional<Bar> bar(const std::optional<ProxyState>& state) {
  if (!state) return std::nullopt;
  switch (state->kind()) {
    case ProxyState::Kind::unsupported:
      return std::nullopt;
    case ProxyState::Kind::making:
      return Bar{state->fraction(), BarColor::accent};
    case ProxyState::Kind::waiting:
      return Bar{0, BarColor::accent};
    case ProxyState::Kind::failed:
      return Bar{1, BarColor::red};
    case ProxyState::Kind::done:
      return Bar{1, BarColor::green};
  }
  return std::nullopt;
}

bool offersMake(const CurrentCard& card) {
  // Passes the card's own state, not the one from shownState, since the card type goes in as a
  // separate argument.
  return card.isProxyCard && !card.isQueued &&
         ProxyAction::canMake(card.state, CardTypes::supportsProxies(card.source.cardType));
}

Row row(const CurrentCard& card) {
  // Worked out once so that detail, bar and status agree on the same state, including the
  // "unsupported" fallback.
  std::optional<ProxyState> state = shownState(card);
  Row row;
  row.title = title(card.source, card.cardFolderName);
  row.detail = detail(state, card.tally, card.source);
  row.bar = bar(state);
  row.status = trailing(state, card.tally);
  row.offersMake = offersMake(card);
  return row;
}

Row row(const EarlierCard& card) {
  Row row;
  row.title = text(card.card.camera) + QStringLiteral(", ") + text(card.card.card);
  row.detail = earlierDetail(card.card, card.info, card.state, card.tally);
  row.bar = bar(card.state);
  // There is no shownState step here: without a state the bar is absent and earlierStatus handles
  // card types without proxies itself.
  row.status = card.state ? statusLabel(*card.state, card.tally) : earlierStatus(card.info);
  row.offersMake = card.canMake;
  return row;
}

std::vector<MenuEntry> menu(bool offersMake, bool hasProxyFolder) {
  // "Make Proxies" stays in the menu but disabled when not offered, whereas the folder entry is
  // left out altogether when there is no folder.
  std::vector<MenuEntry> entries{
      {QString::fromUtf8(kMakeProxies), MenuAction::makeProxies, offersMake}};
  if (hasProxyFolder) {
    entries.push_back({QString::fromUtf8(kShowInFileManager), MenuAction::showInFileManager, true});
  }
  return entries;
}

QString failuresHeadline(std::size_t count) {
  if (count == 1) return QStringLiteral("1 proxy couldn't be made");
  return QStringLiteral("%1 proxies couldn't be made").arg(count);
}

}  // namespace ardentwick::ProxyRows
