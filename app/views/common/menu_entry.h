#pragma once

#include <QString>

namespace ardentwick {

// One entry of a context menu as a presenter gives it: the title, whether it can be chosen,
// whether a divider comes before it, and what choosing it does, as the presenter's own action.
template <typename Action>
struct MenuEntry {
  QString title;
  Action action{};
  bool enabled = true;
  bool separatorBefore = false;

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

}  // namespace ardentwick
