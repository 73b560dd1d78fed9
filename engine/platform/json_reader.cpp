#include "engine/platform/json_reader.h"

#include <cstddef>
#include <string>

namespace ardentwick::JsonReader {

namespace {

using nlohmann::json;

// Builds the document and refuses to open a level beyond the limit, which stops the parse
// before a level past it is built: a file of nothing but "[" costs only what it reads.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(json& result, int maxDepth)
      : m_builder(result, /*allow_exceptions=*/false), m_maxDepth(maxDepth) {}

  bool null() { return m_builder.null(); }
  bool boolean(bool value) { return m_builder.boolean(value); }
  bool number_integer(json::number_integer_t value) { return m_builder.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return m_builder.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return m_builder.number_float(value, text);
  }
  bool string(json::string_t& value) { return m_builder.string(value); }
  bool binary(json::binary_t& value) { return m_builder.binary(value); }
  bool start_object(std::size_t size) {
    return ++m_depth <= m_maxDepth && m_builder.start_object(size);
  }
  bool key(json::string_t& name) { return m_builder.key(name); }
  bool end_object() {
    --m_depth;
    return m_builder.end_object();
  }
  bool start_array(std::size_t size) {
    return ++m_depth <= m_maxDepth && m_builder.start_array(size);
  }
  bool end_array() {
    --m_depth;
    return m_builder.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> m_builder;
  int m_maxDepth;
  int m_depth = 0;
};

}  // namespace

std::optional<json> parse(std::string_view text, int maxDepth) {
  json document;
  DepthLimitedBuilder builder(document, maxDepth);
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return document;
}

}  // namespace ardentwick::JsonReader
