// Syncs a shooting day with the sync session and has the ffmpeg command decode the same audio
// (every file the session loads whole, at 8 kHz; the first 10 s at 48 kHz of every file it tries
// for LTC) in the same run with a warm cache. Prints both times, their ratio and the session's
// peak memory and how many reader helpers it started; fails when a clip lands more than a frame
// from where the day put it.
//
// The takes' day: a recorder with 4 takes of 10 min (two mono tracks and a stereo mix each, 24-bit
// Broadcast WAV), two cameras with 20 clips of 1 to 3 min each with timecode tracks, and 4
// clips without timecode; the cameras' sound is the mix with noise of their own.
//
// The whole day: a recorder that wrote the day in one file (RF64, 8 channels of 24-bit sound at
// 48 kHz, one of them hiss of a step either way, far below the level floor; 2 hours unless told)
// and two cameras with 9 clips of 3 to 8 minutes across it, one without timecode. Its line sets
// the session beside ffmpeg decoding every file the session loads to 8 kHz mono, once each (and
// the LTC tries' 10 s), the bare decode of the same sound.
//
//   sync_bench [--folder DIR] [--take-minutes N] [--day-hours H]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) gets about 2.5 GB
// of media for the takes and 4.2 GB an hour for the whole day, each removed once measured.
// --day-hours 0 leaves the whole day out.

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/spawned_run.h"
#include "engine/platform/helper_process.h"
#include "engine/project/project_state.h"
#include "engine/sync/sync_readers.h"
#include "engine/sync/sync_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ardentwick;

constexpr int kRate = 48000;
constexpr int kTakes = 4;
constexpr int kClipsPerCamera = 20;
constexpr int kUntimedClips = 4;
constexpr double kFrame = 1.0 / 25;
constexpr double kDayStart = 36000;  // 10:00:00
constexpr double kTakeSpacing = 60;  // seconds between takes
constexpr double kTargetRatio = 1.2;
constexpr double kWholeDayTargetRatio = 1.5;
constexpr int kDayChannels = 8;
constexpr int kQuietChannel = 5;
constexpr int kDayClips = 9;
constexpr int kRounds = 2;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr const char* kDay = "Day01_2024-05-01";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using ardentwick::bench::Run;
using ardentwick::bench::spawn;

void mustRun(const std::vector<std::string>& arguments) {
  Run run = spawn(arguments);
  if (run.status != 0) {
    std::cerr << "bench: command failed (" << run.status << "):";
    for (const std::string& argument : arguments) std::cerr << " " << argument;
    std::cerr << "\n";
    std::exit(1);
  }
}

// A fast generator of reproducible noise.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return m_state * 0x2545F4914F6CDD1Dull;
  }
  // Uniform in [-1, 1).
  float sample() { return static_cast<float>(static_cast<double>(next() >> 11) * 0x1p-52 - 1.0); }
  int between(int low, int high) { return low + static_cast<int>(next() % (high - low + 1)); }

 private:
  std::uint64_t m_state;
};

// Speech-like sound: noise whose loudness changes every 10 to 40 ms.
std::vector<float> voice(std::size_t samples, std::uint64_t seed) {
  Noise noise(seed);
  std::vector<float> out(samples);
  std::size_t i = 0;
  while (i < samples) {
    const float gain = 0.02f + 0.45f * (noise.sample() + 1) / 2;
    const std::size_t until = std::min(samples, i + std::size_t(noise.between(480, 1920)));
    for (; i < until; ++i) out[i] = gain * noise.sample();
  }
  return out;
}

