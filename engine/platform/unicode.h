#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ardentwick::unicode {

// File names on Linux are bytes: these helpers normalise only valid UTF-8 and never
// change the bytes used for file operations.

bool isValidUtf8(std::string_view text);

// Canonical composition (NFC). Invalid UTF-8 comes back unchanged.
std::string nfc(std::string_view text);

// NFC, then lower-cased code point by code point. Invalid UTF-8 comes back unchanged.
std::string lowercased(std::string_view text);

// NFC, then upper-cased code point by code point. Invalid UTF-8 comes back unchanged.
std::string uppercased(std::string_view text);

// The text without Unicode white space (line breaks included) at either end; with
// `alsoControls`, control and format characters (categories Cc and Cf) go as well. An invalid
// byte is never trimmed.
std::string trimmed(std::string_view text, bool alsoControls = false);

// Every invalid byte replaced by U+FFFD; for writers of JSON, XML and PDF.
std::string toValidUtf8(std::string_view text);

// A file name as stored in the project record and the MHL, one stored text for each name so
// that every name maps back to exactly one file: valid UTF-8 comes back unchanged unless it
// holds a U+FFFD followed by two lower-case hexadecimal digits, which would read as an escape;
// otherwise every invalid byte, and every byte of every U+FFFD the name itself holds, becomes
// U+FFFD followed by the byte in two lower-case hexadecimal digits ("MVI_\xff.MP4" →
// "MVI_\uFFFDff.MP4").
std::string escapeInvalidBytes(std::string_view name);

// The name escapeInvalidBytes stored: unescapeInvalidBytes(escapeInvalidBytes(n)) == n for
// every byte string n. Text the escape never makes (a U+FFFD without two hexadecimal digits
// after it, or escapes of bytes that are never escaped) is a name of its own and comes back
// unchanged.
std::string unescapeInvalidBytes(std::string_view stored);

// The code points of the canonical composition, an invalid byte counting as U+FFFD: the key
// that compare() orders by, for sorting many names.
std::u32string codePoints(std::string_view text);

// Orders by the code points of the canonical composition; an invalid byte counts as U+FFFD
// and ties are broken by the raw bytes, so distinct names never compare equal.
int compare(std::string_view left, std::string_view right);
inline bool less(std::string_view left, std::string_view right) { return compare(left, right) < 0; }

// Sorts stably in the order of compare(). Each name's key is computed once: compare() itself
// normalises both names at every comparison, which costs a large folder dearly.
template <typename Item, typename NameOf>
void sortByName(std::vector<Item>& items, NameOf nameOf) {
  std::vector<std::pair<std::u32string, size_t>> keys;
  keys.reserve(items.size());
  for (size_t index = 0; index < items.size(); ++index) {
    keys.emplace_back(codePoints(nameOf(items[index])), index);
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& left, const auto& right) {
    if (left.first != right.first) return left.first < right.first;
    return std::string_view(nameOf(items[left.second])) <
           std::string_view(nameOf(items[right.second]));
  });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

// Canonically equal (NFC forms equal); invalid UTF-8 compares by bytes.
bool canonicallyEqual(std::string_view left, std::string_view right);

}  // namespace ardentwick::unicode
