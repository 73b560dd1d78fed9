/*
 * Answers what the application knows of a card family from one constant table, so a family's
 * names, media kind, audio tag and proxy support sit together in a single row. Lookups by enum
 * value go through family(), which indexes the table directly; fromRaw goes the other way and
 * scans the raw names. Direct indexing needs the rows, kAllCases and the enum declaration to share
 * one order.
 */
#include "engine/sources/card_type.h"

#include <cstddef>

namespace ardentwick::CardTypes {

namespace {

// What the application knows of one family, in one row.
struct Family {
  CardType type;
  const char* raw;
  const char* displayName;
  std::optional<MediaKind> kind;
  std::optional<std::string_view> audioTag;
  bool proxies;
};

constexpr std::optional<MediaKind> kVideo = MediaKind::video;
constexpr std::optional<MediaKind> kAudio = MediaKind::audio;

// One row per family, in the order of kAllCases.
constexpr std::array<Family, kAllCases.size()> kFamilies = {{
    {CardType::sony, "sony", "Sony", kVideo, std::nullopt, true},
    {CardType::canon, "canon", "Canon", kVideo, std::nullopt, true},
    {CardType::canonRaw, "canonRaw", "Canon RAW", kVideo, std::nullopt, false},
    {CardType::arriRaw, "arriRaw", "ARRI RAW", kVideo, std::nullopt, false},
    {CardType::lumix, "lumix", "Lumix", kVideo, std::nullopt, true},
    {CardType::blackmagicProRes, "blackmagicProRes", "Blackmagic", kVideo, std::nullopt, true},
    {CardType::blackmagicRaw, "blackmagicRaw", "Blackmagic RAW", kVideo, std::nullopt, false},
    {CardType::red, "red", "RED", kVideo, std::nullopt, false},
    {CardType::nikon, "nikon", "Nikon", kVideo, std::nullopt, false},
    {CardType::fujifilm, "fujifilm", "Fujifilm", kVideo, std::nullopt, false},
    {CardType::omSystem, "omSystem", "OM System", kVideo, std::nullopt, false},
    {CardType::pentax, "pentax", "Pentax", kVideo, std::nullopt, false},
    {CardType::leica, "leica", "Leica", kVideo, std::nullopt, false},
    {CardType::hasselblad, "hasselblad", "Hasselblad", kVideo, std::nullopt, false},
    {CardType::gopro, "gopro", "GoPro", kVideo, std::nullopt, true},
    {CardType::djiCamera, "djiCamera", "DJI", kVideo, std::nullopt, true},
    {CardType::iPhone, "iPhone", "iPhone", kVideo, std::nullopt, true},
    {CardType::zoomF8n, "zoomF8n", "Zoom F8n Pro", kAudio, "F8n", false},
    {CardType::djiMic, "djiMic", "DJI Mic", kAudio, "DJI", false},
    {CardType::unknown, "unknown", "Unknown card", std::nullopt, std::nullopt, true},
}};

// Runs at compile time. family() picks a row by position, so two swapped rows would otherwise hand
// one family the other's names and flags.
constexpr bool inCaseOrder() {
  for (std::size_t i = 0; i < kFamilies.size(); ++i) {
    if (kFamilies[i].type != kAllCases[i]) return false;
  }
  return true;
}
static_assert(inCaseOrder(), "one row per family, in the order of kAllCases");

// The family's row; a value outside the enumeration reads as unknown.
const Family& family(CardType type) {
  // A value past the end, or a negative one that turns into a huge index, gets the last row, so
  // unknown must stay last.
  const auto index = static_cast<std::size_t>(type);
  return index < kFamilies.size() ? kFamilies[index] : kFamilies.back();
}

}  // namespace

const char* toRaw(CardType type) { return family(type).raw; }

std::optional<CardType> fromRaw(std::string_view raw) {
  // Whole strings are compared, so "canonRaw" passes over the canon row and matches the third. The
  // text "unknown" yields CardType::unknown, which callers can tell from the nothing returned for
  // unrecognised text.
  for (const Family& row : kFamilies) {
    if (raw == row.raw) return row.type;
  }
  return std::nullopt;
}

const char* displayName(CardType type) { return family(type).displayName; }

std::optional<MediaKind> mediaKind(CardType type) { return family(type).kind; }

std::optional<std::string_view> audioTag(CardType type) { return family(type).audioTag; }

// An unknown card answers true, unlike the raw families.
bool supportsProxies(CardType type) { return family(type).proxies; }

}  // namespace ardentwick::CardTypes
