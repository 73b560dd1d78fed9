#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "engine/media/media_kind.h"

namespace ardentwick {

// The camera or recorder family a source was recognised as. The order of the cases is
// the order of CardTypes::kAllCases; stored by its raw text (the case name).
enum class CardType {
  sony,
  canon,
  canonRaw,
  arriRaw,
  lumix,
  blackmagicProRes,
  blackmagicRaw,
  red,
  nikon,
  fujifilm,
  omSystem,
  pentax,
  leica,
  hasselblad,
  gopro,
  djiCamera,
  iPhone,
  zoomF8n,
  djiMic,
  unknown,
};

namespace CardTypes {

inline constexpr std::array<CardType, 20> kAllCases = {
    CardType::sony,          CardType::canon,      CardType::canonRaw,
    CardType::arriRaw,       CardType::lumix,      CardType::blackmagicProRes,
    CardType::blackmagicRaw, CardType::red,        CardType::nikon,
    CardType::fujifilm,      CardType::omSystem,   CardType::pentax,
    CardType::leica,         CardType::hasselblad, CardType::gopro,
    CardType::djiCamera,     CardType::iPhone,     CardType::zoomF8n,
    CardType::djiMic,        CardType::unknown};

// The case name, e.g. "canonRaw".
const char* toRaw(CardType type);
// Exactly one of the 20 case names, case-sensitive; anything else is nothing.
std::optional<CardType> fromRaw(std::string_view raw);

// The family's name as shown to the user, e.g. "Canon RAW".
const char* displayName(CardType type);
// Audio for the recorders, nothing for unknown (the caller decides), video for the rest:
// photos on stills cameras are split off by file, not by family.
std::optional<MediaKind> mediaKind(CardType type);
// The short tag naming a recorder's audio group ("F8n", "DJI"); nothing for cameras.
std::optional<std::string_view> audioTag(CardType type);
// False for raw-recording families, stills cameras and audio recorders.
bool supportsProxies(CardType type);

}  // namespace CardTypes
}  // namespace ardentwick
