// A file name's bytes through the escape the project record and the hash list store names in:
// every byte string is stored as valid UTF-8 and reads back as itself, a valid name without
// U+FFFD is stored unchanged, and the bytes read as stored text give another name only where
// they are that name's escape. So two files never share a stored name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/platform/unicode.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string name(fuzzing::text(data, size));
  const std::string stored = unicode::escapeInvalidBytes(name);
  if (!unicode::isValidUtf8(stored)) fuzzing::fail("a stored name is not valid UTF-8");
  if (unicode::unescapeInvalidBytes(stored) != name) {
    fuzzing::fail("a stored name reads back as another name: " + stored);
  }
  if (unicode::isValidUtf8(name) && name.find(kReplacement) == std::string::npos &&
      stored != name) {
    fuzzing::fail("a valid name without U+FFFD is stored changed: " + stored);
  }
  const std::string read = unicode::unescapeInvalidBytes(name);
  if (read != name && unicode::escapeInvalidBytes(read) != name) {
    fuzzing::fail("stored text reads as a name whose escape is other text: " + name);
  }
  return 0;
}
