/*
 * Draws one line of text that is cut anew at each paint to fit the current width. m_text keeps the
 * whole text, so a label that is widened again shows more of it.
 */
#include "app/views/elided_label.h"

#include <QFontMetrics>
#include <QPainter>

namespace ardentwick {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  updateGeometry();
  update();
}

void ElidedLabel::setSecondary(bool secondary) {
  m_secondary = secondary;
  update();
}

QSize ElidedLabel::sizeHint() const {
  QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(m_text), metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  QFontMetrics metrics(font());
  // Room for one letter on each side of the ellipsis, so a layout may make the label narrower than
  // its text.
  return {metrics.horizontalAdvance(QStringLiteral("M\u2026M")), metrics.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(m_secondary ? QPalette::PlaceholderText : QPalette::WindowText));
  QString shown = fontMetrics().elidedText(m_text, Qt::ElideMiddle, width());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace ardentwick
