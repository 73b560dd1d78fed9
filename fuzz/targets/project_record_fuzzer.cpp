// The project record as read off a drive: ProjectStore::decode. A record that decodes must
// also save: its encoding decodes again and encodes to the same bytes, or the next save of
// that project would write a record no drive can read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/project/project_store.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"

using namespace ardentwick;

// Deep nesting takes room.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  ProjectState state;
  try {
    state = ProjectStore::decode(fuzzing::text(data, size));
  } catch (const ProjectDecodingError&) {
    return 0;
  }
  const std::string written = ProjectStore::encode(state);
  ProjectState again = state;
  try {
    again = ProjectStore::decode(written);
  } catch (const ProjectDecodingError& error) {
    fuzzing::fail("a decoded record encodes to one that does not decode (" + error.codingPath() +
                  ": " + error.what() + "):\n" + written);
  }
  if (ProjectStore::encode(again) != written) {
    fuzzing::fail("a record changes when saved and read again:\n" + written);
  }
  return 0;
}