void put(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A "fmt " chunk of 24-bit PCM at kRate with `channels` channels.
void putPcm24Format(std::string& header, std::uint32_t channels) {
  header += "fmt ";
  put(header, 16, 4);
  put(header, 1, 2);
  put(header, channels, 2);
  put(header, kRate, 4);
  put(header, std::uint64_t(kRate) * channels * 3, 4);
  put(header, channels * 3, 2);
  put(header, 24, 2);
}

// A 24-bit Broadcast WAV whose bext time reference puts its first sample at `start` seconds
// since midnight.
void writeBroadcastWav(const fs::path& path, const std::vector<const std::vector<float>*>& channels,
                       double start) {
  const std::size_t frames = channels.front()->size();
  const auto count = static_cast<std::uint32_t>(channels.size());
  const std::uint64_t dataSize = std::uint64_t(frames) * count * 3;
  std::string header = "RIFF";
  put(header, 4 + (8 + 16) + (8 + 602) + (8 + dataSize), 4);
  header += "WAVE";
  putPcm24Format(header, count);
  header += "bext";
  put(header, 602, 4);
  std::string bext(602, '\0');
  const auto reference = static_cast<std::uint64_t>(std::llround(start * kRate));
  for (int i = 0; i < 8; ++i) bext[338 + i] = static_cast<char>((reference >> (8 * i)) & 0xFF);
  header += bext;
  header += "data";
  put(header, dataSize, 4);
  std::ofstream out(path, std::ios::binary);
  out << header;
  std::string block;
  block.reserve(65536 * count * 3);
  for (std::size_t i = 0; i < frames; ++i) {
    for (const std::vector<float>* channel : channels) {
      const float clamped = std::clamp((*channel)[i], -1.0f, 1.0f);
      const auto value = static_cast<std::int32_t>(std::lrint(clamped * 8388607.0f));
      put(block, static_cast<std::uint32_t>(value), 3);
    }
    if (block.size() >= 65536 * count * 3) {
      out << block;
      block.clear();
    }
  }
  out << block;
  if (!out) {
    std::cerr << "bench: cannot write " << path << "\n";
    std::exit(1);
  }
}

// The camera movie of stereo float sound in `scratch` (removed once encoded): a tiny video
// stream and 16-bit sound, with a timecode track when `timecode` is given.
void encodeCameraClip(const fs::path& path, const fs::path& scratch, std::size_t length,
                      std::optional<double> timecode) {
  const std::string seconds = std::to_string(double(length) / kRate);
  std::vector<std::string> command = {"ffmpeg",
                                      "-nostdin",
                                      "-v",
                                      "error",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "color=c=gray:size=64x36:rate=25:duration=" + seconds,
                                      "-f",
                                      "f32le",
                                      "-ar",
                                      std::to_string(kRate),
                                      "-ac",
                                      "2",
                                      "-i",
                                      scratch.string(),
                                      "-map",
                                      "0:v",
                                      "-map",
                                      "1:a",
                                      "-c:v",
                                      "mpeg4",
                                      "-c:a",
                                      "pcm_s16le"};
  if (timecode)
    command.insert(command.end(),
                   {"-timecode", Timecode::fromSeconds(*timecode, FrameRate::fps25).string()});
  command.push_back(path.string());
  mustRun(command);
  fs::remove(scratch);
}

// A camera movie: a tiny video stream and stereo 16-bit sound cut from the mix at `offset`
// samples, with noise of the camera's own; with a timecode track when `timecode` is given.
void writeCameraClip(const fs::path& path, const fs::path& scratch, const std::vector<float>& mix,
                     std::size_t offset, std::size_t length, std::uint64_t seed,
                     std::optional<double> timecode) {
  Noise noise(seed);
  {
    std::ofstream raw(scratch, std::ios::binary);
    std::vector<float> frames;
    frames.reserve(2 * 48000);
    for (std::size_t i = 0; i < length; ++i) {
      const float sound = mix[offset + i];
      frames.push_back(sound + 0.01f * noise.sample());
      frames.push_back(0.8f * sound + 0.01f * noise.sample());
      if (frames.size() == frames.capacity()) {
        raw.write(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
        frames.clear();
      }
    }
    raw.write(reinterpret_cast<const char*>(frames.data()), frames.size() * sizeof(float));
  }
  encodeCameraClip(path, scratch, length, timecode);
}

// Where the day puts each clip: seconds from the first take's start.
using Truth = std::map<std::string, double>;

Truth makeDay(const fs::path& root, double takeSeconds) {
  const fs::path recorder = root / "02_Audio/01_Captured" / kDay / "Audio-F8n/Card01";
  const fs::path cameraA = root / "01_Footage/01_Captured" / kDay / "A-Cam/Card01";
  const fs::path cameraB = root / "01_Footage/01_Captured" / kDay / "B-Cam/Card01";
  for (const fs::path& folder : {recorder, cameraA, cameraB}) fs::create_directories(folder);
  const fs::path scratch = root.parent_path() / "clip.raw";
  const auto takeSamples = static_cast<std::size_t>(takeSeconds * kRate);
  Noise layout(99);
  Truth truth;
  int clipNumber[2] = {0, 0};
  int untimedMade = 0;

  for (int take = 0; take < kTakes; ++take) {
    const double start = kDayStart + take * (takeSeconds + kTakeSpacing);
    std::vector<float> first = voice(takeSamples, 10 + take);
    std::vector<float> second = voice(takeSamples, 20 + take);
    std::vector<float> mix(takeSamples);
    for (std::size_t i = 0; i < takeSamples; ++i) mix[i] = 0.5f * (first[i] + second[i]);
    char name[32];
    std::snprintf(name, sizeof name, "T%03d", take + 1);
    const std::string takeName = name;
    writeBroadcastWav(recorder / (takeName + "_Tr1.WAV"), {&first}, start);
    writeBroadcastWav(recorder / (takeName + "_Tr2.WAV"), {&second}, start);
    writeBroadcastWav(recorder / (takeName + "_TrLR.WAV"), {&mix, &mix}, start);
    first = {};
    second = {};
    for (const char* suffix : {"_Tr1.WAV", "_Tr2.WAV", "_TrLR.WAV"}) {
      truth[(fs::path("02_Audio/01_Captured") / kDay / "Audio-F8n/Card01" / (takeName + suffix))
                .string()] = start - kDayStart;
    }

    // Each camera's share of this take, and one clip without timecode for each of the first
    // takes.
    for (int camera = 0; camera < 2; ++camera) {
      const int clips = kClipsPerCamera / kTakes;
      const bool untimed = untimedMade < kUntimedClips && take * 2 + camera < kUntimedClips;
      for (int index = 0; index < clips + (untimed ? 1 : 0); ++index) {
        const bool timed = index < clips;
        // 1 to 3 minutes (at most the take), starting on a whole frame inside the take.
        const double length =
            std::min(60.0 + layout.between(0, 120 * 25) * kFrame, takeSeconds - 1);
        const int lastFrame = static_cast<int>((takeSeconds - length) / kFrame);
        const double offset = layout.between(0, lastFrame) * kFrame;
        const char letter = camera == 0 ? 'A' : 'B';
        char clipName[32];
        std::snprintf(clipName, sizeof clipName, "%c%03d.MOV", letter, ++clipNumber[camera]);
        const fs::path folder = camera == 0 ? cameraA : cameraB;
        writeCameraClip(folder / clipName, scratch, mix,
                        static_cast<std::size_t>(std::llround(offset * kRate)),
                        static_cast<std::size_t>(std::llround(length * kRate)),
                        1000 + take * 100 + camera * 10 + index,
                        timed ? std::optional<double>(start + offset) : std::nullopt);
        truth[(fs::path("01_Footage/01_Captured") / kDay / (std::string(1, letter) + "-Cam") /
               "Card01" / clipName)
                  .string()] = start - kDayStart + offset;
        if (!timed) ++untimedMade;
      }
    }
  }
  return truth;
}

// Speech-like sound made a piece at a time: noise whose loudness changes every 10 to 40 ms.
class Voice {
 public:
  explicit Voice(std::uint64_t seed) : m_noise(seed) {}
  float next() {
    if (m_left == 0) {
      m_gain = 0.02f + 0.45f * (m_noise.sample() + 1) / 2;
      m_left = m_noise.between(480, 1920);
    }
    --m_left;
    return m_gain * m_noise.sample();
  }

 private:
  Noise m_noise;
  float m_gain = 0;
  int m_left = 0;
};

struct DayClip {
  fs::path file;
  fs::path raw;
  std::string id;
  std::size_t offset = 0;  // samples from the recording's start
  std::size_t length = 0;
  bool timed = true;
  std::uint64_t seed = 0;
};

// A recorder's whole day in one RF64 Broadcast WAV (8 channels, 24 bits, 48 kHz, the quiet
// channel a step of hiss either way), starting at 10:00:00, and the cameras' clips cut from its
// first channel with noise of their own.
Truth makeWholeDay(const fs::path& root, double hours) {
  const fs::path recorder = root / "02_Audio/01_Captured" / kDay / "Audio-F8n/Card01";
  const fs::path cameras[2] = {root / "01_Footage/01_Captured" / kDay / "A-Cam/Card01",
                               root / "01_Footage/01_Captured" / kDay / "B-Cam/Card01"};
  for (const fs::path& folder : {recorder, cameras[0], cameras[1]}) fs::create_directories(folder);
  const auto frames = static_cast<std::uint64_t>(hours * 3600 * kRate);
  Truth truth;
  truth[(fs::path("02_Audio/01_Captured") / kDay / "Audio-F8n/Card01/DAY_001.WAV").string()] = 0;

  // The clips: one in each ninth of the day, 3 to 8 minutes on a whole frame; the fifth has no
  // timecode.
  Noise layout(7);
  std::vector<DayClip> clips;
  const double share = hours * 3600 / kDayClips;
  for (int index = 0; index < kDayClips; ++index) {
    DayClip clip;
    const double length = std::min(180.0 + layout.between(0, 300 * 25) * kFrame, share - 1);
    const double offset =
        index * share + layout.between(0, static_cast<int>((share - length) / kFrame)) * kFrame;
    const int camera = index % 2;
    char name[32];
    std::snprintf(name, sizeof name, "%c%03d.MOV", camera == 0 ? 'A' : 'B', index + 1);
    clip.file = cameras[camera] / name;
    clip.raw = root.parent_path() / (std::string(name) + ".raw");
    clip.id = (fs::path("01_Footage/01_Captured") / kDay /
               (std::string(1, camera == 0 ? 'A' : 'B') + "-Cam") / "Card01" / name)
                  .string();
    clip.offset = static_cast<std::size_t>(std::llround(offset * kRate));
    clip.length = static_cast<std::size_t>(std::llround(length * kRate));
    clip.timed = index != kDayClips / 2;
    clip.seed = 5000 + static_cast<std::uint64_t>(index);
    clips.push_back(clip);
    truth[clip.id] = offset;
  }

  std::string header;
  std::string bext(602, '\0');
  const std::string originator = "ZOOM F8n";
  bext.replace(256, originator.size(), originator);
  const auto reference = static_cast<std::uint64_t>(std::llround(kDayStart * kRate));
  for (int i = 0; i < 8; ++i) bext[338 + i] = static_cast<char>((reference >> (8 * i)) & 0xFF);
  const std::uint64_t dataBytes = frames * kDayChannels * 3;
  const std::uint64_t headerBytes = 12 + (8 + 28) + (8 + 16) + (8 + bext.size()) + 8;
  header += "RF64";
  put(header, 0xFFFFFFFF, 4);
  header += "WAVEds64";
  put(header, 28, 4);
  put(header, headerBytes + dataBytes - 8, 8);
  put(header, dataBytes, 8);
  put(header, frames, 8);
  put(header, 0, 4);
  putPcm24Format(header, kDayChannels);
  header += "bext";
  put(header, bext.size(), 4);
  header += bext;
  header += "data";
  put(header, 0xFFFFFFFF, 4);

  std::ofstream out(recorder / "DAY_001.WAV", std::ios::binary);
  out << header;
  std::vector<Voice> voices;
  for (int c = 0; c < kDayChannels; ++c) voices.emplace_back(300 + static_cast<std::uint64_t>(c));
  Noise hiss(400);
  std::vector<std::ofstream> raws;
  std::vector<Noise> cameraNoise;
  for (const DayClip& clip : clips) {
    raws.emplace_back(clip.raw, std::ios::binary);
    cameraNoise.emplace_back(clip.seed);
  }
  std::string block;
  block.reserve(std::size_t(kRate) * kDayChannels * 3 + 16);
  std::vector<float> stereo;
  for (std::uint64_t i = 0; i < frames; ++i) {
    float boom = 0;
    for (int c = 0; c < kDayChannels; ++c) {
      std::int32_t value = 0;
      if (c == kQuietChannel) {
        value = static_cast<std::int32_t>(hiss.next() % 3) - 1;
      } else {
        const float sample = voices[static_cast<std::size_t>(c)].next();
        if (c == 0) boom = sample;
        value = static_cast<std::int32_t>(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 8388607.0f));
      }
      const auto bits = static_cast<std::uint32_t>(value);
      block.push_back(static_cast<char>(bits & 0xFF));
      block.push_back(static_cast<char>((bits >> 8) & 0xFF));
      block.push_back(static_cast<char>((bits >> 16) & 0xFF));
    }
    for (std::size_t k = 0; k < clips.size(); ++k) {
      const DayClip& clip = clips[k];
      if (i < clip.offset || i >= clip.offset + clip.length) continue;
      const float sides[2] = {boom + 0.01f * cameraNoise[k].sample(),
                              0.8f * boom + 0.01f * cameraNoise[k].sample()};
      raws[k].write(reinterpret_cast<const char*>(sides), sizeof sides);
    }
    if (block.size() >= std::size_t(kRate) * kDayChannels * 3) {
      out << block;
      block.clear();
    }
  }
  out << block;
  out.close();
  if (!out) {
    std::cerr << "bench: cannot write the day's recording\n";
    std::exit(1);
  }
  raws.clear();
  for (const DayClip& clip : clips) {
    encodeCameraClip(
        clip.file, clip.raw, clip.length,
        clip.timed ? std::optional<double>(kDayStart + double(clip.offset) / kRate) : std::nullopt);
  }
  return truth;
}

// The media readers, noting which files the session loads whole and which it tries for LTC.
class NotingReaders : public SyncReaders {
 public:
  std::vector<std::string> loaded;
  std::vector<std::string> ltcTried;

  TimecodeReadResult readTimecode(const fs::path& file, std::stop_token stop) override {
    return m_media.readTimecode(file, std::move(stop));
  }
  MediaFacts probe(const fs::path& file) override { return m_media.probe(file); }
  std::optional<LTCDecoder::Found> ltcChannel(const fs::path& file, std::stop_token stop) override {
    ltcTried.push_back(file.string());
    return m_media.ltcChannel(file, std::move(stop));
  }
  AudioSignal loadSignal(const fs::path& file, const SignalRequest& request,
                         std::stop_token stop) override {
    loaded.push_back(file.string());
    return m_media.loadSignal(file, request, std::move(stop));
  }
  FileCalls& files() override { return m_media.files(); }

 private:
  MediaReaders m_media;
};

// This process's peak resident memory in KiB. The child's rusage would not do: a spawned child
// inherits the peak of the bench's own memory, which held whole takes while making the day.
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Child mode: syncs the day and prints the session's time, the files it read and every
// placement.
int runSession(const fs::path& root) {
  NotingReaders readers;
  SyncSession session(FrameRate::fps25, readers);
  const ProjectState state("Bench", Date{}, Date{}, BackupScope::wholeProject, {}, {});
  Clock::time_point start = Clock::now();
  SyncResult result = session.run(kDay, root, state, [](const SyncProgress&) {});
  const double seconds = secondsSince(start);
  std::cout.precision(17);
  std::cout << "time " << seconds << "\n";
  for (const std::string& file : readers.loaded) std::cout << "load " << file << "\n";
  for (const std::string& file : readers.ltcTried) std::cout << "ltc " << file << "\n";
  for (const SyncPlacement& placement : result.timeline.placements) {
    std::cout << "clip " << placement.clip.id << " "
              << (placement.method ? SyncMethods::toRaw(*placement.method)
                                   : EndReasons::toRaw(*placement.endReason))
              << " " << placement.start << "\n";
  }
  for (const std::string& warning : result.timeline.warnings) {
    std::cout << "warning " << warning << "\n";
  }
  std::cout << "peak " << peakKiB() << "\n";
  std::cout << "helpers " << Helper::sharedPool().started() << "\n";
  return 0;
}

struct SessionRun {
  double seconds = 0;
  double peakMiB = 0;
  std::size_t helperStarts = 0;
  std::vector<std::string> loaded;
  std::vector<std::string> ltcTried;
  struct Placement {
    std::string how;
    double start = 0;
  };
  std::map<std::string, Placement> placements;
};

SessionRun spawnSession(const fs::path& root, const fs::path& output) {
  Run run = spawn({"/proc/self/exe", "--session", root.string()}, output);
  if (run.status != 0) {
    std::cerr << "bench: the session failed (" << run.status << ")\n";
    std::exit(1);
  }
  SessionRun session;
  std::ifstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    std::string rest;
    std::getline(fields >> std::ws, rest);
    if (kind == "time") session.seconds = std::stod(rest);
    if (kind == "peak") session.peakMiB = std::stod(rest) / 1024;
    if (kind == "helpers") session.helperStarts = std::stoul(rest);
    if (kind == "load") session.loaded.push_back(rest);
    if (kind == "ltc") session.ltcTried.push_back(rest);
    if (kind == "clip") {
      std::istringstream parts(rest);
      std::string id;
      SessionRun::Placement placement;
      parts >> id >> placement.how >> placement.start;
      session.placements[id] = placement;
    }
  }
  return session;
}

