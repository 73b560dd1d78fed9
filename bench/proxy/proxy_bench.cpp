// Makes proxies of camera-like clips (H.264 with B-frames, 24-bit stereo PCM, a start
// timecode; 1080p25 and 2160p25) with ProxyMaker, and the same proxies with the ffmpeg command
// using the same encoder settings and threads, in the same run. Prints both times and their
// ratio for each clip and codec at the default proxy size (half).
//
//   proxy_bench [--folder DIR] [--seconds N] [--runs N]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) holds the clips and
// proxies while the bench runs; everything the bench makes there is removed at the end. Each
// side runs --runs times (default 2), alternating; the best time of each side counts.
// ProxyMaker converts in a reader helper: its CPU is the helper's, counted once the helper is
// ended after each run (so each run also pays for starting one), and its memory is the
// helper's peak, read near the end of each conversion.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/helper_process.h"
#include "engine/proxies/proxy_maker.h"
#include "engine/proxies/proxy_settings.h"

namespace {

namespace fs = std::filesystem;
using ardentwick::ProxyCodec;
using ardentwick::ProxyMaker;
using ardentwick::ProxyScale;
using Clock = std::chrono::steady_clock;

constexpr double kTarget = 1.1;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

void shell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status != 0) {
    std::cerr << "bench: command failed (" << status << "): " << command << "\n";
    std::exit(1);
  }
}

struct Clip {
  const char* label;
  int width;
  int height;
  fs::path path;
};

// A camera-like clip: long-GOP H.264 High with B-frames, 24-bit stereo PCM, a start timecode.
void makeClip(const Clip& clip, int seconds) {
  std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
  // The test picture is drawn small and scaled up: drawing it at 4K costs more than the bench.
  shell("ffmpeg -nostdin -v error -y -f lavfi -i " +
        quoted("testsrc2=size=960x540:rate=25:duration=" + std::to_string(seconds) +
               ",scale=" + std::to_string(clip.width) + ":" + std::to_string(clip.height)) +
        " -f lavfi -i " +
        quoted("sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)) +
        " -ac 2 -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p -c:a pcm_s24le"
        " -timecode 01:00:00:00 " +
        quoted(clip.path.string()));
}

// The ffmpeg command making the same proxy with the same settings: the scaler (bicubic) and the
// encoders with their options, and every thread count left to its automatic default, as the
// proxy maker leaves them.
std::string ffmpegCommand(const Clip& clip, ProxyCodec codec, const fs::path& output) {
  std::optional<ProxyMaker::Size> size = ProxyMaker::outputSize(
      {static_cast<double>(clip.width), static_cast<double>(clip.height)}, ProxyScale::half, codec);
  int width = static_cast<int>(size->width);
  int height = static_cast<int>(size->height);
  std::string command = "ffmpeg -nostdin -v error -y -i " + quoted(clip.path.string()) +
                        " -map 0:v:0 -map 0:a -vf scale=" + std::to_string(width) + ":" +
                        std::to_string(height) + ":flags=bicubic -c:a pcm_s24le ";
  switch (codec) {
    case ProxyCodec::proRes:
      command += "-c:v prores_ks -profile:v proxy -pix_fmt yuv422p10le -vtag apco ";
      break;
    case ProxyCodec::h264: {
      long long bitRate = std::max(
          1'000'000LL, static_cast<long long>(static_cast<double>(width) * height * 25.0 * 0.2));
      command += "-c:v libx264 -preset veryfast -profile:v high -bf 0 -g 25 -b:v " +
                 std::to_string(bitRate) + " -pix_fmt yuv420p ";
      break;
    }
  }
  return command + "-f mov " + quoted(output.string());
}

// Wall and processor seconds (user and system, every thread) of one run.
struct Timing {
  double wall = 1e300;
  double cpu = 1e300;
};

double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The largest peak resident memory of this process's reader helpers, in KiB.
double helperPeakKiB() {
  double peak = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool ours = false;
    bool helper = false;
    double kib = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) helper = line.find("ardentwick-rea") != std::string::npos;
      if (line.rfind("PPid:", 0) == 0) ours = std::atoi(line.c_str() + 5) == getpid();
      if (line.rfind("VmHWM:", 0) == 0) kib = std::atof(line.c_str() + 6);
    }
    if (ours && helper) peak = std::max(peak, kib);
  }
  return peak;
}

