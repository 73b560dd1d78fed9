#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/model/model_values.h"
#include "app/views/common/menu_entry.h"
#include "engine/sources/card_halves.h"
#include "engine/sources/detected_source.h"

namespace ardentwick {

// What the sidebar's rows show and offer, computed from the model's values without widgets.
namespace SidebarRows {

// The status a row shows: ready while the duplicate question about the source waits, else
// its halves' states folded into one.
TransferStatus rowStatus(const DetectedSource& source, const std::vector<HalfState>& halves);

// The actions of the rows' menus.
enum class Action {
  changeCamera,
  useFolderOnCard,
  removeFromList,
  eject,
  useAsCard,
  useAsDestination
};

using MenuEntry = ardentwick::MenuEntry<Action>;

// The status mark at a card row's trailing end.
struct Mark {
  enum class Kind { none, failed, verified, badge };
  Kind kind = Kind::none;
  QString text;            // the badge, or the failure message
  QString accessibleName;  // the failure message, or "Safe to format"

  friend bool operator==(const Mark&, const Mark&) = default;
};

struct CardRow {
  QString name;     // the card's title
  QString detail;   // "Reading card…" or the group label
  QString tooltip;  // the root's path
  bool connected = true;
  bool scanning = false;
  Mark mark;
  bool showsEject = false;
  QString ejectTooltip;
  std::vector<MenuEntry> menu;

  friend bool operator==(const CardRow&, const CardRow&) = default;
};
CardRow cardRow(const DetectedSource& source, const TransferStatus& status);
// The card row's context menu; may be empty.
std::vector<MenuEntry> cardMenu(const DetectedSource& source, const TransferStatus& status);
Mark mark(const TransferStatus& status);

struct OtherDriveRow {
  QString name;
  QString detail;       // "Not a card"
  QString menuTooltip;  // "Use <name> as a card or as a destination"
  QString tooltip;      // the root's path
  std::vector<MenuEntry> actions;

  friend bool operator==(const OtherDriveRow&, const OtherDriveRow&) = default;
};
OtherDriveRow otherDriveRow(const DetectedSource& source, const TransferStatus& status, bool busy);

// The two parts of a drive's capacity bar, as fractions of the drive.
struct Capacity {
  double used = 0;
  double queued = 0;

  friend bool operator==(const Capacity&, const Capacity&) = default;
};
Capacity capacity(std::int64_t capacity, std::int64_t available, std::int64_t queuedBytes);
// Empty when nothing waits; else "Blue: <size> waiting to be copied".
QString capacityTooltip(std::int64_t queuedBytes);
// The bar's accessibility value: the whole percent of used and queued together, at most 100,
// followed by " percent".
QString capacityValue(const Capacity& capacity);

struct DestinationRow {
  QString symbol;  // "externaldrive", or "externaldrive.badge.xmark" when not connected
  QString name;
  bool connected = false;
  QString detail;  // "<size> free" or "Not connected"
  std::optional<Capacity> bar;
  QString barTooltip;
  QString tooltip;  // the project folder's path

  friend bool operator==(const DestinationRow&, const DestinationRow&) = default;
};
DestinationRow destinationRow(const DestinationInfo& info, std::int64_t queuedBytes);

}  // namespace SidebarRows
}  // namespace ardentwick
