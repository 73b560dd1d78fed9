// Loads the sound of a 10 min 8-channel 24-bit WAV and of a 10 min camera movie at 8 kHz with
// the audio loader, and has the ffmpeg command do the same work (decode every audio stream,
// resample to 8 kHz, float samples to /dev/null) in the same run with a warm cache. Prints both
// times, their ratio and both programs' peak memory. The sync's signal load of each file (one
// mixed signal at 8 kHz) is timed too, as it runs (decoded in the reader helper) and decoded in
// the bench's own process, with the ratio of the two: what the helper costs.
//
//   audio_load_bench [--folder DIR] [--minutes N]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) gets about 2 GB
// of fixtures, removed at the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/common/spawned_run.h"
#include "engine/timecode/audio_loader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr double kTargetRatio = 1.1;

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

// Child mode: loads the file at 8 kHz and prints the load's own time and what it loaded.
int loadOnce(const fs::path& file) {
  Clock::time_point start = Clock::now();
  ardentwick::AudioChannels audio = ardentwick::AudioLoader::load(file, 8000, std::nullopt);
  double seconds = secondsSince(start);
  std::size_t samples = audio.channels.empty() ? 0 : audio.channels.front().size();
  std::cout << seconds << " " << audio.channels.size() << " " << samples << "\n";
  return 0;
}

// Child mode: the sync's signal load, through the reader helper or in this process; prints its
// time and the signal's length.
int loadSignalOnce(const fs::path& file, bool here) {
  ardentwick::SignalRequest request;
  request.levelFloor = 1e-4f;
  // Twice: the first load starts the helper (a day's sync keeps it for its files), the second
  // finds it running.
  double seconds[2] = {0, 0};
  std::size_t size = 0;
  for (double& taken : seconds) {
    Clock::time_point start = Clock::now();
    ardentwick::AudioSignal signal =
        here ? ardentwick::AudioLoader::InProcess::loadSignal(file, request)
             : ardentwick::AudioLoader::loadSignal(file, request);
    taken = secondsSince(start);
    size = signal.size();
  }
  std::cout << seconds[0] << " " << seconds[1] << " " << size << "\n";
  return 0;
}

struct Fixture {
  const char* name;
  fs::path file;
};

