#include "engine/sources/card_type.h"

namespace ardentwick::CardTypes {

const char* toRaw(CardType type) {
  switch (type) {
    case CardType::sony:
      return "sony";
    case CardType::canon:
      return "canon";
    case CardType::canonRaw:
      return "canonRaw";
    case CardType::arriRaw:
      return "arriRaw";
    case CardType::lumix:
      return "lumix";
    case CardType::blackmagicProRes:
      return "blackmagicProRes";
    case CardType::blackmagicRaw:
      return "blackmagicRaw";
    case CardType::red:
      return "red";
    case CardType::nikon:
      return "nikon";
    case CardType::fujifilm:
      return "fujifilm";
    case CardType::omSystem:
      return "omSystem";
    case CardType::pentax:
      return "pentax";
    case CardType::leica:
      return "leica";
    case CardType::hasselblad:
      return "hasselblad";
    case CardType::gopro:
      return "gopro";
    case CardType::djiCamera:
      return "djiCamera";
    case CardType::iPhone:
      return "iPhone";
    case CardType::zoomF8n:
      return "zoomF8n";
    case CardType::djiMic:
      return "djiMic";
    case CardType::unknown:
      return "unknown";
  }
  return "unknown";
}

std::optional<CardType> fromRaw(std::string_view raw) {
  for (CardType type : kAllCases) {
    if (raw == toRaw(type)) return type;
  }
  return std::nullopt;
}

const char* displayName(CardType type) {
  switch (type) {
    case CardType::sony:
      return "Sony";
    case CardType::canon:
      return "Canon";
    case CardType::canonRaw:
      return "Canon RAW";
    case CardType::arriRaw:
      return "ARRI RAW";
    case CardType::lumix:
      return "Lumix";
    case CardType::blackmagicProRes:
      return "Blackmagic";
    case CardType::blackmagicRaw:
      return "Blackmagic RAW";
    case CardType::red:
      return "RED";
    case CardType::nikon:
      return "Nikon";
    case CardType::fujifilm:
      return "Fujifilm";
    case CardType::omSystem:
      return "OM System";
    case CardType::pentax:
      return "Pentax";
    case CardType::leica:
      return "Leica";
    case CardType::hasselblad:
      return "Hasselblad";
    case CardType::gopro:
      return "GoPro";
    case CardType::djiCamera:
      return "DJI";
    case CardType::iPhone:
      return "iPhone";
    case CardType::zoomF8n:
      return "Zoom F8n Pro";
    case CardType::djiMic:
      return "DJI Mic";
    case CardType::unknown:
      return "Unknown card";
  }
  return "Unknown card";
}

std::optional<MediaKind> mediaKind(CardType type) {
  switch (type) {
    case CardType::zoomF8n:
    case CardType::djiMic:
      return MediaKind::audio;
    case CardType::unknown:
      return std::nullopt;
    case CardType::sony:
    case CardType::canon:
    case CardType::canonRaw:
    case CardType::arriRaw:
    case CardType::lumix:
    case CardType::blackmagicProRes:
    case CardType::blackmagicRaw:
    case CardType::red:
    case CardType::nikon:
    case CardType::fujifilm:
    case CardType::omSystem:
    case CardType::pentax:
    case CardType::leica:
    case CardType::hasselblad:
    case CardType::gopro:
    case CardType::djiCamera:
    case CardType::iPhone:
      return MediaKind::video;
  }
  return std::nullopt;
}

std::optional<std::string_view> audioTag(CardType type) {
  switch (type) {
    case CardType::zoomF8n:
      return "F8n";
    case CardType::djiMic:
      return "DJI";
    case CardType::sony:
    case CardType::canon:
    case CardType::canonRaw:
    case CardType::arriRaw:
    case CardType::lumix:
    case CardType::blackmagicProRes:
    case CardType::blackmagicRaw:
    case CardType::red:
    case CardType::nikon:
    case CardType::fujifilm:
    case CardType::omSystem:
    case CardType::pentax:
    case CardType::leica:
    case CardType::hasselblad:
    case CardType::gopro:
    case CardType::djiCamera:
    case CardType::iPhone:
    case CardType::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

bool supportsProxies(CardType type) {
  switch (type) {
    case CardType::sony:
    case CardType::canon:
    case CardType::lumix:
    case CardType::blackmagicProRes:
    case CardType::gopro:
    case CardType::djiCamera:
    case CardType::iPhone:
    case CardType::unknown:
      return true;
    case CardType::canonRaw:
    case CardType::arriRaw:
    case CardType::blackmagicRaw:
    case CardType::red:
    case CardType::nikon:
    case CardType::fujifilm:
    case CardType::omSystem:
    case CardType::pentax:
    case CardType::leica:
    case CardType::hasselblad:
    case CardType::zoomF8n:
    case CardType::djiMic:
      return false;
  }
  return false;
}

}  // namespace ardentwick::CardTypes
