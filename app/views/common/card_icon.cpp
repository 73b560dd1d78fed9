/*
 * Decides which picture stands for a source and draws it into a pixmap that paintEvent() only
 * copies. The decision, made from the source and the camera-icons setting, is separate from the
 * drawing and touches no widget. In CardIcon the constructor, the setters and the setting's signal
 * all lead to refresh(), which decides again and redraws. The setters return early when nothing
 * changes, which spares that work.
 */
#include "app/views/common/card_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

#include "app/services/app_settings.h"
#include "app/views/common/symbol_icons.h"
#include "engine/media/photo_files.h"
#include "engine/sources/camera_style.h"

namespace ardentwick {

namespace CardSymbol {

// The first match wins, so the order matters: another drive full of photos is still
// "externaldrive", and audio in a plain folder is "waveform".
QString name(const DetectedSource& source) {
  if (source.role == DetectedSource::Role::otherDrive) return QStringLiteral("externaldrive");
  if (source.kind == MediaKind::audio) return QStringLiteral("waveform");
  const std::vector<SourceFile>& files = source.files();
  // std::all_of is true for an empty list, so without the first test a source with no files would
  // count as photos. An empty volume now ends as "sdcard".
  if (!files.empty() && std::all_of(files.begin(), files.end(), [](const SourceFile& file) {
        return PhotoFiles::isPhoto(file.relativePath);
      })) {
    return QStringLiteral("photo");
  }
  if (!source.volume) return QStringLiteral("folder");
  return QStringLiteral("sdcard");
}

}  // namespace CardSymbol

namespace CardIconPresenter {

// Art is tried before style. A card that has neither falls through to the symbol, just like a
// source that is no card or a setting that is off.
Choice choose(const DetectedSource& source, bool cameraIcons) {
  if (cameraIcons && source.role == DetectedSource::Role::card) {
    std::optional<std::string_view> model;
    if (source.cameraModel) model = *source.cameraModel;
    QString title = QString::fromStdString(source.title());
    if (std::optional<std::string> art = CameraArt::name(source.cardType, model)) {
      return Choice{Choice::Kind::art, QString::fromStdString(*art), title};
    }
    if (std::optional<CameraStyle> style = CameraStyles::of(source.cardType, model)) {
      return Choice{Choice::Kind::style,
                    QStringLiteral("camera.") + QString::fromUtf8(CameraStyles::toRaw(*style)),
                    title};
    }
  }
  return Choice{Choice::Kind::symbol, CardSymbol::name(source), QString()};
}

// A style named "action" would have the image "camera.action" and so the resource
// ":/cameras/camera.action.svg".
QString resource(const QString& image) { return QStringLiteral(":/cameras/%1.svg").arg(image); }

}  // namespace CardIconPresenter

namespace {

// Shared between opposite edges: art in a 32-point tile gets a 29-point square, 1.5 points in from
// each side.
constexpr int kTileInset = 3;
constexpr qreal kTileRadius = 6;

// The SVG fitted into the square, keeping its aspect ratio, centred.
void drawFitted(QPainter& painter, QSvgRenderer& renderer, const QRectF& square) {
  QSizeF natural = renderer.defaultSize();
  // A picture without a size of its own is treated as square. One of 200 by 100 in a 32-point
  // square is drawn 32 by 16, starting 8 points down.
  if (natural.isEmpty()) natural = QSizeF(1, 1);
  QSizeF fitted = natural.scaled(square.size(), Qt::KeepAspectRatio);
  QRectF target(QPointF(0, 0), fitted);
  target.moveCenter(square.center());
  renderer.render(&painter, target);
}

}  // namespace

// The source is copied, but the settings are held by reference and must outlive the icon. The
// symbol starts at the full size in the window's text colour as it is now; setSymbolSide() and
// setSymbolColor() replace these.
CardIcon::CardIcon(AppSettings& settings, const DetectedSource& source, int size, bool tiled,
                   QWidget* parent)
    : QWidget(parent),
      m_settings(settings),
      m_source(source),
      m_size(size),
      m_tiled(tiled),
      m_symbolSide(size),
      m_symbolColor(palette().color(QPalette::WindowText)) {
  setObjectName(QStringLiteral("cardIcon"));
  setFixedSize(size, size);
  connect(&m_settings, &AppSettings::cameraIconsChanged, this, &CardIcon::refresh);
  refresh();
}

void CardIcon::setSource(const DetectedSource& source) {
  if (m_source == source) return;
  m_source = source;
  refresh();
}

void CardIcon::setSymbolColor(const QColor& color) {
  if (color == m_symbolColor) return;
  m_symbolColor = color;
  refresh();
}

void CardIcon::setSymbolSide(int side) {
  if (side == m_symbolSide) return;
  m_symbolSide = side;
  refresh();
}

void CardIcon::refresh() {
  using Kind = CardIconPresenter::Choice::Kind;
  m_choice = CardIconPresenter::choose(*m_source, m_settings.cameraIcons());
  setAccessibleName(m_choice.accessibleName);
  qreal ratio = devicePixelRatioF();
  // Rounded up so that a fractional ratio still covers the whole square: 21 points at 1.25 are
  // 26.25 pixels, which become 27.
  QPixmap picture(QSize(std::ceil(m_size * ratio), std::ceil(m_size * ratio)));
  picture.fill(Qt::transparent);
  // Set before the painter starts, so all the drawing below is in points rather than pixels.
  picture.setDevicePixelRatio(ratio);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QRectF square(0, 0, m_size, m_size);
  if (m_choice.kind == Kind::symbol) {
    QPixmap symbol = SymbolIcons::pixmap(m_choice.image, QSize(m_symbolSide, m_symbolSide),
                                         m_symbolColor, ratio);
    QRectF target(0, 0, m_symbolSide, m_symbolSide);
    target.moveCenter(square.center());
    // The target is in points, but the source rectangle is in the symbol's own pixels.
    painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
  } else {
    QSvgRenderer renderer(CardIconPresenter::resource(m_choice.image));
    // Only art gets the tile; a style's picture is drawn without it even when `m_tiled` is set.
    if (m_choice.kind == Kind::art && m_tiled) {
      QLinearGradient gradient(square.topLeft(), square.bottomLeft());
      gradient.setColorAt(0, QColor::fromRgbF(0.96, 0.96, 0.96));
      gradient.setColorAt(1, QColor::fromRgbF(0.84, 0.84, 0.84));
      QPainterPath tile;
      tile.addRoundedRect(square, kTileRadius, kTileRadius);
      painter.fillPath(tile, gradient);
      drawFitted(painter, renderer,
                 square.adjusted(kTileInset / 2.0, kTileInset / 2.0, -kTileInset / 2.0,
                                 -kTileInset / 2.0));
    } else if (renderer.isValid()) {
      drawFitted(painter, renderer, square);
    }
  }
  // The painter has to let go first: a pixmap still being painted on is copied in full instead of
  // shared.
  painter.end();
  m_picture = picture;
  update();
}

void CardIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, m_picture);
}

}  // namespace ardentwick
