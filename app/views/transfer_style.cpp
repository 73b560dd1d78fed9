/*
 * Derives colours, fonts and fills from the widget or font handed in. It keeps no state: accent,
 * secondary and the fills read the palette at each call, and the font helpers return changed
 * copies. The status colours are fixed and ignore the palette.
 */
#include "app/views/transfer_style.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>

#include <cmath>

namespace ardentwick::TransferStyle {

namespace {

QFont scaled(const QFont& base, qreal factor) {
  // Only the size changes, so family and weight carry over: 10 points at 0.82 become 8.2. The base
  // must be sized in points, as pointSizeF() is -1 for a font sized in pixels.
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * factor);
  return font;
}

}  // namespace

QColor accent(const QWidget* widget) { return widget->palette().color(QPalette::Highlight); }

QColor secondary(const QWidget* widget) {
  return widget->palette().color(QPalette::PlaceholderText);
}

QColor green() { return QColor(0x28, 0xA0, 0x45); }
QColor orange() { return QColor(0xE0, 0x82, 0x00); }
QColor red() { return QColor(0xD7, 0x2B, 0x1F); }

QColor fill(const QWidget* widget, int level) {
  // Alphas of the text colour for the five levels, strongest first.
  constexpr double kAlpha[] = {0.20, 0.16, 0.12, 0.08, 0.05};
  QColor color = widget->palette().color(QPalette::WindowText);
  // Levels outside 1 to 5 take the nearest end: 3 gives index 2 and alpha 0.12, 0 gives 0.20 and 9
  // gives 0.05.
  color.setAlphaF(kAlpha[std::max(0, std::min(level, 5) - 1)]);
  return color;
}

QColor accentFaint(const QWidget* widget) {
  QColor color = accent(widget);
  color.setAlphaF(0.10);
  return color;
}

QFont headline(const QFont& base) {
  QFont font = base;
  font.setWeight(QFont::DemiBold);
  return font;
}

QFont subheadline(const QFont& base) { return scaled(base, 0.92); }
QFont callout(const QFont& base) { return scaled(base, 0.95); }
QFont caption(const QFont& base) { return scaled(base, 0.82); }

QFont medium(const QFont& base) {
  QFont font = base;
  font.setWeight(QFont::Medium);
  return font;
}

int titleSymbolSize(const QFont& base) {
  // QFontInfo knows the pixel size even when the font is set in points; 13 pixels give 22.1,
  // rounded to 22.
  return static_cast<int>(std::lround(QFontInfo(base).pixelSize() * 1.7));
}

void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  // Keeps the pen, brush and render hint set below from reaching what the caller paints next.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(rect, radius, radius);
  painter.restore();
}

}  // namespace ardentwick::TransferStyle
