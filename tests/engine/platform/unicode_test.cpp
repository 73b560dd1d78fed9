#include "engine/platform/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/platform/code_points.h"

namespace ardentwick {
namespace {

// "é" composed (U+00E9) and decomposed ("e" + U+0301).
const std::string kComposedE = "\xC3\xA9";
const std::string kDecomposedE = "e\xCC\x81";
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Unicode, ValidUtf8) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"A001C001.MXF", true},
      {kComposedE, true},
      {"\xF0\x9F\x8E\xAC", true},      // a four-byte sequence
      {"\xFF", false},                 // never valid in UTF-8
      {"a\xC3", false},                // truncated sequence
      {"\xC0\xAF", false},             // overlong "/"
      {"\xED\xA0\x80", false},         // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},     // beyond U+10FFFF
      {std::string("a\0b", 3), true},  // NUL is a valid code point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(unicode::isValidUtf8(c.text), c.valid);
  }
}

TEST(Unicode, NfcComposesValidTextAndKeepsInvalidBytes) {
  EXPECT_EQ(unicode::nfc(kDecomposedE + ".mov"), kComposedE + ".mov");
  EXPECT_EQ(unicode::nfc(kComposedE), kComposedE);
  EXPECT_EQ(unicode::nfc("Clip.MOV"), "Clip.MOV");
  EXPECT_EQ(unicode::nfc(""), "");
  // Invalid UTF-8 is returned byte for byte, even the decomposed part of it.
  std::string invalid = kDecomposedE + "\xFF";
  EXPECT_EQ(unicode::nfc(invalid), invalid);
  EXPECT_EQ(unicode::nfc(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Unicode, LowercasedComposesFirst) {
  EXPECT_EQ(unicode::lowercased("A001C001.MXF"), "a001c001.mxf");
  EXPECT_EQ(unicode::lowercased("E\xCC\x81"
                                "CLAIR.Mov"),
            kComposedE + "clair.mov");
  EXPECT_EQ(unicode::lowercased("\xC3\x89T\xC3\x89"), kComposedE + "t" + kComposedE);  // ÉTÉ
  EXPECT_EQ(unicode::lowercased("\xCE\xA3"), "\xCF\x83");                              // Σ → σ
  std::string invalid = "CLIP\xFF.MOV";
  EXPECT_EQ(unicode::lowercased(invalid), invalid);
}

TEST(Unicode, UppercasedComposesFirstAndKeepsInvalidText) {
  EXPECT_EQ(unicode::uppercased("a001c001.mxf"), "A001C001.MXF");
  EXPECT_EQ(unicode::uppercased("e\xCC\x81t\xC3\xA9"), "\xC3\x89T\xC3\x89");  // été → ÉTÉ
  EXPECT_EQ(unicode::uppercased("\xCF\x83"), "\xCE\xA3");                     // σ → Σ
  std::string invalid = "clip\xFF.mov";
  EXPECT_EQ(unicode::uppercased(invalid), invalid);
}

// Every byte belongs to one code point, in order; an invalid byte stands alone as -1.
TEST(Unicode, DecodeGivesEachCodePointItsBytes) {
  struct Point {
    std::size_t offset;
    std::size_t length;
    std::int32_t value;
  };
  struct Case {
    std::string text;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"", {}},
      {"A\xC3\xA9", {{0, 1, 'A'}, {1, 2, 0xE9}}},
      {"\xF0\x9F\x8E\xAC.", {{0, 4, 0x1F3AC}, {4, 1, '.'}}},
      {"a\xFF\xC3", {{0, 1, 'a'}, {1, 1, -1}, {2, 1, -1}}},
      {"\xED\xA0\x80", {{0, 1, -1}, {1, 1, -1}, {2, 1, -1}}},
      {std::string("\0b", 2), {{0, 1, 0}, {1, 1, 'b'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const std::vector<unicode::CodePoint> points = unicode::decode(c.text);
    ASSERT_EQ(points.size(), c.points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].offset, c.points[i].offset) << i;
      EXPECT_EQ(points[i].length, c.points[i].length) << i;
      EXPECT_EQ(points[i].value, c.points[i].value) << i;
    }
  }
}

TEST(Unicode, ToValidUtf8ReplacesEveryInvalidByte) {
  EXPECT_EQ(unicode::toValidUtf8("clip.mov"), "clip.mov");
  EXPECT_EQ(unicode::toValidUtf8(kDecomposedE), kDecomposedE);  // valid text is not normalised
  EXPECT_EQ(unicode::toValidUtf8("a\xFF"
                                 "b"),
            "a" + kReplacement + "b");
  EXPECT_EQ(unicode::toValidUtf8("\xC3(x"), kReplacement + "(x");
  EXPECT_EQ(unicode::toValidUtf8("\xFE\xFF"), kReplacement + kReplacement);
}

// Names that are not valid UTF-8 are stored escaped so that each maps back to its own bytes;
// valid names are stored as they are.
TEST(Unicode, InvalidBytesEscapeReversiblyAndOnlyInInvalidNames) {
  struct Case {
    std::string name;
    std::string stored;
  };
  const Case cases[] = {
      {"A001C001.MXF", "A001C001.MXF"},
      {kDecomposedE + ".mov", kDecomposedE + ".mov"},  // valid text is not normalised
      {"MVI_" + kReplacement + ".MP4", "MVI_" + kReplacement + ".MP4"},  // a valid U+FFFD stays
      {"", ""},
      {"MVI_\xFF.MP4", "MVI_" + kReplacement + "ff.MP4"},
      {"MVI_\xFE.MP4", "MVI_" + kReplacement + "fe.MP4"},
      {"a\xC3(x", "a" + kReplacement + "c3(x"},  // a truncated sequence
      {"\xFF" + kReplacement, kReplacement + "ff" + kReplacement + "ef" + kReplacement + "bf" +
                                  kReplacement + "bd"},  // the name's own U+FFFD, escaped too
      {"\xFF"
       "ab",
       kReplacement + "ffab"},  // hex digits after an escape stay text
      {"DCIM/\xE9t\xE9/IMG.JPG", "DCIM/" + kReplacement + "e9t" + kReplacement + "e9/IMG.JPG"},
      // A valid U+FFFD that would read as an escape is escaped, and the whole name with it.
      {"Mon" + kReplacement + "cafe.mov",
       "Mon" + kReplacement + "ef" + kReplacement + "bf" + kReplacement + "bdcafe.mov"},
      {"MVI_" + kReplacement + "ff.MP4",
       "MVI_" + kReplacement + "ef" + kReplacement + "bf" + kReplacement + "bdff.MP4"},
      {kReplacement + "FF" + kReplacement + "0a", kReplacement + "ef" + kReplacement + "bf" +
                                                      kReplacement + "bdFF" + kReplacement + "ef" +
                                                      kReplacement + "bf" + kReplacement + "bd0a"},
      {kReplacement + "0", kReplacement + "0"},  // one digit never reads as an escape
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const std::string stored = unicode::escapeInvalidBytes(c.name);
    EXPECT_EQ(stored, c.stored);
    EXPECT_TRUE(unicode::isValidUtf8(stored));
    EXPECT_EQ(unicode::unescapeInvalidBytes(stored), c.name);
  }
  EXPECT_NE(unicode::escapeInvalidBytes("MVI_\xFF.MP4"),
            unicode::escapeInvalidBytes("MVI_\xFE.MP4"));
  EXPECT_NE(unicode::escapeInvalidBytes("MVI_\xFF.MP4"),
            unicode::escapeInvalidBytes("MVI_" + kReplacement + "ff.MP4"));
  // Stored text that no invalid name gives back is a name of its own.
  for (const std::string& own : {"MVI_" + kReplacement + ".MP4", kReplacement + "f",
                                 kReplacement + "FF", kReplacement + "zz", kReplacement + "41"}) {
    SCOPED_TRACE(::testing::PrintToString(own));
    EXPECT_EQ(unicode::unescapeInvalidBytes(own), own);
  }
}

// Every byte string is stored as valid UTF-8 and reads back as itself, so no two names share a
// stored text; stored text that reads as another name is exactly that name's escape. Bytes are
// drawn mostly from U+FFFD's, hexadecimal digits and bytes that are not UTF-8, where the escape
// could go wrong.
TEST(Unicode, TheEscapeReadsBackEveryByteString) {
  const std::vector<std::string> pieces = {
      kReplacement, "\xEF", "\xBF", "\xBD", "\xFF", "\xC3", "\xA9", "\x80",         "a",       "f",
      "0",          "9",    "A",    "F",    "g",    "/",    ".",    "\xE2\x82\xAC", kComposedE};
  std::mt19937 random(20240501);
  std::uniform_int_distribution<size_t> length(0, 12);
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> anyByte(0, 255);
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    for (size_t count = length(random); count > 0; --count) {
      name += round % 4 == 0 ? std::string(1, static_cast<char>(anyByte(random)))
                             : pieces[piece(random)];
    }
    const std::string stored = unicode::escapeInvalidBytes(name);
    ASSERT_TRUE(unicode::isValidUtf8(stored)) << ::testing::PrintToString(name);
    ASSERT_EQ(unicode::unescapeInvalidBytes(stored), name) << ::testing::PrintToString(stored);
    if (unicode::isValidUtf8(name) && name.find(kReplacement) == std::string::npos) {
      ASSERT_EQ(stored, name);
    }
    // The same bytes read as stored text: another name only where they are its escape.
    const std::string read = unicode::unescapeInvalidBytes(name);
    if (read != name) {
      ASSERT_EQ(unicode::escapeInvalidBytes(read), name);
    }
  }
}

TEST(Unicode, CodePointsOfTheCanonicalComposition) {
  EXPECT_EQ(unicode::codePoints(kDecomposedE + "x"), std::u32string(U"\u00E9x"));
  EXPECT_EQ(unicode::codePoints("a\xFF" + kDecomposedE), std::u32string(U"a\uFFFD\u00E9"));
  EXPECT_EQ(unicode::codePoints(""), std::u32string());
}

// Each name sorts strictly before the next one.
TEST(Unicode, OrderingTable) {
  // clang-format off
  const std::vector<std::string> ordered = {
      "",
      "A.mov",
      "A/x",  // "/" sorts before "_" and before digits
      "A_x",
      "Clip/1.mov",
      "Clip1.mov",
      "Z.MOV",  // upper case before lower case, as in byte order
      "a.mov",
      "b.mov",
      "e.mov",
      "f.mov",
      // "é" sorts by its composed code point U+00E9, after every ASCII letter, whatever its
      // bytes; the decomposed spelling ties with the composed one and goes first by its bytes.
      kDecomposedE + ".mov",
      kComposedE + ".mov",
      kComposedE + "a",
      "\xEF\xBF\xBC",  // U+FFFC
      // An invalid byte counts as U+FFFD; ties with a real U+FFFD are broken by the bytes.
      kReplacement,
      "\xFE",
      "\xFF",
      std::string("\xFF") + "a",
      "\xF0\x9F\x8E\xAC",  // U+1F3AC, above U+FFFD although its first byte is lower than 0xFF
  };
  // clang-format on
  for (size_t i = 0; i < ordered.size(); ++i) {
    for (size_t j = 0; j < ordered.size(); ++j) {
      SCOPED_TRACE(::testing::PrintToString(ordered[i]) + " vs " +
                   ::testing::PrintToString(ordered[j]));
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(unicode::compare(ordered[i], ordered[j]), expected);
      EXPECT_EQ(unicode::less(ordered[i], ordered[j]), i < j);
    }
  }
  std::vector<std::string> shuffled(ordered.rbegin(), ordered.rend());
  std::sort(shuffled.begin(), shuffled.end(), unicode::less);
  EXPECT_EQ(shuffled, ordered);
}

TEST(Unicode, CanonicalEquality) {
  EXPECT_TRUE(unicode::canonicallyEqual(kComposedE, kDecomposedE));
  EXPECT_TRUE(unicode::canonicallyEqual("\xFF", "\xFF"));
  EXPECT_FALSE(unicode::canonicallyEqual("\xFE", "\xFF"));  // both U+FFFD, still different names
  EXPECT_FALSE(unicode::canonicallyEqual("a.mov", "A.mov"));
  EXPECT_FALSE(unicode::canonicallyEqual(kComposedE, kComposedE + "\xFF"));
}

}  // namespace
}  // namespace ardentwick
