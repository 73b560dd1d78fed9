/*
 * Works out a camera's name from metadata in a card's files and puts it in display form. The
 * search takes a raw text from a clip XML or else a photo, and turns to a movie only when that
 * gives nothing to show. Within each kind, the order of the given file list decides which file is
 * asked. Missing or unusable metadata ends as an empty result, and no state is kept between calls.
 */
#include "engine/sources/camera_model.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <utility>

#include "engine/media/media_extensions.h"
#include "engine/media/photo_files.h"
#include "engine/platform/file_calls.h"
#include "engine/platform/files.h"
#include "engine/platform/unicode.h"
#include "engine/sources/media_probe.h"

namespace ardentwick::CameraModel {

namespace {

namespace fs = std::filesystem;

// Clip XML files are small; a larger one is cut here.
constexpr size_t kXmlLimit = 65536;

// A longer prefix comes before a shorter one that it begins with (FX30 before FX3).
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kSonyNames = {{
    {"ILME-FX30", "FX30"},
    {"ILME-FX3", "FX3"},
    {"ILME-FX6", "FX6"},
    {"ILME-FR7", "FR7"},
    {"PXW-FX9", "FX9"},
    {"ILME-FX2", "FX2"},
    {"MPC-2610", "Venice"},
    {"MPC-3610", "Venice 2"},
    {"ILCE-7SM3", "A7S III"},
    {"ILCE-7M4", "A7 IV"},
    {"ILCE-7M3", "A7 III"},
    {"ILCE-7RM5", "A7R V"},
    {"ILCE-7CM2", "A7C II"},
    {"ILCE-1M2", "A1 II"},
    {"ILCE-1", "A1"},
    {"ILCE-9M3", "A9 III"},
    {"ZV-E1", "ZV-E1"},
}};

bool beginsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix just compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Paths and metadata can hold any bytes, so they are made valid UTF-8 before the case mapping.
std::string upper(std::string_view text) { return unicode::uppercased(unicode::toValidUtf8(text)); }
std::string lower(std::string_view text) { return unicode::lowercased(unicode::toValidUtf8(text)); }

std::string latin1ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char byte : bytes) {
    auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      text += byte;
    } else {
      // A Latin-1 code is also its Unicode code point and needs at most two UTF-8 bytes: the top
      // two bits go in the first, the low six in the second. 0xE9 becomes 0xC3 0xA9.
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// The modelName attribute of the first Sony clip XML; later XML files are never tried.
std::optional<std::string> sonyXMLModel(const fs::path& root,
                                        const std::vector<SourceFile>& files) {
  const SourceFile* xml = nullptr;
  for (const SourceFile& file : files) {
    // Only this copy is upper-cased for matching; the file is later opened under its path as
    // listed, which matters on case-sensitive file systems.
    std::string path = upper(file.relativePath);
    if (beginsWith(path, "PRIVATE/M4ROOT/CLIP/") && endsWith(path, ".XML")) {
      xml = &file;
      break;
    }
  }
  if (xml == nullptr) return std::nullopt;
  std::optional<files::FileHead> head = files::readHead(root / xml->relativePath, kXmlLimit);
  if (!head) return std::nullopt;
  // Every byte sequence is Latin-1, so the fallback always decodes.
  std::string& bytes = head->bytes;
  // ASCII text, the attribute name included, is the same after either branch, so the search below
  // works for both.
  std::string text = unicode::isValidUtf8(bytes) ? std::move(bytes) : latin1ToUtf8(bytes);
  constexpr std::string_view kAttribute = "modelName=\"";
  size_t start = text.find(kAttribute);
  if (start == std::string::npos) return std::nullopt;
  start += kAttribute.size();
  size_t end = text.find('"', start);
  // An unclosed or empty attribute counts as no model, which lets read go on to the photo.
  if (end == std::string::npos || end == start) return std::nullopt;
  return text.substr(start, end - start);
}

// The TIFF Model of the first photo, untrimmed; later photos are never tried.
std::optional<std::string> photoModel(const fs::path& root, const std::vector<SourceFile>& files) {
  for (const SourceFile& file : files) {
    if (PhotoFiles::isPhoto(file.relativePath)) {
      return MediaProbe::tiffModel(root / file.relativePath);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read(const fs::path& root, const std::vector<SourceFile>& files,
                                CardType type) {
  std::optional<std::string> raw = sonyXMLModel(root, files);
  if (!raw) raw = photoModel(root, files);
  if (raw) {
    // A blank text from the XML still keeps the photo from being asked, but display gives nothing
    // for it, so the search goes on to the movies.
    if (std::optional<std::string> shown = display(*raw, type)) return shown;
  }
  for (const SourceFile& file : files) {
    std::string extension = lower(MediaExtensions::extensionOf(file.relativePath));
    if (extension != "mov" && extension != "mp4") continue;
    // Only the first movie is asked.
    std::optional<std::string> model = MediaProbe::quickTimeModel(root / file.relativePath);
    if (!model) return std::nullopt;
    return display(*model, type);
  }
  return std::nullopt;
}

std::optional<std::string> display(std::string_view model, CardType type) {
  std::string name = unicode::trimmed(unicode::toValidUtf8(model), true);
  if (name.empty()) return std::nullopt;
  if (type == CardType::sony) {
    std::string upperName = upper(name);
    // The first matching prefix wins, so "ILCE-1M2" has to be tried before "ILCE-1". Letters after
    // the prefix are dropped with it; a model that matches no prefix keeps its own text.
    for (const auto& [prefix, shown] : kSonyNames) {
      if (beginsWith(upperName, prefix)) {
        name = shown;
        break;
      }
    }
  }
  if (type == CardType::unknown) return name;
  std::string_view family = CardTypes::displayName(type);
  // The brand is the first word of the family name; without a space, find gives npos and the whole
  // name is taken.
  std::string_view brand = family.substr(0, family.find(' '));
  // Letter case is ignored here so that a name already carrying the brand in capitals does not get
  // it twice; the name is returned with its own letter case.
  if (beginsWith(lower(name), lower(brand))) return name;
  return std::string(brand) + " " + name;
}

}  // namespace ardentwick::CameraModel
