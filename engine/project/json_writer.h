#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/platform/error.h"

namespace ardentwick {

// A value that JSON cannot hold: a number that is not finite, or binary data.
class JsonWriteError : public Error {
 public:
  using Error::Error;
};

// The layout of every JSON file the project writes: pretty-printed with two-space indentation,
// one member or element per line, `"key" : value`, the keys of every object sorted by their
// UTF-8 bytes (code point order), "/" written as "\/". Invalid UTF-8 in keys and strings is
// replaced by U+FFFD. Empty objects and arrays are written as {} and []. No final newline.
namespace JsonWriter {

// Throws JsonWriteError before anything is returned.
std::string write(const nlohmann::json& value);

// The same layout in pieces, for a writer that puts a large document together itself: a value
// whose lines are indented for `depth` levels, a string and a whole number. Throw
// JsonWriteError.
void writeTo(std::string& out, const nlohmann::json& value, int depth);
void writeStringTo(std::string& out, std::string_view text);
void writeIntegerTo(std::string& out, std::int64_t value);

}  // namespace JsonWriter
}  // namespace ardentwick