double g_helperPeakKiB = 0;

Timing timeProxyMaker(const Clip& clip, ProxyCodec codec, const fs::path& output) {
  fs::remove(output);
  const double cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
  Clock::time_point start = Clock::now();
  bool looked = false;
  ProxyMaker(ProxyScale::half, codec).make(clip.path, output, [&looked](double fraction) {
    if (!looked && fraction >= 0.95) {
      looked = true;
      g_helperPeakKiB = std::max(g_helperPeakKiB, helperPeakKiB());
    }
  });
  const double wall = secondsSince(start);
  // Ends and reaps the helper, so that its CPU is counted among the children's.
  ardentwick::Helper::sharedPool().clear();
  return Timing{wall, cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpu};
}

Timing timeFfmpeg(const Clip& clip, ProxyCodec codec, const fs::path& output) {
  fs::remove(output);
  double cpu = cpuSeconds(RUSAGE_CHILDREN);
  Clock::time_point start = Clock::now();
  shell(ffmpegCommand(clip, codec, output));
  return Timing{secondsSince(start), cpuSeconds(RUSAGE_CHILDREN) - cpu};
}

Timing best(Timing left, Timing right) {
  return Timing{std::min(left.wall, right.wall), std::min(left.cpu, right.cpu)};
}

}  // namespace

int main(int argc, char** argv) {
  const char* fromEnvironment = std::getenv("ARDENTWICK_BENCH_DIR");
  fs::path base = fromEnvironment != nullptr ? fromEnvironment : "/var/tmp/ardentwick-bench";
  int seconds = 30;
  int runs = 2;
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--folder") == 0) base = argv[index + 1];
    if (std::strcmp(argv[index], "--seconds") == 0) seconds = std::atoi(argv[index + 1]);
    if (std::strcmp(argv[index], "--runs") == 0) runs = std::max(1, std::atoi(argv[index + 1]));
  }
  fs::path work = base / ("proxy-run-" + std::to_string(getpid()));
  fs::create_directories(work);

  std::vector<Clip> clips = {{"1080p25", 1920, 1080, work / "C1080.MOV"},
                             {"2160p25", 3840, 2160, work / "C2160.MOV"}};
  for (const Clip& clip : clips) makeClip(clip, seconds);
  std::printf(
      "proxy bench in %s: %d s clips (H.264 High with B-frames, 24-bit stereo PCM, "
      "timecode), half size, %u hardware threads\n",
      work.c_str(), seconds, std::max(1u, std::thread::hardware_concurrency()));

  bool missed = false;
  for (const Clip& clip : clips) {
    for (ProxyCodec codec : {ProxyCodec::proRes, ProxyCodec::h264}) {
      fs::path ours = work / "ours.mov";
      fs::path theirs = work / "theirs.mov";
      // Reads the clip once so that both sides start from the page cache.
      shell("cat " + quoted(clip.path.string()) + " > /dev/null");
      Timing maker;
      Timing command;
      for (int run = 0; run < runs; ++run) {
        maker = best(maker, timeProxyMaker(clip, codec, ours));
        command = best(command, timeFfmpeg(clip, codec, theirs));
      }
      double ratio = maker.wall / command.wall;
      double frames = seconds * 25.0;
      std::printf(
          "%s %-12s ProxyMaker %6.2f s (%5.1f fps, cpu %6.2f s)  ffmpeg %6.2f s "
          "(%5.1f fps, cpu %6.2f s)  ratio %.2f (target <= %.1f)\n",
          clip.label, ardentwick::ProxyCodecs::displayName(codec), maker.wall, frames / maker.wall,
          maker.cpu, command.wall, frames / command.wall, command.cpu, ratio, kTarget);
      if (ratio > kTarget) missed = true;
      fs::remove(ours);
      fs::remove(theirs);
    }
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf(
      "peak memory: ProxyMaker %.0f MiB (its helper; %.0f MiB in its own process), "
      "ffmpeg %.0f MiB\n",
      g_helperPeakKiB / 1024.0, static_cast<double>(self.ru_maxrss) / 1024.0,
      static_cast<double>(children.ru_maxrss) / 1024.0);
  fs::remove_all(work);
  std::printf("proxy bench: %s\n", missed ? "the target was missed" : "the target was met");
  return missed ? 1 : 0;
}
