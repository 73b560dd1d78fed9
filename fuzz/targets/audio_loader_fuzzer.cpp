// A clip's sound: AudioLoader::load decodes every audio stream of a whole container (WAV,
// RF64, MOV, MP4, MXF, ...) as the LTC search does (48 kHz, the first 10 s), and
// AudioLoader::loadSignal keeps the one signal the sync matches (8 kHz, the whole file: the sum
// of the loud channels, or the first channel but the one left out), here from memory through
// the file-call seam. The first byte picks the clip's name (and so the extension the demuxers
// may guess by); the rest is the file.
//
// Asked for as much sound as the application asks, an input costs a third of a second and more
// under the sanitizers and the coverage counters: this target keeps the findings of sound that
// outgrows its bounds, and audio_loader_quick asks the same loader for little sound, at hundreds
// of inputs a second.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/platform/error.h"
#include "engine/timecode/audio_loader.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/max_len.h"

using namespace ardentwick;

namespace {

constexpr std::array<const char*, 6> kNames = {"/card/T001.WAV",  "/card/C0001.MOV",
                                               "/card/C0001.MXF", "/card/C0001.MP4",
                                               "/card/T001.BWF",  "/card/CLIP"};

}  // namespace

// Movies and sound files need more room than libFuzzer's default: a header claiming hours of
// sound, a movie box of several tracks.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view input = fuzzing::text(data, size);
  if (input.empty()) return 0;
  const char* name = kNames[static_cast<std::uint8_t>(input[0]) % kNames.size()];
  input.remove_prefix(1);
  fuzzing::MemoryFileCalls calls;
  calls.add(name, input);
  try {
    AudioChannels audio = AudioLoader::load(name, 48000, 10.0, {}, calls);
    if (audio.sampleRate != 48000) fuzzing::fail("the sound comes at another rate");
    for (const std::vector<float>& channel : audio.channels) {
      if (channel.size() > 480000) fuzzing::fail("a channel is longer than the maximum asked for");
    }
  } catch (const Error&) {
    // A file without usable sound: what every caller expects of a stranger's file.
  }
  if (calls.openCount() != 0) fuzzing::fail("the loader left a file open");
  for (SignalRequest::Kind kind : {SignalRequest::Kind::mixed, SignalRequest::Kind::firstUsable}) {
    SignalRequest request;
    request.kind = kind;
    request.levelFloor = 1e-4f;
    request.leaveOut = 1;
    try {
      AudioSignal signal = AudioLoader::InProcess::loadSignal(name, request, {}, calls);
      if (signal.sampleRate() != 8000) fuzzing::fail("the signal comes at another rate");
      if (signal.bytes() > AudioLoader::kLargestSignal)
        fuzzing::fail("the signal outgrew its room");
      if (signal.size() / 64 > input.size()) {
        fuzzing::fail("the signal holds more than the file's bytes can");
      }
    } catch (const Error&) {
    }
    if (calls.openCount() != 0) fuzzing::fail("the loader left a file open");
  }
  return 0;
}
