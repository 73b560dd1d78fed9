#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// The symbols the views show, drawn from the SVGs under resources/icons (compiled into the
// application as ":/icons/<name>.svg"), keyed by the symbol names the views use ("folder.fill",
// "plus").
namespace ardentwick::SymbolIcons {

// The symbol at `size` (logical pixels) in one colour, for a screen of `pixelRatio`. A null
// pixmap when there is no such symbol.
QPixmap pixmap(const QString& name, QSize size, const QColor& color, qreal pixelRatio);
// The symbol as an icon in one colour, for buttons and menus.
QIcon icon(const QString& name, const QColor& color);

// The application's icon: the window icon the application set, else the bundled one.
QIcon applicationIcon();

}  // namespace ardentwick::SymbolIcons
