/*
 * Shows the rain in a widget that repaints on a timer while it is visible. Each timeout stores the
 * clock in m_frameTime and asks for an update; paintEvent() passes that time to the painter, which
 * turns the cells of DigitalRainFrame::frame() into images drawn beforehand. A repaint for another
 * reason between two timeouts uses the same time and so repeats the same frame.
 */
#include "app/views/start/digital_rain_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTime>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <mutex>

namespace ardentwick {

namespace {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDate = 978307200;

// The rain is decoration: screen readers are told it is invisible.
class HiddenAccessible : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
};

// Returning null leaves other objects to the remaining factories. The check for a widget is what
// makes the cast below valid.
QAccessibleInterface* hiddenRain(const QString& className, QObject* object) {
  if (className != QLatin1String("ardentwick::DigitalRain") || !object->isWidgetType()) {
    return nullptr;
  }
  return new HiddenAccessible(static_cast<QWidget*>(object));
}

}  // namespace

QFont DigitalRainPainter::glyphFont() {
  QFont font;
  font.setFamilies({QStringLiteral("IPAGothic"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  font.setPixelSize(static_cast<int>(DigitalRainFrame::kGlyphPixelSize));
  return font;
}

void DigitalRainPainter::prepare(const QColor& color, qreal pixelRatio) {
  // The images depend only on the colour and the pixel ratio, so a frame with both unchanged draws
  // no text. A change of either renders all of them again, in the order of glyphs(), which lets a
  // cell's glyph index them directly.
  if (!m_glyphs.empty() && color == m_color && pixelRatio == m_pixelRatio) return;
  m_color = color;
  m_pixelRatio = pixelRatio;
  m_glyphs.clear();
  QFont font = glyphFont();
  QFontMetricsF metrics(font);
  // Every glyph in a box one advance wide and one line high, so its centre is the centre of
  // the text it stands for.
  for (const QString& glyph : DigitalRainFrame::glyphs()) {
    QSizeF box(metrics.horizontalAdvance(glyph), metrics.height());
    // Sized in device pixels and rounded up so no edge is cut: a box of 13 × 15 at ratio 1.5 needs
    // 19.5 × 22.5 and gets 20 × 23.
    QImage image(std::ceil(box.width() * pixelRatio), std::ceil(box.height() * pixelRatio),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(0, metrics.ascent()), glyph);
    // Painting has to end before the image is moved away below.
    painter.end();
    m_glyphs.push_back(std::move(image));
  }
}

void DigitalRainPainter::paint(QPainter& painter, QSizeF size, double t, double opacity,
                               const QColor& color) {
  prepare(color, painter.device()->devicePixelRatioF());
  DigitalRainFrame::frame(size.width(), size.height(), t, m_cells);
  QPointF centre(size.width() / 2, size.height() / 2);
  double outerOpacity = painter.opacity();
  double baseOpacity = outerOpacity * opacity;
  for (const DigitalRainFrame::Cell& cell : m_cells) {
    const QImage& image = m_glyphs[cell.glyph];
    QSizeF box = image.deviceIndependentSize();
    double distance = std::hypot(cell.x - centre.x(), cell.y - centre.y());
    // Opacity is set anew from the base for each cell, so cells don't fade one another; the
    // caller's value is put back after the loop.
    painter.setOpacity(baseOpacity * cell.alpha * DigitalRainFrame::maskOpacity(distance));
    painter.drawImage(QPointF(cell.x - box.width() / 2, cell.y - box.height() / 2), image);
  }
  painter.setOpacity(outerOpacity);
}

DigitalRain::DigitalRain(double opacity, QWidget* parent)
    : QWidget(parent), m_opacity(opacity), m_timer(this) {
  static std::once_flag installed;
  // The factory applies to the whole process, so the first rain installs it for all later ones.
  std::call_once(installed, [] { QAccessible::installFactory(hiddenRain); });
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // A timer that never fires early keeps frames at least 1/15 second apart.
  m_timer.setObjectName(QStringLiteral("frameTimer"));
  m_timer.setTimerType(Qt::PreciseTimer);
  // 1000 / 15 is 66.7, rounded up to 67 ms; 66 would exceed the frame limit.
  m_timer.setInterval(std::ceil(1000.0 / DigitalRainFrame::kFramesPerSecond));
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_frameTime = now();
    update();
  });
}

double DigitalRain::now() {
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000 - kReferenceDate;
}

void DigitalRain::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  m_painter.paint(painter, size(), m_frameTime, m_opacity, palette().color(QPalette::WindowText));
}

void DigitalRain::showEvent(QShowEvent*) {
  // The timer stood still while hidden, so the time is taken afresh for the first frame.
  m_frameTime = now();
  m_timer.start();
}

void DigitalRain::hideEvent(QHideEvent*) { m_timer.stop(); }

}  // namespace ardentwick
