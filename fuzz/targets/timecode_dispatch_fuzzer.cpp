// The timecode reader's dispatch: TimecodeReader::read of a clip in memory, read through the
// file-call seam, so the movie probe (FFmpeg's demuxers) reads the same bytes. The input: one
// byte picks the clip's name (and so its extension); one byte says whether a sidecar lies
// beside it, and if odd, two more (big-endian) give the sidecar's length and the sidecar's
// bytes follow; the rest is the clip.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/timecode/timecode_reader.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/timecode_checks.h"

using namespace ardentwick;

namespace {

struct Clip {
  const char* name;
  const char* sidecar;
};

constexpr std::array<Clip, 10> kClips = {{
    {"/card/C0001.MP4", "/card/C0001M01.XML"},
    {"/card/C0001.mov", "/card/C0001M01.XML"},
    {"/card/C0001.MXF", "/card/C0001M01.XML"},
    {"/card/A001.CRM", "/card/A001M01.XML"},
    {"/card/T001.WAV", "/card/T001M01.XML"},
    {"/card/T001.bwf", "/card/T001M01.XML"},
    {"/card/A001.R3D", "/card/A001M01.XML"},
    {"/card/C0001.MTS", "/card/C0001M01.XML"},
    {"/card/C0001", "/card/C0001M01.XML"},
    {"/card/A001.braw", "/card/A001M01.XML"},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view input = fuzzing::text(data, size);
  if (input.size() < 2) return 0;
  const Clip& clip = kClips[static_cast<std::uint8_t>(input[0]) % kClips.size()];
  const bool withSidecar = (static_cast<std::uint8_t>(input[1]) & 1) != 0;
  input.remove_prefix(2);

  fuzzing::MemoryFileCalls calls;
  if (withSidecar) {
    if (input.size() < 2) return 0;
    const size_t length = static_cast<size_t>(static_cast<std::uint8_t>(input[0])) << 8 |
                          static_cast<std::uint8_t>(input[1]);
    input.remove_prefix(2);
    const std::string_view sidecar = input.substr(0, std::min(length, input.size()));
    calls.add(clip.sidecar, sidecar);
    input.remove_prefix(sidecar.size());
  }
  calls.add(clip.name, input);
  fuzzing::checkResult(TimecodeReader::read(clip.name, calls));
  if (calls.openCount() != 0) fuzzing::fail("the reader left a file open");
  return 0;
}
