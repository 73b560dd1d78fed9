/*
 * Renders bundled SVG symbols in a single colour. pixmap() does the drawing, and icon() calls it
 * for a few fixed sizes; an unknown name gives a null pixmap there and so an icon without
 * pictures.
 */
#include "app/views/common/symbol_icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace ardentwick::SymbolIcons {

namespace {

QString resource(const QString& name) { return QStringLiteral(":/icons/%1.svg").arg(name); }

}  // namespace

QPixmap pixmap(const QString& name, QSize size, const QColor& color, qreal pixelRatio) {
  QSvgRenderer renderer(resource(name));
  if (!renderer.isValid()) return {};
  // Rounded up to whole pixels: a side of 17 at a ratio of 1.5 is 25.5 and becomes 26.
  QPixmap result(
      QSize(std::ceil(size.width() * pixelRatio), std::ceil(size.height() * pixelRatio)));
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  // Keep the symbol's shape, take the colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  painter.end();
  // Set only after painting, since the painter above works in real pixels.
  result.setDevicePixelRatio(pixelRatio);
  return result;
}

QIcon icon(const QString& name, const QColor& color) {
  QIcon result;
  for (int side : {16, 24, 32, 48}) {
    result.addPixmap(pixmap(name, QSize(side, side), color, 1.0));
  }
  return result;
}

QIcon applicationIcon() {
  QIcon own = QGuiApplication::windowIcon();
  if (!own.isNull()) return own;
  return QIcon(resource(QStringLiteral("ardentwick")));
}

}  // namespace ardentwick::SymbolIcons
