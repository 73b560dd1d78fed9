#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ardentwick {

// One element of a document to write: either text or child elements, never both.
struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;  // written in ascending order of name
  std::string text;
  std::vector<XmlElement> children;

  friend bool operator==(const XmlElement&, const XmlElement&) = default;
};

namespace XmlWriter {

// An element holding text, and one holding children.
XmlElement element(std::string name, std::string text);
XmlElement element(std::string name, std::map<std::string, std::string> attributes,
                   std::vector<XmlElement> children);

// The text as character data or an attribute value: markup characters escaped, invalid UTF-8
// and characters XML 1.0 cannot carry replaced by U+FFFD.
std::string escapeText(std::string_view text);
std::string escapeAttribute(std::string_view text);

// The XML declaration (version 1.0, UTF-8), a document type declaration naming `doctypeName`
// without public or system identifier, then the root element, one element per line, children
// indented by two spaces. Ends with a line break.
std::string document(const XmlElement& root, std::string_view doctypeName);

}  // namespace XmlWriter
}  // namespace ardentwick
