#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPainter;
class QPushButton;
class QRectF;
class QWidget;

// The looks every view shares: one colour per meaning, the palette's roles by name, the text
// styles, and the small pieces the sheets and the settings window are made of.
namespace ardentwick::ViewStyle {

// A failure: a card, a clip or a day that did not make it, a warning the user must act on.
inline constexpr QColor kFailureRed{0xD7, 0x2B, 0x1F};
// Verified or done: safe to format, proxies made, a day synced.
inline constexpr QColor kDoneGreen{0x28, 0xA0, 0x45};
// Not verified on every drive.
inline constexpr QColor kNotVerifiedOrange{0xE0, 0x82, 0x00};

// The palette's highlight, as the accent colour.
QColor accent(const QWidget* widget);
// The palette's placeholder colour, for secondary text.
QColor secondary(const QWidget* widget);
// The system fills, by level: the fifth is the faintest.
QColor fill(const QWidget* widget, int level);
// The faintest shade of the accent colour.
QColor accentFaint(const QWidget* widget);

// Text styles relative to the widget's font.
QFont headline(const QFont& base);
QFont subheadline(const QFont& base);
QFont callout(const QFont& base);
QFont caption(const QFont& base);
QFont medium(const QFont& base);
// The point size a symbol gets in the title text style.
int titleSymbolSize(const QFont& base);

void setTextColor(QWidget* label, const QColor& color);
// Draws the label in the secondary colour.
void makeSecondary(QLabel* label);
// A section's footer: smaller secondary text, wrapping onto as many lines as it needs.
QLabel* footer(const QString& text);
// Red text in the callout size.
void makeWarning(QLabel* label);
// The prominent look of a sheet's main button: filled with the accent colour.
void makeProminent(QPushButton* button);
// Gives the labels of every form below `root` one width, so separate sections line up.
void alignFormLabels(QWidget* root);
// A label showing a symbol (resources/icons) at 16 points in one colour.
QLabel* symbol(const QString& name, const QColor& color, int side = 16);
// A rounded rectangle filled with one colour, antialiased.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

}  // namespace ardentwick::ViewStyle
