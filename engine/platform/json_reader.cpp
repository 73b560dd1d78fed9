#include "engine/platform/json_reader.h"

#include <cstddef>
#include <string>

namespace ardentwick::JsonReader {

namespace {

using nlohmann::json;

// Accepts every value and refuses to open a level beyond the limit, which stops the parse.
class DepthCheck {
 public:
  explicit DepthCheck(int maxDepth) : m_maxDepth(maxDepth) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return ++m_depth <= m_maxDepth; }
  bool key(json::string_t&) { return true; }
  bool end_object() {
    --m_depth;
    return true;
  }
  bool start_array(std::size_t) { return ++m_depth <= m_maxDepth; }
  bool end_array() {
    --m_depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  int m_maxDepth;
  int m_depth = 0;
};

}  // namespace

std::optional<json> parse(std::string_view text, int maxDepth) {
  DepthCheck check(maxDepth);
  if (!json::sax_parse(text.begin(), text.end(), &check)) return std::nullopt;
  json document = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

}  // namespace ardentwick::JsonReader
