/*
 * Builds and reads back the prefixes of project names, and turns a typed name into a folder name.
 * Trimming works on decoded code points but cuts the original bytes, while prefixes are compared
 * by whole grapheme clusters, so a letter never matches without its combining mark. jobNumber
 * reverses jobPrefix, and both trim spaces and tabs only; sanitizeProjectName trims line breaks
 * too.
 */
#include "engine/project/project_naming.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "engine/platform/code_points.h"
#include "engine/platform/unicode.h"
#include "engine/project/layout.h"

namespace ardentwick {

namespace {

using unicode::CodePoint;
using unicode::decode;

// The line and paragraph separators, 0x2028 and 0x2029, have categories of their own, so the
// space-separator test in isWhiteSpace would miss them.
bool isNewline(utf8proc_int32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Space separators and the tab; with newlines also line breaks and the other separators.
bool isWhiteSpace(utf8proc_int32_t c, bool withNewlines) {
  // Negative values are not code points, so they stay in the text and never reach the category
  // lookup.
  if (c < 0) return false;
  if (c == 0x09 || utf8proc_category(c) == UTF8PROC_CATEGORY_ZS) return true;
  return withNewlines && isNewline(c);
}

std::string trimmed(std::string_view text, bool withNewlines) {
  std::vector<CodePoint> points = decode(text);
  size_t first = 0;
  while (first < points.size() && isWhiteSpace(points[first].value, withNewlines)) ++first;
  size_t last = points.size();
  while (last > first && isWhiteSpace(points[last - 1].value, withNewlines)) --last;
  // Covers empty and all-white text, where there is no last point to read.
  if (first == last) return {};
  size_t begin = points[first].offset;
  size_t end = points[last - 1].offset + points[last - 1].length;
  return std::string(text.substr(begin, end - begin));
}

// The text cut into user-perceived characters (extended grapheme clusters).
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> clusters;
  std::vector<CodePoint> points = decode(text);
  utf8proc_int32_t state = 0;
  size_t start = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    // The order matters: the first point has no predecessor, and negative values must not reach
    // utf8proc, so each stands as a character of its own. The state carries over between pairs
    // because some breaks, such as those between flag emoji, depend on more than two points.
    bool boundary = i == 0 || points[i - 1].value < 0 || points[i].value < 0 ||
                    utf8proc_grapheme_break_stateful(points[i - 1].value, points[i].value, &state);
    if (boundary && i > 0) {
      clusters.push_back(text.substr(start, points[i].offset - start));
      start = points[i].offset;
    }
  }
  if (start < text.size()) clusters.push_back(text.substr(start));
  return clusters;
}

}  // namespace

namespace ProjectNamingStyles {

const char* toRaw(ProjectNamingStyle style) {
  switch (style) {
    case ProjectNamingStyle::date:
      return "date";
    case ProjectNamingStyle::jobNumber:
      return "jobNumber";
  }
  return "date";
}

std::optional<ProjectNamingStyle> fromRaw(std::string_view raw) {
  for (ProjectNamingStyle style : kAllCases) {
    if (raw == toRaw(style)) return style;
  }
  return std::nullopt;
}

}  // namespace ProjectNamingStyles

namespace ProjectNaming {

std::string datePrefix(Date date) { return dates::formatLocalDay(date) + "_"; }

std::string jobPrefix(std::string_view prefix, std::int64_t number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(number));
  return trimmed(prefix, false) + digits + "_";
}

std::optional<std::int64_t> jobNumber(std::string_view name, std::string_view prefix) {
  std::string trimmedName = trimmed(name, false);
  std::string trimmedPrefix = trimmed(prefix, false);
  std::string lowerName = unicode::lowercased(trimmedName);
  std::string lowerPrefix = unicode::lowercased(trimmedPrefix);
  std::vector<std::string_view> nameCharacters = characters(lowerName);
  std::vector<std::string_view> prefixCharacters = characters(lowerPrefix);
  // The size check must come first, since std::equal reads as many name characters as the prefix
  // has. An empty prefix matches every name.
  if (prefixCharacters.size() > nameCharacters.size() ||
      !std::equal(prefixCharacters.begin(), prefixCharacters.end(), nameCharacters.begin())) {
    return std::nullopt;
  }

  // Lowercasing serves the comparison only; the digits come from the trimmed name, so the prefix
  // is counted in its original form too. For job0042_Film with prefix JOB, three characters are
  // passed over, 0042 is collected up to the underscore, and the result is 42.
  std::vector<std::string_view> rest = characters(trimmedName);
  std::string digits;
  for (size_t i = characters(trimmedPrefix).size(); i < rest.size(); ++i) {
    // A digit with a combining mark is a cluster of several bytes, so it ends the number.
    if (rest[i].size() != 1 || rest[i][0] < '0' || rest[i][0] > '9') break;
    digits += rest[i][0];
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace ProjectNaming

namespace Layout {

std::string sanitizeProjectName(std::string_view name) {
  std::string text(name);
  // Replacing single bytes can't damage UTF-8, where bytes of multi-byte characters are all 0x80
  // or above.
  std::replace(text.begin(), text.end(), '/', '_');
  std::replace(text.begin(), text.end(), ':', '_');
  // Trimming can uncover a dot and removing dots can uncover white space (". .x"), so the
  // steps repeat until the text stays the same: a name must never start with a dot.
  while (true) {
    std::string before = text;
    text = trimmed(text, true);
    size_t dots = text.find_first_not_of('.');
    // Text made only of dots has no other character to find and is erased whole. ". .x" becomes
    // ".x" after the first pass and "x" after the second; the third changes nothing and ends the
    // loop.
    text.erase(0, dots == std::string::npos ? text.size() : dots);
    text = trimmed(text, true);
    if (text == before) break;
  }
  if (text.empty()) throw LayoutError::emptyName();
  return text;
}

}  // namespace Layout
}  // namespace ardentwick
