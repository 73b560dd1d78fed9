// Syncs a shooting day with the sync session and has the ffmpeg command decode the same audio
// (every file the session loads whole, at 8 kHz; the first 10 s at 48 kHz of every file it tries
// for LTC) in the same run with a warm cache. Prints both times, their ratio and the session's
// peak memory and how many reader helpers it started; fails when a clip lands more than a frame
// from where the day put it.
//
// The day: a recorder with 4 takes of 10 min (two mono tracks and a stereo mix each, 24-bit
// Broadcast WAV), two cameras with 20 clips of 1 to 3 min each with timecode tracks, and 4
// clips without timecode; the cameras' sound is the mix with noise of their own.
//
//   sync_bench [--folder DIR] [--take-minutes N]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) gets about 2.5 GB
// of media, removed at the end.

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

// A 24-bit Broadcast WAV whose bext time reference puts its first sample at `start` seconds
// since midnight.
void writeBroadcastWav(const fs::path& path, const std::vector<const std::vector<float>*>& channels,
                       double start) {
  const std::size_t frames = channels.front()->size();
  const auto count = static_cast<std::uint32_t>(channels.size());
  const std::uint64_t dataSize = std::uint64_t(frames) * count * 3;
  std::string header = "RIFF";
  put(header, 4 + (8 + 16) + (8 + 602) + (8 + dataSize), 4);
  header += "WAVEfmt ";
  put(header, 16, 4);
  put(header, 1, 2);
  put(header, count, 2);
  put(header, kRate, 4);
  put(header, std::uint64_t(kRate) * count * 3, 4);
  put(header, count * 3, 2);
  put(header, 24, 2);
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

std::vector<std::string> decodeCommand(const std::string& file, bool ltc) {
  std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v",   "error",
                                      "-i",     file,       "-map", "0:a"};
  if (ltc) command.insert(command.end(), {"-t", "10"});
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--session") == 0) return runSession(argv[2]);

  const char* fromEnvironment = std::getenv("ARDENTWICK_BENCH_DIR");
  fs::path base = fromEnvironment != nullptr ? fromEnvironment : "/var/tmp/ardentwick-bench";
  double takeMinutes = 10;
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--folder") == 0) base = argv[index + 1];
    if (std::strcmp(argv[index], "--take-minutes") == 0) takeMinutes = std::atof(argv[index + 1]);
  }
  takeMinutes = std::max(takeMinutes, 3.5);
  const double takeSeconds = takeMinutes * 60;

  fs::create_directories(base);
  struct statvfs space {};
  if (statvfs(base.c_str(), &space) != 0) {
    std::cerr << "bench: cannot read the free space of " << base << "\n";
    return 1;
  }
  // Per take of sound: two mono and one stereo 24-bit track; the cameras hold at most the
  // same minutes again twice in stereo 16-bit. A tenth to spare.
  const double takeBytes = takeSeconds * kRate * 3 * 4 + takeSeconds * kRate * 2 * 2 * 2;
  const auto needed = static_cast<std::uint64_t>(kTakes * takeBytes * 1.1);
  const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  if (available < needed) {
    std::cerr << "bench: " << base << " has " << available / kMiB << " MiB free, the bench needs "
              << needed / kMiB << " MiB\n";
    return 1;
  }
  const fs::path work = base / ("sync-" + std::to_string(getpid()));
  const fs::path root = work / "Project";
  fs::create_directories(root);

  Clock::time_point making = Clock::now();
  const Truth truth = makeDay(root, takeSeconds);
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  std::printf("sync bench in %s: a day of %zu files, %.2f GB, made in %.0f s\n", work.c_str(),
              truth.size(), static_cast<double>(bytes) / 1e9, secondsSince(making));

  // ffmpeg's own start, on a 0.1 s file.
  const fs::path tiny = work / "tiny.wav";
  mustRun({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=0.1",
           "-c:a", "pcm_s24le", tiny.string()});
  double ffmpegStart = 1e9;
  for (int run = 0; run < 5; ++run) {
    ffmpegStart = std::min(ffmpegStart, timedDecode(decodeCommand(tiny.string(), false)));
  }

  // Warm the cache: both sides then read from memory.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) mustRun({"cat", entry.path().string()});
  }

  const fs::path output = work / "session-output.txt";
  SessionRun best;
  best.seconds = 1e9;
  double decodeSeconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    SessionRun session = spawnSession(root, output);
    if (session.seconds < best.seconds) best = session;
    double decode = 0;
    for (const std::string& file : session.loaded) {
      decode += timedDecode(decodeCommand(file, false)) - ffmpegStart;
    }
    for (const std::string& file : session.ltcTried) {
      decode += timedDecode(decodeCommand(file, true)) - ffmpegStart;
    }
    decodeSeconds = std::min(decodeSeconds, decode);
  }

  int wrong = 0;
  for (const auto& [id, start] : truth) {
    auto found = best.placements.find(id);
    if (found == best.placements.end()) {
      std::printf("  %s: not in the timeline\n", id.c_str());
      ++wrong;
      continue;
    }
    const SessionRun::Placement& placement = found->second;
    const bool placed = placement.how == "timecode" || placement.how == "waveform";
    if (!placed || std::fabs(placement.start - start) > kFrame + 1e-9) {
      std::printf("  %s: %s at %.3f s, made at %.3f s\n", id.c_str(), placement.how.c_str(),
                  placement.start, start);
      ++wrong;
    }
  }
  const double ratio = best.seconds / decodeSeconds;
  std::printf(
      "sync session %.2f s; ffmpeg decode of the same audio %.2f s (%zu files whole at 8 kHz, %zu "
      "LTC tries of 10 s at 48 kHz, ffmpeg's start of %.3f s taken off each); session/decode "
      "%.2f (target <= %.1f); session peak memory %.1f MiB; reader helpers started %zu; %zu of %zu "
      "clips within a frame\n",
      best.seconds, decodeSeconds, best.loaded.size(), best.ltcTried.size(), ffmpegStart, ratio,
      kTargetRatio, best.peakMiB, best.helperStarts, truth.size() - wrong, truth.size());
  fs::remove_all(work);
  std::printf("sync bench: %s\n", wrong > 0              ? "clips were placed wrong"
                                  : ratio > kTargetRatio ? "a target was missed"
                                                         : "every target met");
  return wrong > 0 || ratio > kTargetRatio ? 1 : 0;
}
