/*
 * Reduces folder paths to lists of lower-case components and compares the lists, so that two
 * spellings of one folder give one answer. Nothing is cached: each comparison normalises both
 * paths afresh.
 */
#include "engine/media/path_components.h"

#include <algorithm>

#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"

namespace ardentwick::PathComponents {

namespace fs = std::filesystem;

std::vector<std::string> of(const fs::path& url) {
  fs::path absolute = url.is_absolute() ? url : fs::absolute(url);
  fs::path resolved =
      paths::standardize(paths::resolveExistingPrefix(paths::standardize(absolute)));
  std::vector<std::string> pieces = paths::components(resolved);
  for (std::string& piece : pieces) piece = unicode::lowercased(piece);
  // The data volume's firm-linked location; never present on Linux, kept so paths recorded
  // elsewhere compare alike.
  if (pieces.size() >= 3 && pieces[0] == "system" && pieces[1] == "volumes" &&
      pieces[2] == "data") {
    pieces.erase(pieces.begin(), pieces.begin() + 3);
  }
  return pieces;
}

bool contains(const fs::path& outer, const fs::path& inner) {
  std::vector<std::string> outerPieces = of(outer);
  std::vector<std::string> innerPieces = of(inner);
  // Besides settling the answer, this keeps std::equal from reading past the end of the inner
  // list. An empty outer list, the root, contains every path.
  if (innerPieces.size() < outerPieces.size()) return false;
  return std::equal(outerPieces.begin(), outerPieces.end(), innerPieces.begin());
}

}  // namespace ardentwick::PathComponents
