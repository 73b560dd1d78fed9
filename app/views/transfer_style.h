#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPainter;
class QRectF;
class QWidget;

// The looks the Transfers tab, its rows, the footer, the picker and the duplicate sheet share:
// the status colours, the fills of tiles and rows, and the text styles by name.
namespace ardentwick::TransferStyle {

QColor accent(const QWidget* widget);
QColor secondary(const QWidget* widget);
QColor green();
QColor orange();
QColor red();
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

void setTextColor(QLabel* label, const QColor& color);
// A rounded rectangle filled with one colour, antialiased.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

}  // namespace ardentwick::TransferStyle
