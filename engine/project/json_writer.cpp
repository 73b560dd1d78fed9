#include "engine/project/json_writer.h"

#include <algorithm>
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

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void writeString(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most texts are ASCII, valid as they are.
  std::string replaced;
  if (!isAscii(raw)) replaced = unicode::toValidUtf8(raw);
  const std::string_view text = replaced.empty() ? raw : std::string_view(replaced);
  out.push_back('"');
  // Runs of bytes that stand as they are go in whole: nearly all of a record's texts.
  size_t run = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
    out.append(text.data() + run, at - run);
    run = at + 1;
    switch (c) {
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
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void writeDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    throw JsonWriteError("A number that is not finite can't be written as JSON.");
  }
  // Whole numbers read as integers (2, not 2.0); others in their shortest exact form.
  char buffer[64];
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
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Type::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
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
        members.emplace_back(unicode::toValidUtf8(it.key()), &it.value());
      }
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

}  // namespace ardentwick::JsonWriter
