#pragma once

#include <QMenu>
#include <QString>

#include <functional>
#include <vector>

#include "app/views/common/menu_entry.h"

namespace ardentwick::MenuBuilder {

// Adds one entry to `menu`; `run` is called when it is chosen, with the menu alive.
void add(QMenu& menu, const QString& title, bool enabled, bool separatorBefore,
         const QString& actionName, std::function<void()> run);

// Adds `entries` to `menu`. `actionName`, when given, names each entry's QAction; `run` is what
// choosing an entry does.
template <typename Action>
void fill(QMenu& menu, const std::vector<MenuEntry<Action>>& entries,
          const std::function<QString(Action)>& actionName,
          const std::function<void(Action)>& run) {
  for (const MenuEntry<Action>& entry : entries) {
    const Action action = entry.action;
    add(menu, entry.title, entry.enabled, entry.separatorBefore,
        actionName ? actionName(action) : QString(), [run, action] { run(action); });
  }
}

// A menu of `entries` named `menuName` that deletes itself once closed.
template <typename Action>
QMenu* build(QWidget* parent, const QString& menuName,
             const std::vector<MenuEntry<Action>>& entries,
             const std::function<QString(Action)>& actionName,
             const std::function<void(Action)>& run) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(menuName);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  fill(*menu, entries, actionName, run);
  return menu;
}

}  // namespace ardentwick::MenuBuilder
