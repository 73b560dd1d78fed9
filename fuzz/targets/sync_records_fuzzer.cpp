// The sync records found in a day's sync folder on a drive: SyncManifest::decoded and
// SyncReport::decoded over the same bytes. A record that decodes must also write: its encoding
// decodes again and encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/sync_output/sync_manifest.h"
#include "engine/sync_output/sync_report.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"

using namespace ardentwick;

// Deep nesting takes room.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

namespace {

template <typename Record>
void roundTrip(std::string_view bytes, const char* name) {
  Record record;
  try {
    record = Record::decoded(bytes);
  } catch (const SyncRecordError&) {
    return;
  }
  const std::string written = record.encoded();
  try {
    if (Record::decoded(written).encoded() != written) {
      fuzzing::fail(std::string("a ") + name + " changes when written and read again:\n" + written);
    }
  } catch (const SyncRecordError& error) {
    fuzzing::fail(std::string("a decoded ") + name + " encodes to one that does not decode (" +
                  error.what() + "):\n" + written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  roundTrip<SyncManifest>(fuzzing::text(data, size), "manifest");
  roundTrip<SyncReport>(fuzzing::text(data, size), "report");
  return 0;
}
