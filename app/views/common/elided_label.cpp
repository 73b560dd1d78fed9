/*
 * Draws text that is shortened or wrapped to the width it has. linesFor() alone decides how the
 * text is broken; painting, height, the elision test and the tooltip all ask it, so they agree
 * with one another. Nothing is cached: each call lays the text out again at the width given.
 * Setters that can change the size call updateGeometry() as well as update().
 */
#include "app/views/common/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cmath>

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

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  m_mode = mode;
  update();
}

void ElidedLabel::setHorizontalAlignment(Qt::Alignment alignment) {
  // Only the horizontal part is kept, because paintEvent() adds the vertical centring itself.
  m_alignment = alignment & Qt::AlignHorizontal_Mask;
  update();
}

void ElidedLabel::setMaximumLines(int lines) {
  // Zero or less counts as one line. linesFor() relies on this: with a maximum of 0 its test for
  // the last line would never be true.
  m_maximumLines = std::max(1, lines);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(m_maximumLines > 1);
  setSizePolicy(policy);
  updateGeometry();
  update();
}

QStringList ElidedLabel::linesFor(int width, bool* elided) const {
  const QFontMetrics metrics(font());
  if (elided != nullptr) *elided = false;
  // There is nothing to wrap at a width of zero or less, so that case is treated as one line too,
  // with a negative width taken as 0.
  if (m_maximumLines == 1 || width <= 0) {
    const QString shown = metrics.elidedText(m_text, m_mode, std::max(width, 0));
    if (elided != nullptr) *elided = shown != m_text;
    return {shown};
  }
  QStringList lines;
  QTextLayout layout(m_text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // With a maximum of 2, the first line is added below as it wrapped; the second finds one line
    // in the list and takes all the remaining text. Text that ends sooner leaves the loop
    // normally, and `elided` stays false.
    if (lines.size() == m_maximumLines - 1) {
      // The last line takes the rest, shortened at its end, or in its middle in that mode so
      // the text's end still shows.
      const QString rest = m_text.mid(line.textStart());
      const QString shown = metrics.elidedText(
          rest, m_mode == Qt::ElideMiddle ? Qt::ElideMiddle : Qt::ElideRight, width);
      if (elided != nullptr) *elided = shown != rest;
      lines.append(shown);
      break;
    }
    // The space at a break belongs to the line before it and would push centred or trailing text
    // out of place.
    lines.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

bool ElidedLabel::isElided() const {
  bool elided = false;
  linesFor(contentsRect().width(), &elided);
  return elided;
}

QString ElidedLabel::toolTipShown() const {
  if (!isElided()) return toolTip();
  // The text is not repeated when the tooltip set on the label is the same.
  if (toolTip().isEmpty() || toolTip() == m_text) return m_text;
  return m_text + QLatin1Char('\n') + toolTip();
}

QSize ElidedLabel::sizeHint() const {
  // Rounded up: at a width rounded down the whole text would be shortened.
  const QFontMetricsF metrics(font());
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(m_text))) + 1,
          QFontMetrics(font()).height()};
}

// Room for a letter, the ellipsis and a letter, so a layout can make the label far narrower than
// its text.
QSize ElidedLabel::minimumSizeHint() const {
  QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(QStringLiteral("M\u2026M")), metrics.height()};
}

int ElidedLabel::heightForWidth(int width) const {
  return static_cast<int>(linesFor(width).size()) * QFontMetrics(font()).lineSpacing();
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const QString tip = toolTipShown();
    if (tip.isEmpty()) {
      QToolTip::hideText();
      // An ignored tooltip event goes on to the parent widget, which can then show its own.
      event->ignore();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
    }
    return true;
  }
  return QWidget::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(m_secondary ? QPalette::PlaceholderText : QPalette::WindowText));
  const QRect area = contentsRect();
  const QStringList lines = linesFor(area.width());
  const int lineSpacing = fontMetrics().lineSpacing();
  // One line sits in the middle of the height; several from the top.
  if (lines.size() == 1) {
    painter.drawText(area, m_alignment | Qt::AlignVCenter, lines.front());
    return;
  }
  // The lines are centred as one block: three of 16 in a height of 60 start 6 down. If they are
  // taller than the area, they start at its top instead of above it.
  int top = area.top() + std::max(0, (area.height() - lineSpacing * int(lines.size())) / 2);
  for (const QString& line : lines) {
    painter.drawText(QRect(area.left(), top, area.width(), lineSpacing),
                     m_alignment | Qt::AlignVCenter, line);
    top += lineSpacing;
  }
}

}  // namespace ardentwick
