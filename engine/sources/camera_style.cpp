/*
 * Maps a card type and an optional model text to a camera style and, separately, to the name of a
 * picture. Both lookups upper-case the model, branch on the card type and then search the text for
 * known parts; the first part found decides, so the order of the tests matters. The style of a
 * Canon card also depends on a number parsed from the model. Styles convert to and from fixed
 * texts, and no state is kept.
 */
#include "engine/sources/camera_style.h"

#include <utf8proc.h>

#include <initializer_list>

#include "engine/platform/unicode.h"

namespace ardentwick {

namespace {

// The model upper-cased; the empty text when there is none.
std::string folded(std::optional<std::string_view> model) {
  // An empty text contains none of the parts searched for, so a missing model falls through to the
  // default of its card type.
  if (!model) return {};
  return unicode::uppercased(unicode::toValidUtf8(*model));
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    // This is a plain substring test that ignores word limits: "FX3" is also found in "FX30".
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

bool isAsciiDigit(char character) { return character >= '0' && character <= '9'; }
// Bytes of non-ASCII characters fall outside both ranges, so an accented letter does not count as
// part of a word here.
bool isAsciiUpperOrDigit(char character) {
  return isAsciiDigit(character) || (character >= 'A' && character <= 'Z');
}

// Whether the code point that starts or ends at `at` has a numeric general category; such a
// delimiter makes the matched text unreadable as a number.
bool isNumericPoint(std::string_view text, size_t at, bool before) {
  // Steps back over continuation bytes (10xxxxxx) and then over the lead byte, so that `at` lands
  // on the start of the preceding character. For "½C70" it goes from 2 to 1 to 0.
  if (before) {
    while (at > 0 && (static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80) --at;
    if (at > 0) --at;
  }
  utf8proc_int32_t point = 0;
  utf8proc_ssize_t used =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                       static_cast<utf8proc_ssize_t>(text.size() - at), &point);
  // Bytes that do not decode as UTF-8 count as not numeric.
  if (used <= 0 || point < 0) return false;
  utf8proc_category_t category = utf8proc_category(point);
  // The three categories cover decimal digits of other scripts, letter-like numbers such as "Ⅱ"
  // and others such as "½".
  return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL ||
         category == UTF8PROC_CATEGORY_NO;
}

// The number of a Canon cinema model: the first "C" with two or three digits that is not part
// of a longer word or number (C70, C300, C500MKII; not XC15, not C1000, not R5 C).
std::optional<int> canonCinemaNumber(std::string_view m) {
  // In "CANON EOS C300" the first "C" has no digits after it and is passed over; the one after the
  // space gives 300.
  for (size_t at = 0; at < m.size(); ++at) {
    if (m[at] != 'C') continue;
    if (at > 0 && isAsciiUpperOrDigit(m[at - 1])) continue;
    size_t digits = 0;
    while (at + 1 + digits < m.size() && isAsciiDigit(m[at + 1 + digits])) ++digits;
    // The digit run is counted to its end before this test, so "C1000" is rejected as a whole and
    // not read as 100.
    if (digits < 2 || digits > 3) continue;
    // The delimiters belong to the match; a numeric one spoils the number.
    if (at > 0 && isNumericPoint(m, at, true)) return std::nullopt;
    size_t after = at + 1 + digits;
    // All ASCII digits are already consumed, so only a numeric character outside ASCII can stand
    // here. It ends the search; a later "C" is not tried.
    if (after < m.size() && isNumericPoint(m, after, false)) return std::nullopt;
    // With at most three digits the number stays at or below 999 and cannot overflow.
    int number = 0;
    for (size_t index = 0; index < digits; ++index)
      number = number * 10 + (m[at + 1 + index] - '0');
    return number;
  }
  return std::nullopt;
}

}  // namespace

namespace CameraStyles {

const char* toRaw(CameraStyle style) {
  // There is no default case, so compilers that warn about unhandled enumerators point out a style
  // missing here. The return after the switch only serves values outside the enumeration.
  switch (style) {
    case CameraStyle::cinema:
      return "cinema";
    case CameraStyle::compactCinema:
      return "compactCinema";
    case CameraStyle::mirrorless:
      return "mirrorless";
    case CameraStyle::pocketCinema:
      return "pocketCinema";
    case CameraStyle::actionCam:
      return "actionCam";
    case CameraStyle::drone:
      return "drone";
    case CameraStyle::gimbal:
      return "gimbal";
    case CameraStyle::phone:
      return "phone";
    case CameraStyle::fieldRecorder:
      return "fieldRecorder";
    case CameraStyle::wirelessMic:
      return "wirelessMic";
  }
  return "cinema";
}

std::optional<CameraStyle> fromRaw(std::string_view raw) {
  // Searching through toRaw keeps the texts in one place, so both directions agree. The match is
  // exact, letter case included, and a style must be in kAllCases to be found.
  for (CameraStyle style : kAllCases) {
    if (raw == toRaw(style)) return style;
  }
  return std::nullopt;
}

std::optional<CameraStyle> of(CardType type, std::optional<std::string_view> model) {
  // The card type alone gives a default style and the model only refines it, so of the listed
  // types only unknown yields nothing.
  std::string m = folded(model);
  switch (type) {
    case CardType::sony:
      if (containsAny(m, {"FX6", "FX9", "VENICE", "FR7", "BURANO"})) return CameraStyle::cinema;
      if (containsAny(m, {"FX3", "FX30", "FX2"})) return CameraStyle::compactCinema;
      return CameraStyle::mirrorless;
    case CardType::canon:
    case CardType::canonRaw:
      // The number goes first because "EOS C70" also contains "EOS " and would otherwise be
      // mirrorless. 70 is below 100 and gives compactCinema; 300 gives cinema.
      if (std::optional<int> number = canonCinemaNumber(m)) {
        return *number < 100 ? CameraStyle::compactCinema : CameraStyle::cinema;
      }
      // "EOS R5 C" has no digits after its "C", so it gets here and is mirrorless, even on a
      // canonRaw card.
      if (containsAny(m, {"EOS R", "EOS "})) return CameraStyle::mirrorless;
      return type == CardType::canonRaw ? CameraStyle::cinema : CameraStyle::mirrorless;
    case CardType::arriRaw:
      return CameraStyle::cinema;
    case CardType::lumix:
      if (containsAny(m, {"BGH1", "BS1H"})) return CameraStyle::compactCinema;
      return CameraStyle::mirrorless;
    case CardType::blackmagicProRes:
    case CardType::blackmagicRaw:
      if (containsAny(m, {"URSA"})) return CameraStyle::cinema;
      if (containsAny(m, {"PYXIS", "STUDIO"})) return CameraStyle::compactCinema;
      return CameraStyle::pocketCinema;
    case CardType::red:
      if (containsAny(m, {"KOMODO"})) return CameraStyle::compactCinema;
      return CameraStyle::cinema;
    case CardType::nikon:
    case CardType::fujifilm:
    case CardType::omSystem:
    case CardType::pentax:
    case CardType::leica:
    case CardType::hasselblad:
      return CameraStyle::mirrorless;
    case CardType::gopro:
      return CameraStyle::actionCam;
    case CardType::djiCamera:
      if (containsAny(m, {"POCKET"})) return CameraStyle::gimbal;
      if (containsAny(m, {"ACTION"})) return CameraStyle::actionCam;
      if (containsAny(m, {"RONIN"})) return CameraStyle::cinema;
      // Reached without a model too, so a djiCamera card with no model text counts as a drone.
      return CameraStyle::drone;
    case CardType::iPhone:
      return CameraStyle::phone;
    case CardType::zoomF8n:
      return CameraStyle::fieldRecorder;
    case CardType::djiMic:
      return CameraStyle::wirelessMic;
    case CardType::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace CameraStyles

namespace CameraArt {

std::optional<std::string_view> art(CardType type, std::optional<std::string_view> model) {
  // Unlike the style lookup, several types here give nothing when no part matches. The returned
  // views refer to string literals, so they stay valid for the whole run.
  std::string m = folded(model);
  switch (type) {
    case CardType::sony:
      if (containsAny(m, {"FX6"})) return "sony-fx6";
      if (containsAny(m, {"FX9"})) return "sony-fx9";
      if (containsAny(m, {"VENICE", "BURANO"})) return "sony-venice";
      if (containsAny(m, {"FX30", "FX3"})) return "sony-fx3";
      // "A7C" has to be tested before the "A7" below, which it contains.
      if (containsAny(m, {"ZV", "A7C"})) return "sony-zv";
      // "ILCE" catches models still given by their number, such as "ILCE-6700".
      if (containsAny(m, {"A7", "A1", "A9", "FX2", "ILCE"})) return "sony-alpha";
      return std::nullopt;
    case CardType::canon:
    case CardType::canonRaw:
      if (containsAny(m, {"C200", "C300", "C400", "C500", "C700"})) return "canon-cinema";
      if (containsAny(m, {"C70", "C80"})) return "canon-c70";
      if (containsAny(m, {"EOS R"})) return "canon-r";
      return std::nullopt;
    case CardType::arriRaw:
      return "arri-alexa";
    case CardType::lumix:
      if (containsAny(m, {"BGH1", "BS1H"})) return "lumix-box";
      // Tests only that a model was given, so an unrecognised one also gets this picture.
      if (model) return "lumix-gh";
      return std::nullopt;
    case CardType::blackmagicProRes:
    case CardType::blackmagicRaw:
      if (containsAny(m, {"URSA"})) return "bmd-ursa";
      if (containsAny(m, {"POCKET", "BMPCC"})) return "bmd-pocket";
      return std::nullopt;
    case CardType::red:
      if (containsAny(m, {"KOMODO"})) return "red-komodo";
      if (containsAny(m, {"RAPTOR"})) return "red-raptor";
      return std::nullopt;
    case CardType::nikon:
      // A "Z" anywhere in the model is enough, and a lower-case one counts because the text was
      // upper-cased.
      if (containsAny(m, {"Z"})) return "nikon-z";
      return std::nullopt;
    case CardType::fujifilm:
      if (containsAny(m, {"X-T", "X-S", "X-E", "X-PRO", "X-H"})) return "fuji-xt";
      return std::nullopt;
    case CardType::gopro:
      return "gopro";
    case CardType::djiCamera:
      if (containsAny(m, {"POCKET"})) return "dji-pocket";
      if (containsAny(m, {"ACTION"})) return "dji-action";
      // Has to come before the general drone answer, which would otherwise take every remaining
      // model.
      if (containsAny(m, {"RONIN"})) return std::nullopt;
      if (model) return "dji-drone";
      return std::nullopt;
    case CardType::iPhone:
      return "iphone";
    case CardType::zoomF8n:
      return "zoom-f8n";
    case CardType::djiMic:
      return "dji-mic";
    case CardType::omSystem:
    case CardType::pentax:
    case CardType::leica:
    case CardType::hasselblad:
    case CardType::unknown:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> name(CardType type, std::optional<std::string_view> model) {
  std::optional<std::string_view> chosen = art(type, model);
  if (!chosen) return std::nullopt;
  // A sony card with model "FX3" gives "model.sony-fx3".
  return "model." + std::string(*chosen);
}

}  // namespace CameraArt
}  // namespace ardentwick
