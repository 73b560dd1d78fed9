#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// The few looks the sheets and the settings window share: secondary text, section footers,
// warnings and symbol images.
namespace ardentwick::ViewStyle {

// Draws the label in the palette's placeholder colour.
void makeSecondary(QLabel* label);
// A section's footer: smaller secondary text, wrapping onto as many lines as it needs.
QLabel* footer(const QString& text);
// Red text in the callout size.
void makeWarning(QLabel* label);
QColor warningColor();
// The prominent look of a sheet's main button: filled with the accent colour.
void makeProminent(QPushButton* button);
// Gives the labels of every form below `root` one width, so separate sections line up.
void alignFormLabels(QWidget* root);
// A label showing a symbol (resources/icons) at 16 points in one colour.
QLabel* symbol(const QString& name, const QColor& color, int side = 16);

}  // namespace ardentwick::ViewStyle
