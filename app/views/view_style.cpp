#include "app/views/view_style.h"

#include <QFormLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include <algorithm>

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

void makeProminent(QPushButton* button) {
  QPalette palette = button->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
    palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
  }
  button->setPalette(palette);
}

void alignFormLabels(QWidget* root) {
  const QList<QFormLayout*> forms = root->findChildren<QFormLayout*>();
  int widest = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (QFormLayout* form : forms) {
      for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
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

QColor warningColor() { return QColor(0xD7, 0x2B, 0x1F); }

QLabel* symbol(const QString& name, const QColor& color, int side) {
  auto* label = new QLabel;
  label->setPixmap(SymbolIcons::pixmap(name, QSize(side, side), color, label->devicePixelRatioF()));
  label->setFixedSize(side, side);
  return label;
}

}  // namespace ardentwick::ViewStyle
