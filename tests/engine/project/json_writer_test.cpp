/*
 * Pins the exact text JsonWriter::write makes from an nlohmann::json value: scalars and escapes,
 * repair of malformed UTF-8, indented layout with sorted keys, and the refusal of values JSON has
 * no form for. The escape and layout tests compare whole strings, so one changed space fails them.
 * The last test parses the output back and compares values instead. The tests share no state.
 */
#include "engine/project/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ardentwick {
namespace {

using nlohmann::json;

TEST(JsonWriter, ScalarsAndEscapes) {
  struct Case {
    json value;
    std::string written;
  };
  // A slash is written as \/ and 2.0 loses its fraction. The text with a NUL inside is built with
  // an explicit length, since a plain literal would end at the NUL.
  const Case cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {std::int64_t{-42}, "-42"},
      {std::uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      {1.5, "1.5"},
      {2.0, "2"},
      {0.1, "0.1"},
      {"a/b", R"("a\/b")"},
      {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"é ünïcode → 🎬", "\"é ünïcode → 🎬\""},
      {"", R"("")"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(JsonWriter::write(test.value), test.written) << test.value.dump();
  }
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  json value = json::object();
  // 0xFF starts no UTF-8 sequence, and 0xC3 needs a continuation byte, which "(" is not. One
  // U+FFFD replaces each bad byte and the "(" is kept.
  value[std::string("k\xff")] = std::string("a\xc3(b");
  EXPECT_EQ(JsonWriter::write(value), "{\n  \"k\xEF\xBF\xBD\" : \"a\xEF\xBF\xBD(b\"\n}");
}

TEST(JsonWriter, NestedLayoutSortsKeysAtEveryLevel) {
  json value = json::parse(R"({
    "zeta": [1, {"b": 2, "a": [], "B": {}}],
    "alpha": {"y": "x/y", "Z": true},
    "mid": []
  })");
  // Uppercase sorts before lowercase, so "B" precedes "a", and empty containers stay on one line.
  EXPECT_EQ(JsonWriter::write(value),
            "{\n"
            "  \"alpha\" : {\n"
            "    \"Z\" : true,\n"
            "    \"y\" : \"x\\/y\"\n"
            "  },\n"
            "  \"mid\" : [],\n"
            "  \"zeta\" : [\n"
            "    1,\n"
            "    {\n"
            "      \"B\" : {},\n"
            "      \"a\" : [],\n"
            "      \"b\" : 2\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, KeysSortByCodePoint) {
  // Byte order of UTF-8 is code point order: "Z" < "a" < "é" < "ζ".
  json value = {{"ζ", 1}, {"é", 2}, {"a", 3}, {"Z", 4}};
  EXPECT_EQ(JsonWriter::write(value),
            "{\n  \"Z\" : 4,\n  \"a\" : 3,\n  \"é\" : 2,\n  \"ζ\" : 1\n}");
}

TEST(JsonWriter, WhatJsonCannotHoldIsRefused) {
  for (double number : {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()}) {
    // The number sits inside an array, so the refusal has to reach nested values.
    EXPECT_THROW(JsonWriter::write(json::array({1, number})), JsonWriteError);
  }
  EXPECT_THROW(JsonWriter::write(json::binary({1, 2})), JsonWriteError);
}

TEST(JsonWriter, OutputParsesBackToTheSameValue) {
  json value = json::parse(R"({"a": [1, -2, 3.25, "x/\"y\"", null, false], "b": {"c": {}}})");
  EXPECT_EQ(json::parse(JsonWriter::write(value)), value);
}

}  // namespace
}  // namespace ardentwick
