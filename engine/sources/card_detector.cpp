/*
 * Names a card's family by running three groups of tests in turn and stopping at the first answer.
 * Each file of the window becomes an Entry holding lower-cased path parts and extension, so the
 * tests compare plain lower-case literals. byNames looks at those strings alone and opens nothing;
 * byRecorder then reads WAV files, and byMake reads at most one movie and one still. The order of
 * the tests is part of the result, since a card can match several of them.
 */
#include "engine/sources/card_detector.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "engine/media/media_extensions.h"
#include "engine/platform/unicode.h"
#include "engine/sources/media_probe.h"
#include "engine/sources/source_scanner.h"

namespace ardentwick::CardDetector {

namespace {

namespace fs = std::filesystem;

// Larger cards are judged on their first files only, so detection costs the same on any card.
constexpr size_t kWindow = 200;

// One file of the window: its path components and extension, lower-cased.
struct Entry {
  // Points into the caller's list, which must outlive the Window.
  const SourceFile* file;
  // "DCIM/100CANON/IMG_1.JPG" gives "dcim", "100canon", "img_1.jpg"; the last part is the file
  // name.
  std::vector<std::string> components;
  std::string extension;

  // Only files at least two folders deep carry a folder signature.
  bool hasSignature() const { return components.size() >= 3; }
  // This and the two accessors below index without a check: callers test hasSignature() or a
  // non-empty `components` first.
  const std::string& topFolder() const { return components[0]; }
  const std::string& secondFolder() const { return components[1]; }
  const std::string& name() const { return components.back(); }
};

// Invalid bytes become U+FFFD first, so names with them still lower-case their letters.
std::string folded(std::string_view text) {
  return unicode::lowercased(unicode::toValidUtf8(text));
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool beginsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Empty pieces are dropped, so "/DCIM//100CANON/A.JPG" gives the same three components as the path
// with single slashes. A path that is empty or all slashes gives none.
Entry entryOf(const SourceFile& file) {
  Entry entry{&file, {}, folded(MediaExtensions::extensionOf(file.relativePath))};
  std::string_view path = file.relativePath;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) entry.components.push_back(folded(piece));
    // Must leave before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return entry;
}

class Window {
 public:
  explicit Window(const std::vector<SourceFile>& files) {
    size_t count = std::min(files.size(), kWindow);
    m_entries.reserve(count);
    for (size_t index = 0; index < count; ++index) m_entries.push_back(entryOf(files[index]));
  }

  const std::vector<Entry>& entries() const { return m_entries; }

  // False for an empty window, so an empty list falls through every test to CardType::unknown.
  template <typename Test>
  bool any(Test test) const {
    return std::any_of(m_entries.begin(), m_entries.end(), test);
  }

  bool anyExtension(std::initializer_list<std::string_view> extensions) const {
    return any([&](const Entry& entry) {
      return std::find(extensions.begin(), extensions.end(), entry.extension) != extensions.end();
    });
  }

  // Some file with a folder signature whose top folder is `top` and whose second folder
  // passes `test`.
  template <typename Test>
  bool anySignature(std::string_view top, Test test) const {
    // The top folder is the first part of the path relative to the source root, so folder tests
    // match only when the root is the card itself; extension tests match at any depth.
    // hasSignature() has to come first, as it guards both folder accessors.
    return any([&](const Entry& entry) {
      return entry.hasSignature() && entry.topFolder() == top && test(entry.secondFolder());
    });
  }

  // A "dcim" folder test over the whole window, then an extension test.
  template <typename Test>
  bool dcimOrExtension(Test secondFolder,
                       std::initializer_list<std::string_view> extensions) const {
    return anySignature("dcim", secondFolder) || anyExtension(extensions);
  }

