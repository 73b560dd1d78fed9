/*
 * Turns an entry's title, state and callback into an action of a menu.
 */
#include "app/views/common/menu_builder.h"

#include <utility>

namespace ardentwick::MenuBuilder {

void add(QMenu& menu, const QString& title, bool enabled, bool separatorBefore,
         const QString& actionName, std::function<void()> run) {
  if (separatorBefore) menu.addSeparator();
  QAction* action = menu.addAction(title);
  action->setEnabled(enabled);
  if (!actionName.isEmpty()) action->setObjectName(actionName);
  // With the menu as context, the connection ends when the menu is destroyed.
  QObject::connect(action, &QAction::triggered, &menu, std::move(run));
}

}  // namespace ardentwick::MenuBuilder
