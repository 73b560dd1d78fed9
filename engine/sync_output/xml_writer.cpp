/*
 * Serialises a tree of XmlElement values into indented XML held in one string. document() writes
 * the prolog and hands the root to writeElement(), which appends to that same string and recurses
 * through the children. Attribute values and text pass through escape() on the way, while element
 * names, attribute names and the doctype name are written as given, so callers must pass valid XML
 * names.
 */
#include "engine/sync_output/xml_writer.h"

#include <utility>

#include "engine/platform/unicode.h"

namespace ardentwick::XmlWriter {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Code points XML 1.0 allows: tab, line feed, carriage return, and everything from U+0020 up
// except the surrogates and U+FFFE, U+FFFF. Names on Linux may hold any other byte.
bool allowedInXml(char32_t point) {
  if (point < 0x20) return point == 0x09 || point == 0x0A || point == 0x0D;
  if (point >= 0xD800 && point <= 0xDFFF) return false;
  return point != 0xFFFE && point != 0xFFFF;
}

// Decodes one code point of valid UTF-8 starting at `index` and advances past it.
char32_t nextPoint(const std::string& text, size_t& index) {
  // The lead byte alone sets the length, with no check of the bounds or of the continuation bytes,
  // so the text must already be valid. E2 82 AC gives 0x02, then 0x82, then U+20AC, and index
  // moves on by 3.
  auto byte = static_cast<unsigned char>(text[index]);
  int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
  char32_t point = length == 1   ? byte
                   : length == 2 ? byte & 0x1F
                   : length == 3 ? byte & 0x0F
                                 : byte & 0x07;
  for (int i = 1; i < length; ++i) {
    point = (point << 6) | (static_cast<unsigned char>(text[index + i]) & 0x3F);
  }
  index += static_cast<size_t>(length);
  return point;
}

std::string escape(std::string_view raw, bool attribute) {
  // Repairing the input first is what lets nextPoint() rely on the lead bytes; raw is not looked
  // at again.
  const std::string text = unicode::toValidUtf8(raw);
  std::string out;
  out.reserve(text.size());
  size_t index = 0;
  while (index < text.size()) {
    size_t start = index;
    char32_t point = nextPoint(text, index);
    switch (point) {
      case '&':
        out += "&amp;";
        // This continue acts on the while loop, not the switch, so an escaped character skips the
        // copying below.
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += attribute ? "&quot;" : "\"";
        continue;
      // A parser turns a literal carriage return into a line feed, and white space in an
      // attribute into spaces: references keep them.
      case '\r':
        out += "&#13;";
        continue;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        continue;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        continue;
      default:
        break;
    }
    if (!allowedInXml(point)) {
      out += kReplacement;
    } else {
      // Copies the code point's own bytes, so nothing has to be encoded again.
      out.append(text, start, index - start);
    }
  }
  return out;
}

void writeElement(std::string& out, const XmlElement& element, int depth) {
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += '<';
  out += element.name;
  for (const auto& [name, value] : element.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escapeAttribute(value);
    out += '"';
  }
  // Children take precedence: text set beside them is not written.
  if (!element.children.empty()) {
    out += ">\n";
    for (const XmlElement& child : element.children) writeElement(out, child, depth + 1);
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += "</";
    out += element.name;
    out += ">\n";
  } else if (!element.text.empty()) {
    // Text stays on the same line as its tags, since added indentation would become part of the
    // value.
    out += '>';
    out += escapeText(element.text);
    out += "</";
    out += element.name;
    out += ">\n";
  } else {
    out += "/>\n";
  }
}

}  // namespace

XmlElement element(std::string name, std::string text) {
  XmlElement made;
  made.name = std::move(name);
  made.text = std::move(text);
  return made;
}

XmlElement element(std::string name, std::map<std::string, std::string> attributes,
                   std::vector<XmlElement> children) {
  XmlElement made;
  made.name = std::move(name);
  made.attributes = std::move(attributes);
  made.children = std::move(children);
  return made;
}

std::string escapeText(std::string_view text) { return escape(text, false); }

std::string escapeAttribute(std::string_view text) { return escape(text, true); }

std::string document(const XmlElement& root, std::string_view doctypeName) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE ";
  out += doctypeName;
  out += ">\n";
  writeElement(out, root, 0);
  return out;
}

}  // namespace ardentwick::XmlWriter
