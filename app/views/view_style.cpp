/*
 * Derives the shared colours from a widget's palette and the text styles from a base font, and
 * applies them to labels, buttons and forms. Colours are read at the moment of the call and
 * written into the widget's own palette, so a later palette change does not recolour a label
 * already set.
 */
#include "app/views/view_style.h"

#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/views/symbol_icons.h"

namespace ardentwick::ViewStyle {

namespace {

// A base font sized in pixels reports -1 points; Qt rejects the negative product and the size
// stays as it was.
QFont scaled(const QFont& base, qreal factor) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * factor);
  return font;
}

}  // namespace

QColor accent(const QWidget* widget) { return widget->palette().color(QPalette::Highlight); }

QColor secondary(const QWidget* widget) {
  return widget->palette().color(QPalette::PlaceholderText);
}

QColor fill(const QWidget* widget, int level) {
  // Alphas of the text colour for the five levels, strongest first.
  constexpr double kAlpha[] = {0.20, 0.16, 0.12, 0.08, 0.05};
  QColor color = widget->palette().color(QPalette::WindowText);
  // Levels count from 1 and are clamped: 3 gives index 2 (0.12), 0 gives -1, raised to index 0
  // (0.20), and 9 is cut to 5, index 4 (0.05).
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
  return static_cast<int>(std::lround(QFontInfo(base).pixelSize() * 1.7));
}

void setTextColor(QWidget* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

void makeSecondary(QLabel* label) { setTextColor(label, secondary(label)); }

// The label has no parent yet, so the caller must place it in a layout or widget.
QLabel* footer(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setContentsMargins(8, 2, 8, 0);
  makeSecondary(label);
  label->setFont(scaled(label->font(), 0.9));
  return label;
}

void makeWarning(QLabel* label) {
  setTextColor(label, kFailureRed);
  // Scales the label's current font, so a second call would shrink it again: 10 pt, 9.5, then
  // 9.025.
  label->setFont(callout(label->font()));
}

void makeProminent(QPushButton* button) {
  QPalette palette = button->palette();
  // The disabled group is left out, so a disabled button keeps its usual look.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
    palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
  }
  button->setPalette(palette);
}

void alignFormLabels(QWidget* root) {
  const QList<QFormLayout*> forms = root->findChildren<QFormLayout*>();
  int widest = 0;
  // The first pass finds the widest label over all the forms, the second applies it: labels of 80
  // and 120 both get a minimum of 120.
  for (int pass = 0; pass < 2; ++pass) {
    for (QFormLayout* form : forms) {
      for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
        // Rows with no label, or whose label cell holds no widget, have nothing to measure or
        // widen.
        if (item == nullptr || item->widget() == nullptr) continue;
        if (pass == 0) {
          widest = std::max(widest, item->widget()->sizeHint().width());
        } else {
          item->widget()->setMinimumWidth(widest);
        }
      }
    }
  }
}

QLabel* symbol(const QString& name, const QColor& color, int side) {
  auto* label = new QLabel;
  label->setPixmap(SymbolIcons::pixmap(name, QSize(side, side), color, label->devicePixelRatioF()));
  label->setFixedSize(side, side);
  return label;
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
  // The hint, pen and brush set below must not leak into the caller's later drawing.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  painter.drawRoundedRect(rect, radius, radius);
  painter.restore();
}

}  // namespace ardentwick::ViewStyle
