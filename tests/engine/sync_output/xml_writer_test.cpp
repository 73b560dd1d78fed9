/*
 * Checks the writer from two sides: its output is compared byte for byte with expected strings,
 * and documents are parsed back with expat to see what a reader gets. The exact strings fix layout
 * and escaping; the way back shows that the values survive both.
 */
#include "engine/sync_output/xml_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/sync_output/xml_tree.h"

namespace ardentwick {
namespace {

using XmlWriter::element;

TEST(XmlWriter, LaysOutDeclarationDoctypeAndIndentedElements) {
  // An element with text stays on one line, one with neither text nor children closes itself, and
  // children go two spaces deeper than their parent.
  XmlElement root = element("xmeml", {{"version", "4"}},
                            {element("name", "Day 1"), element("file", {{"id", "f-1"}}, {}),
                             element("media", {}, {element("video", {}, {element("a", "1")})})});
  EXPECT_EQ(XmlWriter::document(root, "xmeml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE xmeml>\n"
            "<xmeml version=\"4\">\n"
            "  <name>Day 1</name>\n"
            "  <file id=\"f-1\"/>\n"
            "  <media>\n"
            "    <video>\n"
            "      <a>1</a>\n"
            "    </video>\n"
            "  </media>\n"
            "</xmeml>\n");
}

TEST(XmlWriter, AttributesAreWrittenInNameOrder) {
  // The order is by byte value: the capital M (0x4D) comes before the a (0x61).
  XmlElement root = element("a", {{"zeta", "1"}, {"alpha", "2"}, {"Mid", "3"}}, {});
  EXPECT_EQ(XmlWriter::document(root, "a"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE a>\n"
            "<a Mid=\"3\" alpha=\"2\" zeta=\"1\"/>\n");
}

TEST(XmlWriter, EscapesAndReplacesWhatXmlCannotCarry) {
  struct Case {
    std::string raw;
    std::string text;       // as character data
    std::string attribute;  // as an attribute value
    std::string parsed;     // what a parser reads back from either
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Tab and line feed need references only in attributes, where a parser turns the bare characters
  // into spaces; a carriage return needs one in both places, since a parser reads a bare one as a
  // line feed. Literals are split where a letter such as B follows a hex escape, which would take
  // it as another digit.
  const Case cases[] = {
      {"A&B <C> \"q\" 'a'", "A&amp;B &lt;C&gt; \"q\" 'a'", "A&amp;B &lt;C&gt; &quot;q&quot; 'a'",
       "A&B <C> \"q\" 'a'"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC",
       "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC"},
      // A Latin-1 byte from a file name, and a lone continuation byte.
      {"A\xE9"
       "B\x80",
       "A" + fffd + "B" + fffd, "A" + fffd + "B" + fffd, "A" + fffd + "B" + fffd},
      // Control characters XML 1.0 has no form for, and U+FFFE.
      {std::string("a\x01"
                   "b\x1F"
                   "c",
                   5) +
           "\xEF\xBF\xBE",
       "a" + fffd + "b" + fffd + "c" + fffd, "a" + fffd + "b" + fffd + "c" + fffd,
       "a" + fffd + "b" + fffd + "c" + fffd},
      {"tab\tline\nret\r", "tab\tline\nret&#13;", "tab&#9;line&#10;ret&#13;", "tab\tline\nret\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(XmlWriter::escapeText(c.raw), c.text);
    EXPECT_EQ(XmlWriter::escapeAttribute(c.raw), c.attribute);
    // parseXml drops the text of an element that has children, so the text under test sits in the
    // childless t.
    XmlElement parsed = testing::parseXml(
        XmlWriter::document(element("r", {{"v", c.raw}}, {element("t", c.raw)}), "r"));
    EXPECT_EQ(parsed.attributes.at("v"), c.parsed);
    EXPECT_EQ(testing::childText(parsed, "t"), c.parsed);
  }
}

}  // namespace
}  // namespace ardentwick