 private:
  std::vector<Entry> m_entries;
};

// The make a still image records, with spaces and tabs (not line breaks) trimmed.
std::optional<std::string> stillMake(const fs::path& file) {
  std::optional<std::string> make = MediaProbe::tiffMake(file);
  if (!make) return std::nullopt;
  size_t first = make->find_first_not_of(" \t");
  // A make of nothing but blanks becomes an empty string; going on would pass npos to substr,
  // which throws.
  if (first == std::string::npos) return std::string();
  size_t last = make->find_last_not_of(" \t");
  // For "  Apple " first is 2 and last is 6, so five characters are kept.
  return make->substr(first, last - first + 1);
}

// Uses the path as scanned, not the lower-cased components, which would miss the file on a
// case-sensitive file system.
fs::path onDisk(const fs::path& root, const SourceFile& file) { return root / file.relativePath; }

// The first match wins, so moving a test changes the answer for cards that fit two. Raw video
// extensions come before the folder tests: "CONTENTS/CLIPS001/A.CRM" is canonRaw, although its
// folders alone would make it canon.
std::optional<CardType> byNames(const Window& window) {
  if (window.anyExtension({"r3d"}) || window.any([](const Entry& entry) {
        // Without this check, end() - 1 below would be invalid for an entry with no components.
        if (entry.components.empty()) return false;
        // Stops before the last component, so a folder ending in ".rdc" counts at any depth but a
        // file of that name does not.
        return std::any_of(entry.components.begin(), entry.components.end() - 1,
                           [](const std::string& folder) { return endsWith(folder, ".rdc"); });
      })) {
    return CardType::red;
  }
  if (window.anyExtension({"ari", "arx"})) return CardType::arriRaw;
  if (window.anyExtension({"crm"})) return CardType::canonRaw;
  if (window.anyExtension({"braw"})) return CardType::blackmagicRaw;
  if (window.anySignature("private", [](std::string_view second) { return second == "m4root"; })) {
    return CardType::sony;
  }
  if (window.anySignature("private",
                          [](std::string_view second) { return second == "pana_grp"; }) ||
      window.anySignature("dcim",
                          [](std::string_view second) { return endsWith(second, "_pana"); })) {
    return CardType::lumix;
  }
  if (window.anySignature("contents",
                          [](std::string_view second) { return beginsWith(second, "clips"); }) ||
      window.anySignature("dcim",
                          [](std::string_view second) { return endsWith(second, "canon"); })) {
    return CardType::canon;
  }
  // Builds a second-folder test for a fragment found anywhere in the name: "nikon" matches
  // "100nikon" as well as "nikon001".
  auto containing = [](std::string_view part) {
    return [part](std::string_view second) { return contains(second, part); };
  };
  if (window.dcimOrExtension(containing("nikon"), {"nef", "nrw"})) return CardType::nikon;
  if (window.dcimOrExtension([](std::string_view second) { return endsWith(second, "_fuji"); },
                             {"raf"})) {
    return CardType::fujifilm;
  }
  if (window.dcimOrExtension(
          [](std::string_view second) {
            return contains(second, "olymp") || contains(second, "omsys");
          },
          {"orf", "ori"})) {
    return CardType::omSystem;
  }
  if (window.dcimOrExtension(containing("pentx"), {"pef"})) return CardType::pentax;
  if (window.dcimOrExtension(containing("leica"), {"rwl"})) return CardType::leica;
  if (window.anyExtension({"3fr", "fff"})) return CardType::hasselblad;
  if (window.dcimOrExtension(containing("gopro"), {"gpr"})) return CardType::gopro;
  // All three conditions must hold for the same file, as in "DCIM/100MEDIA/DJI_0001.MP4"; a
  // "media" folder alone is not enough.
  if (window.any([](const Entry& entry) {
        return entry.hasSignature() && entry.topFolder() == "dcim" &&
               contains(entry.secondFolder(), "media") && beginsWith(entry.name(), "dji_");
      })) {
    return CardType::djiCamera;
  }
  if (window.dcimOrExtension(containing("msdcf"), {"arw"})) return CardType::sony;
  // Bare extensions are the weakest evidence and come last: a card with both .arw and .cr3 files
  // has already been called sony above.
  if (window.anyExtension({"cr2", "cr3"})) return CardType::canon;
  if (window.anyExtension({"rw2"})) return CardType::lumix;
  return std::nullopt;
}

std::optional<CardType> byRecorder(const Window& window, const fs::path& root) {
  struct Wav {
    const Entry* entry;
    std::optional<std::string> originator;  // upper-cased
  };
  std::vector<Wav> wavs;
  // A WAV without an originator is kept as well, because its file name can still identify it
  // below.
  for (const Entry& entry : window.entries()) {
    if (entry.extension != "wav") continue;
    std::optional<std::string> originator = MediaProbe::wavOriginator(onDisk(root, *entry.file));
    if (originator) originator = unicode::uppercased(*originator);
    wavs.push_back({&entry, std::move(originator)});
  }
  // Every WAV is asked about ZOOM before any about DJI: a card with both is a ZOOM card.
  if (std::any_of(wavs.begin(), wavs.end(), [](const Wav& wav) {
        return wav.originator && contains(*wav.originator, "ZOOM");
      })) {
    return CardType::zoomF8n;
  }
  // The two sides use different cases on purpose: originators were upper-cased above, while entry
  // names are lower-cased.
  if (std::any_of(wavs.begin(), wavs.end(), [](const Wav& wav) {
        return (wav.originator && contains(*wav.originator, "DJI")) ||
               (!wav.entry->components.empty() && contains(wav.entry->name(), "dji"));
      })) {
    return CardType::djiMic;
  }
  return std::nullopt;
}

// A make that matches nothing does not end the search: after a movie from another maker the first
// HEIC or HEIF is still asked.
std::optional<CardType> byMake(const Window& window, const fs::path& root) {
  // Only the first movie is asked: opening movies is the slow part of detection.
  auto movie = std::find_if(window.entries().begin(), window.entries().end(),
                            [](const Entry& entry) { return entry.extension == "mov"; });
  if (movie != window.entries().end()) {
    std::optional<std::string> make = MediaProbe::quickTimeMake(onDisk(root, *movie->file));
    if (make) {
      std::string lower = unicode::lowercased(*make);
      if (lower == "apple") return CardType::iPhone;
      if (lower == "blackmagic design") return CardType::blackmagicProRes;
    }
  }
  auto still = std::find_if(
      window.entries().begin(), window.entries().end(),
      [](const Entry& entry) { return entry.extension == "heic" || entry.extension == "heif"; });
  if (still != window.entries().end()) {
    std::optional<std::string> make = stillMake(onDisk(root, *still->file));
    if (make && unicode::lowercased(unicode::toValidUtf8(*make)) == "apple") {
      return CardType::iPhone;
    }
  }
  return std::nullopt;
}

}  // namespace

// `window` keeps pointers into `files`, which is sound because it dies with this call and only a
// CardType leaves it.
CardType detect(const std::vector<SourceFile>& files, const fs::path& root) {
  Window window(files);
  if (std::optional<CardType> type = byNames(window)) return *type;
  if (std::optional<CardType> type = byRecorder(window, root)) return *type;
  if (std::optional<CardType> type = byMake(window, root)) return *type;
  return CardType::unknown;
}

// The scanned list is a temporary that lives until the inner detect returns, so the pointers into
// it stay valid throughout.
CardType detect(const fs::path& root) { return detect(SourceScanner::scan(root), root); }

}  // namespace ardentwick::CardDetector
