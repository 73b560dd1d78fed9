#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sources/card_type.h"

namespace ardentwick {

// The generic kind of camera a card is drawn with. Stored by its raw text (the case name); the
// image is "camera." followed by that text.
enum class CameraStyle {
  cinema,
  compactCinema,
  mirrorless,
  pocketCinema,
  actionCam,
  drone,
  gimbal,
  phone,
  fieldRecorder,
  wirelessMic,
};

namespace CameraStyles {

inline constexpr std::array<CameraStyle, 10> kAllCases = {
    CameraStyle::cinema,       CameraStyle::compactCinema, CameraStyle::mirrorless,
    CameraStyle::pocketCinema, CameraStyle::actionCam,     CameraStyle::drone,
    CameraStyle::gimbal,       CameraStyle::phone,         CameraStyle::fieldRecorder,
    CameraStyle::wirelessMic};

// The case name, e.g. "compactCinema".
const char* toRaw(CameraStyle style);
// Exactly one of the ten case names, case-sensitive; anything else is nothing.
std::optional<CameraStyle> fromRaw(std::string_view raw);

// The style of a card of this family and model (the display form, or nothing); nothing for
// CardType::unknown.
std::optional<CameraStyle> of(CardType type, std::optional<std::string_view> model);

}  // namespace CameraStyles

// The specific camera art a card is drawn with, where its model is known well enough.
namespace CameraArt {

// Every art name art() can give.
inline constexpr std::array<std::string_view, 25> kAll = {
    "sony-fx3",    "sony-alpha", "sony-zv",      "sony-fx6",   "sony-fx9",
    "sony-venice", "canon-c70",  "canon-cinema", "canon-r",    "bmd-pocket",
    "bmd-ursa",    "red-komodo", "red-raptor",   "arri-alexa", "lumix-gh",
    "lumix-box",   "nikon-z",    "fuji-xt",      "gopro",      "dji-action",
    "dji-pocket",  "dji-drone",  "iphone",       "zoom-f8n",   "dji-mic"};

// One of kAll, or nothing.
std::optional<std::string_view> art(CardType type, std::optional<std::string_view> model);

// The image name of the art: "model." followed by the art name; nothing when there is no art.
std::optional<std::string> name(CardType type, std::optional<std::string_view> model);

}  // namespace CameraArt
}  // namespace ardentwick
