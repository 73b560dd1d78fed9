#pragma once

#include <optional>
#include <string>

#include "app/views/common/card_icon.h"
#include "engine/sources/detected_source.h"

// The card's 48-point tile in a transfer or proxy row: the card icon at its size, the tile's
// fill and the camera-letter tag on its corner.
namespace ardentwick::CardBadge {

inline constexpr int kTileSize = 48;
inline constexpr int kTileCornerRadius = 12;
inline constexpr int kArtIconSize = 44;
inline constexpr int kSymbolIconSize = 30;
inline constexpr int kTagSize = 20;
inline constexpr int kTagCornerRadius = 6;
inline constexpr int kTagOverhang = 5;
// The tile behind camera art: opaque greys from white level 0.96 at the top to 0.86 below.
inline constexpr double kArtTopWhite = 0.96;
inline constexpr double kArtBottomWhite = 0.86;

enum class Background {
  artGradient,  // the grey gradient behind camera art
  audioFill,    // the third-level system fill
  accentFaint,  // the faintest shade of the accent colour
};

struct Badge {
  CardIconPresenter::Choice icon;  // the camera's picture or the card's symbol
  bool hasArt = false;
  int iconSize = kSymbolIconSize;
  bool secondaryColor = false;  // audio sources are drawn in the secondary colour
  Background background = Background::accentFaint;
  std::optional<std::string> tag;  // the camera letter of a video card
  std::string tagAccessibleName;   // "A Cam"

  friend bool operator==(const Badge&, const Badge&) = default;
};

// Art needs the setting on, a card (not another drive) and a picture for its camera.
bool hasArt(const DetectedSource& source, bool cameraIcons);
// Everything but the icon, which reads the whole file list and is worked out with the file
// summary (CardIconPresenter::choose).
Badge present(const DetectedSource& source, bool cameraIcons);

}  // namespace ardentwick::CardBadge
