/*
 * Turns sources, transfer statuses and drive figures into the plain values the sidebar rows draw,
 * with no widgets and no stored state. For a source, rowStatus comes first, and its result is
 * passed to cardRow, cardMenu or otherDriveRow. For a destination, destinationRow gathers the
 * texts and the capacity fractions, which stay between 0 and 1.
 */
#include "app/views/sidebar/sidebar_rows_presenter.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "engine/offload/transfer_text.h"

namespace ardentwick::SidebarRows {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QString pathText(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// NaN and negatives are 0, above 1 is 1.
double clamped(double fraction) {
  // Written as a negated test because comparisons with NaN are false: `fraction <= 0` would let
  // NaN through.
  if (!(fraction > 0)) return 0;
  return std::min(fraction, 1.0);
}

}  // namespace

TransferStatus rowStatus(const DetectedSource& source, const std::vector<HalfState>& halves) {
  // While a choice is waiting, the halves are ignored and the source counts as ready, whatever
  // they hold.
  if (source.isAwaitingChoice) return TransferStatus(TransferStatus::Ready{});
  return TransferStatus::combine(halves);
}

// Checks failure first, then verification, and asks for a badge text last. A status with none of
// these gets the default mark.
Mark mark(const TransferStatus& status) {
  if (const auto* failed = std::get_if<TransferStatus::Failed>(&status.value)) {
    return Mark{Mark::Kind::failed, text(failed->message), text(failed->message)};
  }
  if (std::holds_alternative<TransferStatus::Verified>(status.value)) {
    return Mark{Mark::Kind::verified, QString(), QStringLiteral("Safe to format")};
  }
  if (std::optional<std::string> badge = TransferText::sidebarBadge(status)) {
    return Mark{Mark::Kind::badge, text(*badge), text(*badge)};
  }
  return Mark{};
}

// Once work has started, the first three entries drop out and only Eject can remain. If ejecting
// isn't possible either, the list is empty and no menu opens.
std::vector<MenuEntry> cardMenu(const DetectedSource& source, const TransferStatus& status) {
  std::vector<MenuEntry> menu;
  bool started = source.hasStarted();
  if (!started && !source.isScanning &&
      (source.kind == MediaKind::video || source.cardType == CardType::unknown)) {
    menu.push_back({QStringLiteral("Change Camera…"), Action::changeCamera});
  }
  if (!started && !source.isAwaitingChoice && source.volume) {
    menu.push_back({QStringLiteral("Use a Folder on This Card…"), Action::useFolderOnCard});
  }
  if (!started) menu.push_back({QStringLiteral("Remove from List"), Action::removeFromList});
  if (source.canEject(status)) {
    menu.push_back({QStringLiteral("Eject"), Action::eject, true, true});
  }
  return menu;
}

CardRow cardRow(const DetectedSource& source, const TransferStatus& status) {
  CardRow row;
  row.name = text(source.title());
  row.detail = source.isScanning ? QStringLiteral("Reading card…") : text(source.groupLabel());
  row.tooltip = pathText(source.root);
  row.connected = source.isConnected;
  row.scanning = source.isScanning;
  row.mark = mark(status);
  // The same test adds the Eject entry in cardMenu, so the button and the menu agree for a given
  // status.
  row.showsEject = source.canEject(status);
  row.ejectTooltip = QStringLiteral("Eject ") + text(source.name());
  row.menu = cardMenu(source, status);
  return row;
}

OtherDriveRow otherDriveRow(const DetectedSource& source, const TransferStatus& status, bool busy) {
  OtherDriveRow row;
  row.name = text(source.name());
  row.detail = QStringLiteral("Not a card");
  row.menuTooltip = QStringLiteral("Use ") + text(source.name()) +
                    QStringLiteral(" as a card or as a destination");
  row.tooltip = pathText(source.root);
  row.actions.push_back({QStringLiteral("Use as Card"), Action::useAsCard});
  // Only this entry depends on `busy`; the others are offered the same way during an offload.
  row.actions.push_back({QStringLiteral("Use as Destination"), Action::useAsDestination, !busy});
  row.actions.push_back({QStringLiteral("Remove from List"), Action::removeFromList, true, true});
  if (source.canEject(status)) row.actions.push_back({QStringLiteral("Eject"), Action::eject});
  return row;
}

Capacity capacity(std::int64_t capacity, std::int64_t available, std::int64_t queuedBytes) {
  // An unknown or zero size gives the default value and avoids dividing by zero below.
  if (capacity < 1) return Capacity{};
  double whole = static_cast<double>(capacity);
  // With 1000 bytes in all, 250 available and 500 queued, used is 0.75 and queued 0.5. The sum may
  // pass 1; capacityValue and the bar's painting each limit it.
  return Capacity{clamped((whole - static_cast<double>(available)) / whole),
                  clamped(static_cast<double>(queuedBytes) / whole)};
}

QString capacityTooltip(std::int64_t queuedBytes) {
  if (queuedBytes < 1) return {};
  return QStringLiteral("Blue: ") + text(TransferText::size(queuedBytes)) +
         QStringLiteral(" waiting to be copied");
}

QString capacityValue(const Capacity& capacity) {
  // 0.75 and 0.5 are capped to 100 percent. Rounding down means 0.996 reads as 99, so 100 appears
  // only when the bar is full.
  double filled = std::min(capacity.used + capacity.queued, 1.0);
  return QString::number(static_cast<int>(std::floor(filled * 100))) + QStringLiteral(" percent");
}

DestinationRow destinationRow(const DestinationInfo& info, std::int64_t queuedBytes) {
  DestinationRow row;
  row.connected = info.isConnected;
  row.symbol = info.isConnected ? QStringLiteral("externaldrive")
                                : QStringLiteral("externaldrive.badge.xmark");
  row.name = text(info.name);
  row.tooltip = pathText(info.root);
  // Sizes are used only for a connected drive. Otherwise `bar` stays empty, which tells the row to
  // hide its capacity bar.
  if (info.isConnected) {
    row.detail = text(TransferText::size(info.available)) + QStringLiteral(" free");
    row.bar = capacity(info.capacity, info.available, queuedBytes);
    row.barTooltip = capacityTooltip(queuedBytes);
  } else {
    row.detail = QStringLiteral("Not connected");
  }
  return row;
}

}  // namespace ardentwick::SidebarRows
