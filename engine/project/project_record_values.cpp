/*
 * Turns parsed JSON values into the text, bool, integer and date types of a record, or throws a
 * ProjectDecodingError that carries the path of the failing value. A wrong JSON type goes through
 * mismatch, while a value of the right type that its target cannot represent is reported as
 * dataCorrupted. Text is moved out of its JSON value, so it can be taken from there only once.
 */
#include "engine/project/project_record_values.h"

#include <cmath>
#include <limits>
#include <utility>

namespace ardentwick::ProjectStore::RecordValues {

std::string found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "a dictionary";
    case json::value_t::binary:
    case json::value_t::discarded:
      return "an unknown value";
  }
  return "an unknown value";
}

[[noreturn]] void mismatch(const json& value, const Where& where, const char* expected) {
  if (value.is_null()) {
    throw ProjectDecodingError(
        ProjectDecodingError::Kind::valueNotFound, where.text(),
        std::string("Expected ") + expected + " value but found null instead.");
  }
  throw ProjectDecodingError(
      ProjectDecodingError::Kind::typeMismatch, where.text(),
      std::string("Expected to decode ") + expected + " but found " + found(value) + " instead.");
}

// The path is the owner's, since the absent member has no place of its own: a file record without
// "size" reports "records[2]" and names the key in the message.
[[noreturn]] void keyNotFound(std::string_view key, const Where& owner) {
  throw ProjectDecodingError(ProjectDecodingError::Kind::keyNotFound, owner.text(),
                             "No value associated with key \"" + std::string(key) + "\".");
}

std::string text(json& value, const Where& where) {
  if (!value.is_string()) mismatch(value, where, "String");
  return std::move(value.get_ref<std::string&>());
}

bool booleanOf(const json& value, const Where& where) {
  if (!value.is_boolean()) mismatch(value, where, "Bool");
  return value.get<bool>();
}

std::int64_t integer(const json& value, const Where& where) {
  // is_number_integer also holds for unsigned values, so they are kept out here and range-checked
  // below; 9223372036854775808 would otherwise turn negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  } else if (value.is_number_float()) {
    double number = value.get<double>();
    // 2^63 itself does not fit, so the bound is exclusive.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -0x1p63 &&
        number < 0x1p63) {
      return static_cast<std::int64_t>(number);
    }
  } else {
    mismatch(value, where, "Int");
  }
  throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, where.text(),
                             "Parsed JSON number <" + value.dump() + "> does not fit in Int.");
}

Date dateOf(std::string_view written, const Where& where) {
  std::optional<Date> parsed = dates::parseIso8601(written);
  if (!parsed) {
    throw ProjectDecodingError(ProjectDecodingError::Kind::dataCorrupted, where.text(),
                               "Invalid ISO 8601 date: " + std::string(written));
  }
  return *parsed;
}

// A number or null here fails as a String mismatch before any date parsing; only a malformed text
// is dataCorrupted.
Date date(json& value, const Where& where) { return dateOf(text(value, where), where); }

}  // namespace ardentwick::ProjectStore::RecordValues
