#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace ardentwick {

// Where a window of its own that is opened from another goes: centred over that window the
// first time, afterwards where the user left it; either way as much of it on the screen as fits,
// its top left corner first.
namespace WindowPlacement {

// The top left corner of `frame` (the window with its frame) centred over `over`, or left where
// it is when not `first`, then moved within `screen`.
QPoint position(const QRect& frame, const QRect& over, const QRect& screen, bool first);

// Moves `window` (a window of its own, about to be shown) to its position over its parent's
// window, on the screen that window is on. Nothing without a parent.
void place(QWidget& window, bool first);

}  // namespace WindowPlacement
}  // namespace ardentwick
