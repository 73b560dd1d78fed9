#pragma once

#include <filesystem>
#include <variant>

#include "engine/sources/card_type.h"

namespace ardentwick::SourceProbe {

// What a quick look at a volume or folder found.
struct Card {  // a card of a known family
  CardType type;
  friend bool operator==(const Card&, const Card&) = default;
};
struct Media {  // clips or photos no family claims
  friend bool operator==(const Media&, const Media&) = default;
};
struct Other {  // a project drive, an editing drive, an empty or unrelated disk
  friend bool operator==(const Other&, const Other&) = default;
};
using Verdict = std::variant<Card, Media, Other>;

// Judges `root` from a bounded, breadth-first listing: at most `maxDepth` levels below the
// root (0 lists the root only; a negative depth lists nothing) and at most `maxEntries`
// non-junk entries in all, names sorted per folder so the same volume always gives the same
// listing. Edit-project bundles are never entered; a project record at the root or in a
// top-level folder makes it Other. Blocking; never fails: what cannot be read is not seen.
Verdict probe(const std::filesystem::path& root, int maxDepth, int maxEntries);

}  // namespace ardentwick::SourceProbe