// With `mono`, ffmpeg mixes the channels to one as it decodes (the whole day's bare decode).
std::vector<std::string> decodeCommand(const std::string& file, bool ltc, bool mono = false) {
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v",   "error",
                                      "-i",     file,       "-map", "0:a"};
  if (ltc) command.insert(command.end(), {"-t", "10"});
  if (mono && !ltc) command.insert(command.end(), {"-ac", "1"});
  command.insert(command.end(), {"-ar", ltc ? "48000" : "8000", "-f", "f32le", "-y", "/dev/null"});
  return command;
}

double timedDecode(const std::vector<std::string>& command) {
  Run run = spawn(command);
  if (run.status != 0) {
    std::cerr << "bench: the ffmpeg command failed (" << run.status << ") on " << command[5]
              << "\n";
    std::exit(1);
  }
  return run.seconds;
}

// What one day cost: the best of the session's rounds and of ffmpeg's decodes, and how many of
// the day's clips landed within a frame of where the day put them.
struct Measured {
  SessionRun best;
  double decodeSeconds = 0;
  int wrong = 0;
};

Measured measure(const fs::path& work, const fs::path& root, const Truth& truth, int rounds,
                 double ffmpegStart, bool mono) {
  // Warm the cache: both sides then read from memory.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) mustRun({"cat", entry.path().string()});
  }

  const fs::path output = work / "session-output.txt";
  Measured measured;
  measured.best.seconds = 1e9;
  measured.decodeSeconds = 1e9;
  for (int round = 0; round < rounds; ++round) {
    SessionRun session = spawnSession(root, output);
    if (session.seconds < measured.best.seconds) measured.best = session;
    double decode = 0;
    // Each file once, as the bare decode of the day's sound.
    std::vector<std::string> files = session.loaded;
    if (mono) {
      std::sort(files.begin(), files.end());
      files.erase(std::unique(files.begin(), files.end()), files.end());
    }
    for (const std::string& file : files) {
      decode += timedDecode(decodeCommand(file, false, mono)) - ffmpegStart;
    }
    for (const std::string& file : session.ltcTried) {
      decode += timedDecode(decodeCommand(file, true)) - ffmpegStart;
    }
    measured.decodeSeconds = std::min(measured.decodeSeconds, decode);
  }

  for (const auto& [id, start] : truth) {
    auto found = measured.best.placements.find(id);
    if (found == measured.best.placements.end()) {
      std::printf("  %s: not in the timeline\n", id.c_str());
      ++measured.wrong;
      continue;
    }
    const SessionRun::Placement& placement = found->second;
    const bool placed = placement.how == "timecode" || placement.how == "waveform";
    if (!placed || std::fabs(placement.start - start) > kFrame + 1e-9) {
      std::printf("  %s: %s at %.3f s, made at %.3f s\n", id.c_str(), placement.how.c_str(),
                  placement.start, start);
      ++measured.wrong;
    }
  }
  return measured;
}

