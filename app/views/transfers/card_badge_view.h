#pragma once

#include <QPixmap>
#include <QWidget>

#include <optional>

#include "app/views/transfers/card_badge_presenter.h"

namespace ardentwick {

// The card's 48-point tile: its icon on the tile's fill, and the camera letter on a black tag
// that overhangs the bottom-trailing corner. Emits clicked(); what a click does is the row's.
class CardBadgeView : public QWidget {
  Q_OBJECT

 public:
  explicit CardBadgeView(QWidget* parent = nullptr);

  // Redraws only when the badge or the icon changed.
  void present(const CardBadge::Badge& badge);
  const CardBadge::Badge& badge() const { return m_badge; }

  QSize sizeHint() const override;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap iconPixmap(const CardBadge::Badge& badge, const QColor& color) const;

  CardBadge::Badge m_badge;
  QString m_iconKey;
  QPixmap m_icon;
};

}  // namespace ardentwick
