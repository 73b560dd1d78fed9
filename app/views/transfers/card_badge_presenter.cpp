/*
 * Works out how a card's tile looks from its source and the icon setting; whether there is camera
 * art is settled first, since icon size and background both follow from it.
 */
#include "app/views/transfers/card_badge_presenter.h"

#include "engine/sources/camera_style.h"

namespace ardentwick::CardBadge {

bool hasArt(const DetectedSource& source, bool cameraIcons) {
  if (!cameraIcons || source.role != DetectedSource::Role::card) return false;
  // Stays empty when the source names no camera model; the lookup then has only the card type to
  // go by.
  std::optional<std::string_view> model;
  if (source.cameraModel) model = *source.cameraModel;
  return CameraArt::name(source.cardType, model).has_value();
}

Badge present(const DetectedSource& source, bool cameraIcons) {
  Badge badge;
  badge.hasArt = hasArt(source, cameraIcons);
  badge.iconSize = badge.hasArt ? kArtIconSize : kSymbolIconSize;
  const bool audio = source.kind == MediaKind::audio;
  badge.secondaryColor = audio;
  // Art wins over the audio fill, while secondaryColor above follows the media kind alone.
  if (badge.hasArt) {
    badge.background = Background::artGradient;
  } else if (audio) {
    badge.background = Background::audioFill;
  } else {
    badge.background = Background::accentFaint;
  }
  if (source.letter && source.kind == MediaKind::video) {
    badge.tag = *source.letter;
    badge.tagAccessibleName = *source.letter + " Cam";
  }
  return badge;
}

}  // namespace ardentwick::CardBadge
