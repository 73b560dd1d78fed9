/*
 * Paints a badge of fixed size: a rounded tile, an icon in its centre and, if the badge has one, a
 * small tag at the lower right. present() takes the badge in and makes the icon's pixmap again
 * only when its image, colour or size changes. paintEvent() then draws from that stored badge and
 * pixmap, so a repaint loads no SVG.
 */
#include "app/views/card_badge_view.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

#include "app/views/symbol_icons.h"
#include "app/views/view_style.h"

namespace ardentwick {

namespace {

// The tile starts at the top left and the tag sticks out past its right and bottom edges, so the
// overhang is added once to each side.
constexpr int kSide = CardBadge::kTileSize + CardBadge::kTagOverhang;

}  // namespace

CardBadgeView::CardBadgeView(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSide, kSide);
  setObjectName(QStringLiteral("cardBadge"));
}

// `color` tints symbols only; a camera picture keeps its own colours. A picture that does not load
// gives a null pixmap, and the tile is then painted without an icon.
QPixmap CardBadgeView::iconPixmap(const CardBadge::Badge& badge, const QColor& color) const {
  if (badge.icon.kind == CardIconPresenter::Choice::Kind::symbol) {
    const int side = ViewStyle::titleSymbolSize(font());
    return SymbolIcons::pixmap(badge.icon.image, QSize(side, side), color, devicePixelRatioF());
  }
  // A camera picture, fitted into the icon's square keeping its shape.
  QSvgRenderer renderer(CardIconPresenter::resource(badge.icon.image));
  if (!renderer.isValid()) return {};
  const qreal ratio = devicePixelRatioF();
  QSizeF size = renderer.defaultSize();
  size.scale(badge.iconSize, badge.iconSize, Qt::KeepAspectRatio);
  // In device pixels: a 200 by 100 picture with an icon size of 40 is fitted to 40 by 20, which at
  // a ratio of 2 makes 80 by 40 pixels.
  QPixmap picture((size * ratio).toSize());
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  renderer.render(&painter);
  painter.end();
  // Set after drawing, so that the renderer above fills the whole pixmap in raw pixels. From here
  // on the pixmap reports its size in points, which paintEvent() needs to centre it.
  picture.setDevicePixelRatio(ratio);
  return picture;
}

QSize CardBadgeView::sizeHint() const { return {kSide, kSide}; }

void CardBadgeView::present(const CardBadge::Badge& badge) {
  const QColor color = badge.secondaryColor ? ViewStyle::secondary(this) : ViewStyle::accent(this);
  const QString key = badge.icon.image + QLatin1Char('/') + color.name() + QLatin1Char('/') +
                      QString::number(badge.iconSize);
  // The badge alone is not enough to compare: the colour comes from the palette, so it can change
  // while the badge stays equal.
  if (badge == m_badge && key == m_iconKey) return;
  m_badge = badge;
  if (key != m_iconKey) {
    m_iconKey = key;
    m_icon = iconPixmap(badge, color);
  }
  setAccessibleName(QString::fromStdString(badge.tagAccessibleName));
  setAccessibleDescription(badge.icon.accessibleName);
  update();
}

void CardBadgeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(0, 0, CardBadge::kTileSize, CardBadge::kTileSize);
  switch (m_badge.background) {
    case CardBadge::Background::artGradient: {
      QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
      gradient.setColorAt(0, QColor::fromRgbF(CardBadge::kArtTopWhite, CardBadge::kArtTopWhite,
                                              CardBadge::kArtTopWhite));
      gradient.setColorAt(1,
                          QColor::fromRgbF(CardBadge::kArtBottomWhite, CardBadge::kArtBottomWhite,
                                           CardBadge::kArtBottomWhite));
      painter.setPen(Qt::NoPen);
      painter.setBrush(gradient);
      painter.drawRoundedRect(tile, CardBadge::kTileCornerRadius, CardBadge::kTileCornerRadius);
      break;
    }
    case CardBadge::Background::audioFill:
      ViewStyle::fillRounded(painter, tile, CardBadge::kTileCornerRadius, ViewStyle::fill(this, 3));
      break;
    case CardBadge::Background::accentFaint:
      ViewStyle::fillRounded(painter, tile, CardBadge::kTileCornerRadius,
                             ViewStyle::accentFaint(this));
      break;
  }
  if (!m_icon.isNull()) {
    const QSizeF size = m_icon.deviceIndependentSize();
    painter.drawPixmap(
        QPointF(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2),
        m_icon);
  }
  if (m_badge.tag) {
    // The tag's far edges meet the widget's own. With a tile of 40, a tag of 14 and an overhang of
    // 4, it would run from 30 to 44 on both axes.
    const QRectF tag(CardBadge::kTileSize - CardBadge::kTagSize + CardBadge::kTagOverhang,
                     CardBadge::kTileSize - CardBadge::kTagSize + CardBadge::kTagOverhang,
                     CardBadge::kTagSize, CardBadge::kTagSize);
    ViewStyle::fillRounded(painter, tag, CardBadge::kTagCornerRadius, Qt::black);
    QFont font = ViewStyle::caption(this->font());
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(tag, Qt::AlignCenter, QString::fromStdString(*m_badge.tag));
  }
}

void CardBadgeView::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the badge emits nothing, so a press can be called off by dragging away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace ardentwick
