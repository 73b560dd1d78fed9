#include "app/views/view_style.h"

#include <QLabel>
#include <QPalette>

#include "app/views/symbol_icons.h"

namespace ardentwick::ViewStyle {

namespace {

void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void scaleFont(QLabel* label, qreal factor) {
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * factor);
  label->setFont(font);
}

}  // namespace

void makeSecondary(QLabel* label) {
  setTextColor(label, label->palette().color(QPalette::PlaceholderText));
}

QLabel* footer(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setContentsMargins(8, 2, 8, 0);
  makeSecondary(label);
  scaleFont(label, 0.9);
  return label;
}

void makeWarning(QLabel* label) {
  setTextColor(label, warningColor());
  scaleFont(label, 0.95);
}

QColor warningColor() { return QColor(0xD7, 0x2B, 0x1F); }

QLabel* symbol(const QString& name, const QColor& color, int side) {
  auto* label = new QLabel;
  label->setPixmap(SymbolIcons::pixmap(name, QSize(side, side), color, label->devicePixelRatioF()));
  label->setFixedSize(side, side);
  return label;
}

}  // namespace ardentwick::ViewStyle
