/*
 * Shows a bubble beside an anchor widget, as a child of the anchor's window and not a window of
 * its own. popUp() places and shows it, starts the event filters and gives a control the focus;
 * place() runs again when the anchor or a widget around it moves, resizes or is laid out. Escape
 * or a click elsewhere in the window goes through dismiss(), which hides it and then emits
 * dismissed(). A plain hide() also removes the filters and can hand the focus back, in
 * hideEvent(), but emits nothing.
 */
#include "app/views/popover.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ardentwick {

namespace {

constexpr int kGap = 2;          // between the anchor's edge and the arrow's tip
constexpr int kShadowDrop = 3;   // the shadow falls a little below the bubble
constexpr int kShadowAlpha = 4;  // per ring of the shadow, rings adding up towards the bubble

bool takesTab(const QWidget* widget) {
  return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

}  // namespace

Popover::Popover(QWidget* anchor, QWidget* content)
    : QWidget(anchor->window()), m_anchor(anchor), m_content(content) {
  // A child that was not hidden explicitly would appear together with its window.
  hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kShadow + kArrowLength + kInset, kShadow + kInset, kShadow + kInset,
                             kShadow + kInset);
  layout->addWidget(content);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

Popover::~Popover() {
  watchAncestors(false);
  qApp->removeEventFilter(this);
}

QRect Popover::bubbleRect() const {
  return rect().adjusted(kShadow + kArrowLength, kShadow, -kShadow, -kShadow);
}

QPoint Popover::arrowTip() const { return {kShadow, m_arrowY}; }

void Popover::popUp(QWidget* focus) {
  QWidget* before = QApplication::focusWidget();
  // Remembered only from outside the popover, so a second popUp() with the focus already inside
  // keeps the widget to return to.
  if (before != nullptr && before->window() == window() && !isAncestorOf(before)) {
    m_focusBefore = before;
  }
  adjustSize();
  place();
  show();
  raise();
  watchAncestors(true);
  qApp->installEventFilter(this);
  if (focus == nullptr) {
    // The default button, as in a dialog; else the first control.
    for (QPushButton* button : findChildren<QPushButton*>()) {
      if (button->isDefault() && takesTab(button)) focus = button;
    }
  }
  if (focus == nullptr) {
    for (QWidget* widget = nextInFocusChain(); widget != this;
         widget = widget->nextInFocusChain()) {
      if (isAncestorOf(widget) && takesTab(widget)) {
        focus = widget;
        break;
      }
    }
  }
  if (focus != nullptr) focus->setFocus(Qt::PopupFocusReason);
}

void Popover::place() {
  QWidget* host = parentWidget();
  if (!m_anchor || host == nullptr) return;
  const QRect anchor(m_anchor->mapTo(host, QPoint(0, 0)), m_anchor->size());
  // Keeps below the top of the list the anchor is in: what is above it (the toolbar) shows.
  int top = 0;
  for (QWidget* widget = m_anchor->parentWidget(); widget != nullptr && widget != host;
       widget = widget->parentWidget()) {
    if (auto* list = qobject_cast<QAbstractScrollArea*>(widget)) {
      top = list->viewport()->mapTo(host, QPoint(0, 0)).y();
      break;
    }
  }
  const QSize size = sizeHint();
  const int centre = anchor.center().y();
  int y = centre - size.height() / 2;
  // The top limit is applied last and wins when there is too little room. With the centre at 100,
  // a height of 80 and a top of 70, y goes from 60 to 70.
  y = std::max(top, std::min(y, host->height() - size.height()));
  // The tip lies kShadow inside the widget: for an anchor whose right() is 199, the widget starts
  // at 202 - kShadow and the tip is at 202.
  int x = anchor.right() + 1 + kGap - kShadow;
  x = std::max(0, std::min(x, host->width() - size.width()));
  const int lowest = kShadow + kRadius + kArrowHalfWidth;
  const int highest = size.height() - kShadow - kRadius - kArrowHalfWidth;
  // The arrow still points at the anchor's centre after y was shifted, but stays off the rounded
  // corners. The inner max keeps the bounds in order, as std::clamp requires, when the popover has
  // little height.
  m_arrowY = std::clamp(centre - y, lowest, std::max(lowest, highest));
  setGeometry(x, y, size.width(), size.height());
  update();
}

void Popover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bubble = QRectF(bubbleRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(bubble, kRadius, kRadius);
  QPainterPath arrow;
  const QPointF tip = QPointF(arrowTip()) + QPointF(0.5, 0);
  arrow.moveTo(tip);
  // One pixel inside the bubble, so the two shapes overlap and unite without a line between them.
  arrow.lineTo(bubble.left() + 1, m_arrowY - kArrowHalfWidth);
  arrow.lineTo(bubble.left() + 1, m_arrowY + kArrowHalfWidth);
  arrow.closeSubpath();
  shape = shape.united(arrow);

  // A soft shadow: rings round the shape, each a little darker towards it.
  painter.save();
  painter.translate(0, kShadowDrop);
  for (int ring = kShadow; ring >= 1; --ring) {
    // A stroke is centred on the outline, so a pen of 2 * ring reaches ring pixels outwards; the
    // fill drawn afterwards covers what falls inside the shape.
    QPen pen(QColor(0, 0, 0, kShadowAlpha), 2.0 * ring);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.strokePath(shape, pen);
  }
  painter.restore();

  QColor edge = palette().color(QPalette::WindowText);
  edge.setAlphaF(0.22);
  painter.fillPath(shape, palette().color(QPalette::Window));
  painter.strokePath(shape, QPen(edge, 1.0));
}

void Popover::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Popover::hideEvent(QHideEvent* event) {
  watchAncestors(false);
  qApp->removeEventFilter(this);
  // A widget outside that has taken the focus meanwhile keeps it.
  if (m_focusBefore &&
      (QApplication::focusWidget() == nullptr || isAncestorOf(QApplication::focusWidget()))) {
    m_focusBefore->setFocus(Qt::PopupFocusReason);
  }
  QWidget::hideEvent(event);
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // A click elsewhere in the window dismisses it, and does nothing else.
      auto* widget = qobject_cast<QWidget*>(watched);
      // Presses in other windows leave the popover open.
      if (widget != nullptr && isVisible() && widget->window() == window() && widget != this &&
          !isAncestorOf(widget)) {
        dismiss();
        return true;
      }
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
      if (watched != this && isVisible() && watched->isWidgetType() &&
          (watched == m_anchor || static_cast<QWidget*>(watched)->isAncestorOf(m_anchor))) {
        place();
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

bool Popover::focusNextPrevChild(bool next) {
  // Tab goes round the popover's controls and never out of it.
  QWidget* current = QApplication::focusWidget();
  if (current == nullptr || !isAncestorOf(current)) current = this;
  QWidget* widget = current;
  do {
    widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain();
    if (isAncestorOf(widget) && takesTab(widget)) {
      widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  } while (widget != current);
  // True even when no control takes Tab, which tells Qt that the key was dealt with.
  return true;
}

void Popover::dismiss() {
  if (!isVisible()) return;
  hide();
  emit dismissed();
}

// Puts the filter on the anchor and its parents up to the host, or takes it off. m_watching makes
// a repeated call do nothing, as when the destructor runs after hideEvent().
void Popover::watchAncestors(bool watch) {
  if (watch == m_watching) return;
  m_watching = watch;
  for (QWidget* widget = m_anchor; widget != nullptr; widget = widget->parentWidget()) {
    if (watch) {
      widget->installEventFilter(this);
    } else {
      widget->removeEventFilter(this);
    }
    if (widget == parentWidget()) break;
  }
}

}  // namespace ardentwick
