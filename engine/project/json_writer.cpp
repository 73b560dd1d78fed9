/*
 * Appends a JSON value tree as text to one output string. writeValue recurses over the tree and
 * hands strings, integers and doubles to their own writers, and the public functions are thin
 * entries to the same code. Depth counts indentation levels: a value's first line starts wherever
 * the output stands, and only the lines after it are indented. A throw part-way leaves the text
 * appended so far in the string, so write, whose string is local, gives all or nothing, while
 * writeTo can leave its caller a partial value.
 */
#include "engine/project/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/platform/unicode.h"

namespace ardentwick::JsonWriter {

namespace {

constexpr int kIndentWidth = 2;

void writeIndent(std::string& out, int depth) {
  out.append(static_cast<size_t>(depth * kIndentWidth), ' ');
}

// Bytes that go into a string as they are: printable ASCII other than '"', '\\' and '/'.
// Bytes from 0x80 up are looked at apart, as UTF-8.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  // The range takes in 0x7F as well; JSON demands an escape only for the quote, the backslash and
  // bytes below 0x20.
  for (int byte = 0x20; byte < 0x80; ++byte) plain[byte] = true;
  plain['"'] = plain['\\'] = plain['/'] = false;
  return plain;
}();

void writeEscape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '/':
      out += "\\/";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// With validUtf8 the text counts as checked already. Otherwise the first byte from 0x80 up
// triggers one check of the whole text, and the flag keeps later bytes from repeating it.
void writeString(std::string& out, std::string_view text, bool validUtf8 = false) {
  const size_t start = out.size();
  out.push_back('"');
  // Runs of bytes that stand as they are go in whole: nearly all of a record's texts.
  size_t run = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (kPlainBytes[byte]) continue;
    if (byte >= 0x80) {
      if (validUtf8) continue;
      // Most texts are ASCII; the others are looked at once, whole.
      if (unicode::isValidUtf8(text)) {
        validUtf8 = true;
        continue;
      }
      // Takes back the opening quote and any runs already appended, then starts again with the
      // repaired copy. Passing true ends the recursion after this one level.
      out.resize(start);
      writeString(out, unicode::toValidUtf8(text), true);
      return;
    }
    // Flushes the plain bytes before this one and moves the run past it. For a, quote, b this
    // appends a, then the escape, and leaves b for the final append.
    out.append(text.data() + run, at - run);
    run = at + 1;
    writeEscape(out, byte);
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

template <typename Integer>
void writeInteger(std::string& out, Integer value) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars can't run out
  // of room and its error needs no check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void writeDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    throw JsonWriteError("A number that is not finite can't be written as JSON.");
  }
  // Whole numbers read as integers (2, not 2.0); others in their shortest exact form.
  char buffer[64];
  // Without a format argument to_chars picks the shortest text that reads back as the same double,
  // which may have an exponent, as in 1e+30.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc{}) throw JsonWriteError("A number couldn't be written as JSON.");
  out.append(buffer, end);
}

void writeValue(std::string& out, const nlohmann::json& value, int depth) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      writeInteger(out, value.get<std::int64_t>());
      return;
    // Kept apart from signed integers because values above the signed maximum would turn negative
    // there.
    case Type::number_unsigned:
      writeInteger(out, value.get<std::uint64_t>());
      return;
    case Type::number_float:
      writeDouble(out, value.get<double>());
      return;
    case Type::string:
      writeString(out, value.get_ref<const std::string&>());
      return;
    case Type::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const nlohmann::json& element : value) {
        // The comma goes before every element but the first, so none trails after the last.
        if (!first) out += ",\n";
        first = false;
        writeIndent(out, depth + 1);
        writeValue(out, element, depth + 1);
      }
      out.push_back('\n');
      writeIndent(out, depth);
      out.push_back(']');
      return;
    }
    case Type::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      // Sorted after the U+FFFD replacement, so the order is that of the bytes written.
      std::vector<std::pair<std::string, const nlohmann::json*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // The key is a repaired copy, but the value is only pointed to, so the object must stay
        // unchanged until the loop below ends.
        members.emplace_back(unicode::toValidUtf8(it.key()), &it.value());
      }
      // Different invalid keys can become equal once repaired. Both are still written, and the
      // stable sort keeps them in the object's own order. Strings compare as unsigned bytes, so
      // non-ASCII keys follow ASCII ones.
      std::stable_sort(members.begin(), members.end(), [](const auto& left, const auto& right) {
        return left.first < right.first;
      });
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out += ",\n";
        first = false;
        writeIndent(out, depth + 1);
        writeString(out, key);
        out += " : ";
        writeValue(out, *member, depth + 1);
      }
      out.push_back('\n');
      writeIndent(out, depth);
      out.push_back('}');
      return;
    }
    case Type::binary:
      throw JsonWriteError("Binary data can't be written as JSON.");
    case Type::discarded:
      throw JsonWriteError("A discarded value can't be written as JSON.");
  }
}

}  // namespace

std::string write(const nlohmann::json& value) {
  std::string out;
  writeValue(out, value, 0);
  return out;
}

void writeTo(std::string& out, const nlohmann::json& value, int depth) {
  writeValue(out, value, depth);
}

void writeStringTo(std::string& out, std::string_view text) { writeString(out, text); }

void writeIntegerTo(std::string& out, std::int64_t value) { writeInteger(out, value); }

}  // namespace ardentwick::JsonWriter
