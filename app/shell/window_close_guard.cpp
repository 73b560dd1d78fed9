/*
 * Holds back a window's close event until a callback, run at that moment, allows it.
 */
#include "app/shell/window_close_guard.h"

#include <QEvent>

#include <utility>

namespace ardentwick {

WindowCloseGuard::WindowCloseGuard(QObject* window, std::function<bool()> shouldClose)
    : QObject(window), m_shouldClose(std::move(shouldClose)) {
  window->installEventFilter(this);
}

bool WindowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
  // An empty callback lets the close through; other events do not run it.
  if (event->type() == QEvent::Close && watched == parent() && m_shouldClose && !m_shouldClose()) {
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ardentwick