bool enoughSpace(const fs::path& base, double bytes) {
  struct statvfs space {};
  if (statvfs(base.c_str(), &space) != 0) {
    std::cerr << "bench: cannot read the free space of " << base << "\n";
    return false;
  }
  const auto needed = static_cast<std::uint64_t>(bytes * 1.1);
  const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  if (available < needed) {
    std::cerr << "bench: " << base << " has " << available / kMiB << " MiB free, the bench needs "
              << needed / kMiB << " MiB\n";
    return false;
  }
  return true;
}

std::uintmax_t bytesUnder(const fs::path& root) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--session") == 0) return runSession(argv[2]);

  const char* fromEnvironment = std::getenv("ARDENTWICK_BENCH_DIR");
  fs::path base = fromEnvironment != nullptr ? fromEnvironment : "/var/tmp/ardentwick-bench";
  double takeMinutes = 10;
  double dayHours = 2;
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--folder") == 0) base = argv[index + 1];
    if (std::strcmp(argv[index], "--take-minutes") == 0) takeMinutes = std::atof(argv[index + 1]);
    if (std::strcmp(argv[index], "--day-hours") == 0) dayHours = std::atof(argv[index + 1]);
  }
  takeMinutes = std::max(takeMinutes, 3.5);
  const double takeSeconds = takeMinutes * 60;
  // The whole day's line asks for at least 2 hours; shorter is for trying the bench out.
  dayHours = std::max(dayHours, 0.0);

  fs::create_directories(base);
  // Per take of sound: two mono and one stereo 24-bit track; the cameras hold at most the
  // same minutes again twice in stereo 16-bit.
  const double takeBytes = takeSeconds * kRate * 3 * 4 + takeSeconds * kRate * 2 * 2 * 2;
  if (!enoughSpace(base, kTakes * takeBytes)) return 1;
  const fs::path work = base / ("sync-" + std::to_string(getpid()));
  const fs::path root = work / "Project";
  fs::create_directories(root);

  Clock::time_point making = Clock::now();
  const Truth truth = makeDay(root, takeSeconds);
  std::printf("sync bench in %s: a day of %zu files, %.2f GB, made in %.0f s\n", work.c_str(),
              truth.size(), static_cast<double>(bytesUnder(root)) / 1e9, secondsSince(making));

  // ffmpeg's own start, on a 0.1 s file.
  const fs::path tiny = work / "tiny.wav";
  mustRun({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=0.1",
           "-c:a", "pcm_s24le", tiny.string()});
  double ffmpegStart = 1e9;
  for (int run = 0; run < 5; ++run) {
    ffmpegStart = std::min(ffmpegStart, timedDecode(decodeCommand(tiny.string(), false)));
  }

  const Measured takes = measure(work, root, truth, kRounds, ffmpegStart, false);
  const SessionRun& best = takes.best;
  const double ratio = best.seconds / takes.decodeSeconds;
  std::printf(
      "sync session %.2f s; ffmpeg decode of the same audio %.2f s (%zu files whole at 8 kHz, %zu "
      "LTC tries of 10 s at 48 kHz, ffmpeg's start of %.3f s taken off each); session/decode "
      "%.2f (target <= %.1f); session peak memory %.1f MiB; reader helpers started %zu; %zu of %zu "
      "clips within a frame\n",
      best.seconds, takes.decodeSeconds, best.loaded.size(), best.ltcTried.size(), ffmpegStart,
      ratio, kTargetRatio, best.peakMiB, best.helperStarts, truth.size() - takes.wrong,
      truth.size());
  fs::remove_all(root);
  bool missed = ratio > kTargetRatio;
  int wrong = takes.wrong;

  if (dayHours > 0) {
    // The recording, and the cameras' clips at most once more its first channel in stereo.
    const double dayBytes = dayHours * 3600 * kRate * (kDayChannels * 3 + 2 * 2);
    if (!enoughSpace(base, dayBytes)) return 1;
    fs::create_directories(root);
    making = Clock::now();
    const Truth dayTruth = makeWholeDay(root, dayHours);
    std::printf(
        "whole day: %.2f h recorded in one file of %d channels (one quiet), %zu files, "
        "%.2f GB, made in %.0f s\n",
        dayHours, kDayChannels, dayTruth.size(), static_cast<double>(bytesUnder(root)) / 1e9,
        secondsSince(making));
    const Measured day = measure(work, root, dayTruth, 1, ffmpegStart, true);
    const double dayRatio = day.best.seconds / day.decodeSeconds;
    std::printf(
        "whole-day sync session %.2f s; ffmpeg bare decode of the same sound %.2f s (%zu files "
        "once each to 8 kHz mono, %zu LTC tries of 10 s at 48 kHz); session/decode %.2f (target "
        "<= %.1f); session peak memory %.1f MiB; reader helpers started %zu; %zu of %zu clips "
        "within a frame\n",
        day.best.seconds, day.decodeSeconds, day.best.loaded.size(), day.best.ltcTried.size(),
        dayRatio, kWholeDayTargetRatio, day.best.peakMiB, day.best.helperStarts,
        dayTruth.size() - day.wrong, dayTruth.size());
    missed = missed || dayRatio > kWholeDayTargetRatio;
    wrong += day.wrong;
  }
  fs::remove_all(work);
  std::printf("sync bench: %s\n", wrong > 0 ? "clips were placed wrong"
                                  : missed  ? "a target was missed"
                                            : "every target met");
  return wrong > 0 || missed ? 1 : 0;
}
