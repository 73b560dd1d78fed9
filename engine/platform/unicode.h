#pragma once

#include <string>
#include <string_view>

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

// The code points of the canonical composition, an invalid byte counting as U+FFFD: the key
// that compare() orders by, for sorting many names.
std::u32string codePoints(std::string_view text);

// Orders by the code points of the canonical composition; an invalid byte counts as U+FFFD
// and ties are broken by the raw bytes, so distinct names never compare equal.
int compare(std::string_view left, std::string_view right);
inline bool less(std::string_view left, std::string_view right) { return compare(left, right) < 0; }

// Canonically equal (NFC forms equal); invalid UTF-8 compares by bytes.
bool canonicallyEqual(std::string_view left, std::string_view right);

}  // namespace ardentwick::unicode
