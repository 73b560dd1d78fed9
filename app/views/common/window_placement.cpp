#include "app/views/common/window_placement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ardentwick::WindowPlacement {

QPoint position(const QRect& frame, const QRect& over, const QRect& screen, bool first) {
  QRect placed = frame;
  if (first) placed.moveCenter(over.center());
  // The right and bottom edges first, so a window larger than the screen keeps its title bar
  // and left edge on it.
  placed.moveRight(std::min(placed.right(), screen.right()));
  placed.moveBottom(std::min(placed.bottom(), screen.bottom()));
  placed.moveLeft(std::max(placed.left(), screen.left()));
  placed.moveTop(std::max(placed.top(), screen.top()));
  return placed.topLeft();
}

void place(QWidget& window, bool first) {
  const QWidget* parent = window.parentWidget();
  if (parent == nullptr) return;
  const QWidget* over = parent->window();
  const QScreen* screen = over->screen() != nullptr ? over->screen() : window.screen();
  if (screen == nullptr) return;
  window.move(
      position(window.frameGeometry(), over->frameGeometry(), screen->availableGeometry(), first));
}

}  // namespace ardentwick::WindowPlacement
