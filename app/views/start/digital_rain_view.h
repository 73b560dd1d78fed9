#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "app/views/start/digital_rain_presenter.h"

class QPainter;

namespace ardentwick {

// Paints frames of the glyph rain. Each glyph is rendered once into an image (again only when
// the colour or the pixel ratio changes), so a frame is a few thousand small image blends. The
// radial mask is applied per glyph, at the glyph's centre: across one 18-point cell it changes
// the opacity by about one percent, and this spares blending a full-window mask every frame.
class DigitalRainPainter {
 public:
  // The glyph font: IPAGothic (fixed pitch, with the half-width katakana) at 13 pixels, else
  // any monospaced face fontconfig offers.
  static QFont glyphFont();

  // Draws the frame at time t (seconds since 2001-01-01 UTC) into `painter`, which covers
  // `size` (logical pixels), in `color` at `opacity`.
  void paint(QPainter& painter, QSizeF size, double t, double opacity, const QColor& color);

 private:
  void prepare(const QColor& color, qreal pixelRatio);

  QColor m_color;
  qreal m_pixelRatio = 0;
  std::vector<QImage> m_glyphs;  // in the order of DigitalRainFrame::glyphs()
  std::vector<DigitalRainFrame::Cell> m_cells;
};

// The start screen's animated background: columns of glyphs falling behind the content, at
// most 15 frames a second while shown. Takes no input (clicks go through to what lies
// beneath) and is hidden from accessibility.
class DigitalRain : public QWidget {
  Q_OBJECT

 public:
  explicit DigitalRain(double opacity, QWidget* parent = nullptr);

  double opacity() const { return m_opacity; }
  // True while frames are being scheduled (the widget is shown).
  bool isAnimating() const { return m_timer.isActive(); }

  // Seconds since 2001-01-01 UTC, the clock a frame is drawn at.
  static double now();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  double m_opacity;
  // The time of the frame on screen: a repaint of part of the widget (under a button that
  // changed) draws the same frame, so no patch of a newer frame shows.
  double m_frameTime = 0;
  QTimer m_timer;
  DigitalRainPainter m_painter;
};

}  // namespace ardentwick
