// A clip's sound: AudioLoader::load decodes every audio stream of a whole container (WAV,
// RF64, MOV, MP4, MXF, ...) as the LTC search does (48 kHz, the first 10 s) and as the sync
// does (8 kHz, the whole file), here from memory through the file-call seam. The first byte
// picks the clip's name (and so the extension the demuxers may guess by); the rest is the file.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/platform/error.h"
#include "engine/timecode/audio_loader.h"
#include "fuzz/support/fuzz_support.h"

using namespace ardentwick;

namespace {

constexpr std::array<const char*, 6> kNames = {"/card/T001.WAV",  "/card/C0001.MOV",
                                               "/card/C0001.MXF", "/card/C0001.MP4",
                                               "/card/T001.BWF",  "/card/CLIP"};

struct Load {
  double rate;
  std::optional<double> maxSeconds;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view input = fuzzing::text(data, size);
  if (input.empty()) return 0;
  const char* name = kNames[static_cast<std::uint8_t>(input[0]) % kNames.size()];
  input.remove_prefix(1);
  fuzzing::MemoryFileCalls calls;
  calls.add(name, input);
  for (const Load& load : {Load{48000, 10.0}, Load{8000, std::nullopt}}) {
    try {
      AudioChannels audio = AudioLoader::load(name, load.rate, load.maxSeconds, {}, calls);
      if (audio.sampleRate != load.rate) fuzzing::fail("the sound comes at another rate");
      for (const std::vector<float>& channel : audio.channels) {
        if (load.maxSeconds && channel.size() > std::ceil(*load.maxSeconds * load.rate)) {
          fuzzing::fail("a channel is longer than the maximum asked for");
        }
      }
    } catch (const Error&) {
      // A file without usable sound: what every caller expects of a stranger's file.
    }
    if (calls.openCount() != 0) fuzzing::fail("the loader left a file open");
  }
  return 0;
}
