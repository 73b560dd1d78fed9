#include "engine/platform/unicode.h"

#include "engine/platform/code_points.h"

#include <utf8proc.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ardentwick::unicode {

namespace {
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};

// Calls visit(offset, length, point) for each code point of the text in order, an invalid byte
// standing alone with point -1, until visit returns false. True when it never did.
template <typename Visit>
bool walk(std::string_view text, Visit visit) {
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t at = 0;
  while (at < size) {
    utf8proc_int32_t point = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes + at, size - at, &point);
    if (used <= 0 || point < 0) {
      used = 1;
      point = -1;
    }
    if (!visit(static_cast<std::size_t>(at), static_cast<std::size_t>(used), point)) return false;
    at += used;
  }
  return true;
}

// Decodes text into code points, an invalid byte giving U+FFFD.
std::u32string decodeLenient(std::string_view text) {
  std::u32string points;
  points.reserve(text.size());
  walk(text, [&](std::size_t, std::size_t, utf8proc_int32_t point) {
    points.push_back(point < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(point));
    return true;
  });
  return points;
}

std::string encode(const std::u32string& points) {
  std::string text;
  text.reserve(points.size());
  for (char32_t point : points) {
    utf8proc_uint8_t buffer[4];
    utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(point), buffer);
    text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
  }
  return text;
}

std::string nfcOfValid(std::string_view text) {
  // utf8proc wants NUL-terminated input; names never hold NUL, but keep any that appear.
  std::string copy(text);
  utf8proc_uint8_t* result = nullptr;
  utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(copy.data()),
                   static_cast<utf8proc_ssize_t>(copy.size()), &result,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(result);
  if (length < 0) return copy;
  return std::string(reinterpret_cast<const char*>(result), static_cast<size_t>(length));
}
}  // namespace

bool isValidUtf8(std::string_view text) {
  return walk(text, [](std::size_t, std::size_t, utf8proc_int32_t point) { return point >= 0; });
}

std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> points;
  walk(text, [&](std::size_t offset, std::size_t length, utf8proc_int32_t point) {
    points.push_back({offset, length, point});
    return true;
  });
  return points;
}

std::string nfc(std::string_view text) {
  if (!isValidUtf8(text)) return std::string(text);
  return nfcOfValid(text);
}

namespace {
// NFC, then each code point mapped by `map`; invalid UTF-8 comes back unchanged.
std::string mapped(std::string_view text, utf8proc_int32_t (*map)(utf8proc_int32_t)) {
  if (!isValidUtf8(text)) return std::string(text);
  std::u32string points = decodeLenient(nfcOfValid(text));
  for (char32_t& point : points) {
    point = static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(point)));
  }
  return encode(points);
}
}  // namespace

std::string lowercased(std::string_view text) { return mapped(text, utf8proc_tolower); }

std::string uppercased(std::string_view text) { return mapped(text, utf8proc_toupper); }

std::string trimmed(std::string_view text, bool alsoControls) {
  auto trimmable = [alsoControls](utf8proc_int32_t point) {
    // The White_Space property.
    bool space = (point >= 0x09 && point <= 0x0D) || point == 0x20 || point == 0x85 ||
                 point == 0xA0 || point == 0x1680 || (point >= 0x2000 && point <= 0x200A) ||
                 point == 0x2028 || point == 0x2029 || point == 0x202F || point == 0x205F ||
                 point == 0x3000;
    if (space) return true;
    if (!alsoControls) return false;
    utf8proc_category_t category = utf8proc_category(point);
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
  };
  // Byte offsets of the first kept code point and just past the last one.
  std::size_t begin = text.size();
  std::size_t end = 0;
  walk(text, [&](std::size_t at, std::size_t used, utf8proc_int32_t point) {
    // An invalid byte is always kept.
    if (point < 0 || !trimmable(point)) {
      if (begin == text.size()) begin = at;
      end = at + used;
    }
    return true;
  });
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string toValidUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  return encode(decodeLenient(text));
}

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}
}  // namespace

namespace {
bool isHexDigit(char digit) { return hexValue(digit) >= 0; }

// A U+FFFD of the name that starts at `at` and is followed by two lower-case hexadecimal
// digits: stored as it is, it would read as an escape.
bool isAmbiguousReplacement(std::string_view name, size_t at) {
  const size_t digits = at + kReplacement.size();
  return name.substr(at, kReplacement.size()) == kReplacement && digits + 2 <= name.size() &&
         isHexDigit(name[digits]) && isHexDigit(name[digits + 1]);
}

bool needsEscape(std::string_view name) {
  if (!isValidUtf8(name)) return true;
  for (size_t at = name.find(kReplacement); at != std::string_view::npos;
       at = name.find(kReplacement, at + 1)) {
    if (isAmbiguousReplacement(name, at)) return true;
  }
  return false;
}
}  // namespace

std::string escapeInvalidBytes(std::string_view name) {
  if (!needsEscape(name)) return std::string(name);
  std::string stored;
  stored.reserve(name.size() + 8);
  auto escapeByte = [&stored](unsigned char byte) {
    stored += kReplacement;
    stored += kHexDigits[byte >> 4];
    stored += kHexDigits[byte & 0xF];
  };
  walk(name, [&](std::size_t at, std::size_t used, utf8proc_int32_t point) {
    // An invalid byte is escaped; so is a U+FFFD of the name's own, so that every U+FFFD
    // stored starts an escape.
    for (std::size_t index = at; index < at + used; ++index) {
      const auto byte = static_cast<unsigned char>(name[index]);
      if (point < 0 || point == 0xFFFD) {
        escapeByte(byte);
      } else {
        stored += static_cast<char>(byte);
      }
    }
    return true;
  });
  return stored;
}

std::string unescapeInvalidBytes(std::string_view stored) {
  if (stored.find(kReplacement) == std::string_view::npos) return std::string(stored);
  std::string name;
  name.reserve(stored.size());
  size_t at = 0;
  while (at < stored.size()) {
    if (stored.substr(at, kReplacement.size()) != kReplacement) {
      name += stored[at++];
      continue;
    }
    size_t digits = at + kReplacement.size();
    if (digits + 2 > stored.size()) return std::string(stored);
    int high = hexValue(stored[digits]);
    int low = hexValue(stored[digits + 1]);
    if (high < 0 || low < 0) return std::string(stored);
    name += static_cast<char>((high << 4) | low);
    at = digits + 2;
  }
  // Only the text the escape itself makes reads back as another name: anything else (a valid
  // name of an earlier version, escapes of bytes that are never escaped) is a name of its own.
  if (escapeInvalidBytes(name) != stored) return std::string(stored);
  return name;
}

std::u32string codePoints(std::string_view text) { return decodeLenient(nfc(toValidUtf8(text))); }

int compare(std::string_view left, std::string_view right) {
  std::u32string a = codePoints(left);
  std::u32string b = codePoints(right);
  int order = a.compare(b);
  if (order != 0) return order < 0 ? -1 : 1;
  order = left.compare(right);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool canonicallyEqual(std::string_view left, std::string_view right) {
  return nfc(left) == nfc(right);
}

}  // namespace ardentwick::unicode
