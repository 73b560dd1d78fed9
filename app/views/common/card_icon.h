#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

#include "engine/sources/detected_source.h"

namespace ardentwick {

class AppSettings;

// The system symbol that stands for a source where no camera picture is drawn.
namespace CardSymbol {

// "externaldrive" for an other drive, "waveform" for audio, "photo" when every file is a
// photo, "folder" without a volume, else "sdcard".
QString name(const DetectedSource& source);

}  // namespace CardSymbol

// Which picture a card icon draws.
namespace CardIconPresenter {

struct Choice {
  enum class Kind { art, style, symbol };
  Kind kind = Kind::symbol;
  QString image;           // "model.<art>", "camera.<style>" or the symbol's name
  QString accessibleName;  // the card's title for the pictures; empty for a symbol

  friend bool operator==(const Choice&, const Choice&) = default;
};

// The camera's art, else its style's picture, while camera icons are on and the source is a
// card; otherwise the symbol.
Choice choose(const DetectedSource& source, bool cameraIcons);

// The resource a camera picture is drawn from (":/cameras/<image>.svg").
QString resource(const QString& image);

}  // namespace CardIconPresenter

// Draws a source's picture in a square of `size` points: camera art (on a light rounded tile,
// inset by 3 points, when tiled), a camera style's picture, or the symbol in the colour given.
// It follows the camera-icons setting as it changes.
//
// Object name: cardIcon.
class CardIcon : public QWidget {
  Q_OBJECT

 public:
  CardIcon(AppSettings& settings, const DetectedSource& source, int size, bool tiled,
           QWidget* parent = nullptr);

  void setSource(const DetectedSource& source);
  // The symbol's colour; the pictures keep their own.
  void setSymbolColor(const QColor& color);
  // The side the symbol is drawn at, as the place showing it sizes it.
  void setSymbolSide(int side);
  const CardIconPresenter::Choice& choice() const { return m_choice; }

  QSize sizeHint() const override { return QSize(m_size, m_size); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  AppSettings& m_settings;
  std::optional<DetectedSource> m_source;
  int m_size;
  bool m_tiled;
  int m_symbolSide;
  QColor m_symbolColor;
  CardIconPresenter::Choice m_choice;
  QPixmap m_picture;  // the image drawn, made when the choice or the look changes
};

}  // namespace ardentwick
