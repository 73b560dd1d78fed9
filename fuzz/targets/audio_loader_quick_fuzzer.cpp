// The audio loader as the audio_loader target drives it, asked for little sound: the first 50 ms
// of every channel (AudioLoader::load at 48 kHz), or a signal of at most 64 KiB, 4 s at 8 kHz
// (AudioLoader::InProcess::loadSignal, mixed or first usable; a file stating more is refused
// before it is decoded), from memory through the file-call seam. What an input costs is then its
// container's and codecs' headers, its packets and first frames, which is what a stranger's file
// drives: the audio_loader target asks for what the application asks (10 s of every channel,
// fourteen hours of signal), so that a few forged bytes claiming minutes of sound are decoded,
// resampled and held in every pass, and it runs a few inputs a second.
//
// The first byte picks the clip's name (and so the extension the demuxers may guess by), modulo
// 6, and what is asked (the byte divided by 6, modulo 3: the channels, the mixed signal, the
// first usable channel's signal); the rest is the file.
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

constexpr double kRate = 48000;
constexpr double kSeconds = 0.05;
constexpr std::size_t kChannelSamples = 2400;  // 50 ms at 48 kHz
constexpr std::size_t kSignalRoom = 64 * 1024;

void loadChannels(const char* name, fuzzing::MemoryFileCalls& calls) {
  AudioChannels audio = AudioLoader::load(name, kRate, kSeconds, {}, calls);
  if (audio.sampleRate != kRate) fuzzing::fail("the sound comes at another rate");
  for (const std::vector<float>& channel : audio.channels) {
    if (channel.size() > kChannelSamples) {
      fuzzing::fail("a channel is longer than the maximum asked for");
    }
  }
}

void loadSignal(const char* name, SignalRequest::Kind kind, std::size_t fileBytes,
                fuzzing::MemoryFileCalls& calls) {
  SignalRequest request;
  request.kind = kind;
  request.levelFloor = 1e-4f;
  request.leaveOut = 1;
  request.room = kSignalRoom;
  AudioSignal signal = AudioLoader::InProcess::loadSignal(name, request, {}, calls);
  if (signal.sampleRate() != 8000) fuzzing::fail("the signal comes at another rate");
  if (signal.bytes() > request.room) fuzzing::fail("the signal outgrew its room");
  if (signal.size() / 64 > fileBytes) {
    fuzzing::fail("the signal holds more than the file's bytes can");
  }
}

}  // namespace

// Movies and sound files need more room than libFuzzer's default: a header claiming hours of
// sound, a movie box of several tracks.
ARDENTWICK_FUZZ_MAX_LEN(64 * 1024)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view input = fuzzing::text(data, size);
  if (input.empty()) return 0;
  const auto first = static_cast<std::uint8_t>(input[0]);
  const char* name = kNames[first % kNames.size()];
  const unsigned ask = first / kNames.size() % 3;
  input.remove_prefix(1);
  fuzzing::MemoryFileCalls calls;
  calls.add(name, input);
  try {
    switch (ask) {
      case 0:
        loadChannels(name, calls);
        break;
      case 1:
        loadSignal(name, SignalRequest::Kind::mixed, input.size(), calls);
        break;
      default:
        loadSignal(name, SignalRequest::Kind::firstUsable, input.size(), calls);
        break;
    }
  } catch (const Error&) {
    // A file without usable sound: what every caller expects of a stranger's file.
  }
  if (calls.openCount() != 0) fuzzing::fail("the loader left a file open");
  return 0;
}
