// The editor template project: TemplateSequence::read of the bytes as a ".prproj" file (gzip or
// plain XML, by its first two bytes), and of the same bytes gzip-compressed, as the editor
// writes it. Both must give the same answer: the gzip path only inflates in front of the same
// walk.
#include <zlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "engine/platform/error.h"
#include "engine/sync_output/template_sequence.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"

using namespace ardentwick;
namespace fs = std::filesystem;

// A small gzip can stand for a document past every bound of the reader.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

namespace {

std::string gzipped(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fuzzing::fail("deflateInit2");
  }
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) fuzzing::fail("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The settings, or the kind of error.
using Answer = std::variant<SequenceSettings, TemplateSequenceError::Kind>;

Answer read(const fs::path& file) {
  try {
    SequenceSettings settings = TemplateSequence::read(file);
    if (!(settings.size.width > 0) || !(settings.size.height > 0) ||
        !std::isfinite(settings.size.width) || !std::isfinite(settings.size.height)) {
      fuzzing::fail("a template sequence reads with a frame size that is no size");
    }
    return settings;
  } catch (const TemplateSequenceError& error) {
    return error.kind();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const fs::path folder = fuzzing::freshFolder();
  const std::string_view bytes = fuzzing::text(data, size);
  fuzzing::writeFile(folder / "plain.prproj", bytes);
  fuzzing::writeFile(folder / "gzip.prproj", gzipped(bytes));
  const Answer plain = read(folder / "plain.prproj");
  const Answer compressed = read(folder / "gzip.prproj");
  const bool gzipAlready = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
  if (!gzipAlready && plain != compressed) {
    fuzzing::fail("the same project reads differently plain and gzipped");
  }
  return 0;
}