void makeFixtures(const fs::path& work, int minutes, Fixture& wav, Fixture& movie) {
  const std::string seconds = std::to_string(minutes * 60);
  std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  auto command = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = ffmpeg;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  // Eight channels of one tone at different gains: the content does not change the work.
  std::string pan = "pan=7.1";
  for (int c = 0; c < 8; ++c)
    pan += "|c" + std::to_string(c) + "=" + std::to_string(1.0 - c * 0.1) + "*c0";
  mustRun(command({"-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + seconds, "-af", pan, "-c:a",
                   "pcm_s24le", wav.file.string()}));

  // A camera movie: 720p MPEG-4 video at about 14 Mbit/s and stereo 24-bit PCM at 48 kHz. One
  // minute of video is encoded and repeated, the sound made in full.
  fs::path minute = work / "minute.mov";
  mustRun(command({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=60", "-c:v", "mpeg4", "-q:v",
                   "2", minute.string()}));
  mustRun(command({"-stream_loop", std::to_string(minutes - 1), "-i", minute.string(), "-f",
                   "lavfi", "-i", "sine=f=440:r=48000:d=" + seconds + ",pan=stereo|c0=c0|c1=-1*c0",
                   "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "pcm_s24le", "-t", seconds,
                   movie.file.string()}));
  fs::remove(minute);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return loadOnce(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--signal") == 0) return loadSignalOnce(argv[2], false);
  if (argc == 3 && std::strcmp(argv[1], "--signal-here") == 0) {
    return loadSignalOnce(argv[2], true);
  }

  const char* fromEnvironment = std::getenv("ARDENTWICK_BENCH_DIR");
  fs::path base = fromEnvironment != nullptr ? fromEnvironment : "/var/tmp/ardentwick-bench";
  int minutes = 10;
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--folder") == 0) base = argv[index + 1];
    if (std::strcmp(argv[index], "--minutes") == 0) minutes = std::atoi(argv[index + 1]);
  }
  if (minutes < 1) minutes = 1;
  fs::path work = base / ("audio-" + std::to_string(getpid()));
  fs::create_directories(work);

  Fixture wav{"8-channel 24-bit WAV", work / "sound.wav"};
  Fixture movie{"camera movie", work / "camera.mov"};
  makeFixtures(work, minutes, wav, movie);

  // The ffmpeg command's own start (loading its libraries), for reference.
  double ffmpegStart = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    ffmpegStart = std::min(ffmpegStart, spawn({"ffmpeg", "-version"}).seconds);
  }

  bool missed = false;
  for (const Fixture& fixture : {wav, movie}) {
    // Warm the cache: both programs then read the file from memory.
    mustRun({"cat", fixture.file.string()});
    fs::path output = work / "load-output.txt";
    Run ours{1e9, 0, 0};
    Run theirs{1e9, 0, 0};
    double ourLoad = 1e9;
    std::size_t channels = 0, samples = 0;
    // Alternating runs, best of each, so that neither profits from running second.
    for (int run = 0; run < kRuns; ++run) {
      Run mine = spawn({"/proc/self/exe", "--load", fixture.file.string()}, output);
      if (mine.status != 0) {
        std::cerr << "bench: the load failed (" << mine.status << ")\n";
        return 1;
      }
      double load = 0;
      std::ifstream(output) >> load >> channels >> samples;
      ourLoad = std::min(ourLoad, load);
      if (mine.seconds < ours.seconds) ours = mine;
      Run other = spawn({"ffmpeg", "-nostdin", "-v", "error", "-i", fixture.file.string(), "-map",
                         "0:a", "-ar", "8000", "-f", "f32le", "-y", "/dev/null"});
      if (other.status != 0) {
        std::cerr << "bench: the ffmpeg command failed (" << other.status << ")\n";
        return 1;
      }
      if (other.seconds < theirs.seconds) theirs = other;
    }
    fs::remove(output);
    double ratio = ours.seconds / theirs.seconds;
    double workRatio = ourLoad / std::max(theirs.seconds - ffmpegStart, 1e-9);
    std::printf(
        "%s (%.0f MB, %zu channels of %zu samples at 8 kHz): audio loader %.2f s (load %.2f s), "
        "ffmpeg command %.2f s, loader/ffmpeg %.2f (target <= %.1f); without ffmpeg's start of "
        "%.2f s: load/ffmpeg work %.2f; peak memory: loader %.1f MiB, ffmpeg %.1f MiB\n",
        fixture.name, static_cast<double>(fs::file_size(fixture.file)) / 1e6, channels, samples,
        ours.seconds, ourLoad, theirs.seconds, ratio, kTargetRatio, ffmpegStart, workRatio,
        ours.peakMiB, theirs.peakMiB);
    if (ratio > kTargetRatio) missed = true;

    // The signal load, alternating helper and in-process runs, best of each. The helper's time
    // includes its start: each run is a new process with a new pool.
    double helper = 1e9, inProcess = 1e9, helperFirst = 1e9;
    std::size_t signalSamples = 0;
    for (int run = 0; run < kRuns; ++run) {
      for (bool here : {false, true}) {
        Run load = spawn(
            {"/proc/self/exe", here ? "--signal-here" : "--signal", fixture.file.string()}, output);
        if (load.status != 0) {
          std::cerr << "bench: the signal load failed (" << load.status << ")\n";
          return 1;
        }
        double first = 0, second = 0;
        std::ifstream(output) >> first >> second >> signalSamples;
        if (here) {
          inProcess = std::min({inProcess, first, second});
        } else {
          helperFirst = std::min(helperFirst, first);
          helper = std::min(helper, second);
        }
      }
    }
    fs::remove(output);
    std::printf(
        "%s: signal load (%zu samples at 8 kHz) in the reader helper %.3f s (%.3f s with its "
        "start), in process %.3f s, helper/in-process %.3f\n",
        fixture.name, signalSamples, helper, helperFirst, inProcess, helper / inProcess);
  }
  fs::remove_all(work);
  std::printf("audio load bench: %s\n", missed ? "a target was missed" : "every target met");
  return missed ? 1 : 0;
}
