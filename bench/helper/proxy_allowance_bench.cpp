// What a proxy's conversion is allowed and what it uses: a real long take that compresses well (a
// locked-off 1080p25 H.264 shot with sound, a few tens of KB a second) and the fragment run of
// 2.9 M empty samples (2.9 MB) that burns CPU without producing a picture. Each is made into a
// half-size ProRes proxy by ProxyMaker; its helpers' CPU is printed beside the CPU it was allowed
// (the look's limit and the conversion's allowance for the pictures it converted), and beside the
// ffmpeg command making the same proxy of the take.
//
//   proxy_allowance_bench [--seconds N]   (the take's length, default 120)
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/common/spawned_run.h"
#include "engine/platform/error.h"
#include "engine/platform/helper_process.h"
#include "engine/proxies/proxy_job.h"
#include "engine/proxies/proxy_maker.h"
#include "tests/support/hostile_files.h"

using namespace ardentwick;
namespace fs = std::filesystem;
using ardentwick::bench::childSeconds;

namespace {

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

bool shell(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  std::fprintf(stderr, "proxy_allowance_bench: command failed: %s\n", command.c_str());
  return false;
}

// The helpers' CPU of one proxy, and how it ended.
struct Made {
  double helperCpu = 0;
  std::string outcome;
};

Made makeProxy(const fs::path& clip, const fs::path& proxy) {
  Helper::sharedPool().clear();
  const double before = childSeconds();
  Made made{0, "made"};
  try {
    ProxyMaker(ProxyScale::half, ProxyCodec::proRes).make(clip, proxy, [](double) {});
  } catch (const ProxyError& error) {
    made.outcome = error.text();
  }
  Helper::sharedPool().clear();
  made.helperCpu = childSeconds() - before;
  return made;
}

void printLine(const char* label, const Made& made, double allowed, const std::string& outside) {
  std::printf("%-44s %10.2f %10.2f %6.0f %%  %-10s %s\n", label, made.helperCpu, allowed,
              100 * made.helperCpu / allowed, outside.c_str(), made.outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 120;
  for (int index = 1; index + 1 < argc; ++index) {
    if (std::strcmp(argv[index], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[++index]));
  }
  if (!Helper::readerExecutable()) {
    std::fprintf(stderr, "proxy_allowance_bench: ardentwick-reader is not built\n");
    return 1;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("proxy-allowance-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path take = folder / "TAKE.MP4";
  const fs::path run = folder / "LONGRUN.MP4";
  const std::string length = std::to_string(seconds);
  if (!shell(
          "ffmpeg -nostdin -v error -y -f lavfi -i " +
          quoted("smptehdbars=size=1920x1080:rate=25:duration=" + length + ",noise=alls=4:allf=t") +
          " -f lavfi -i " + quoted("sine=frequency=440:sample_rate=48000:duration=" + length) +
          " -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest " +
          quoted(take.string()))) {
    return 1;
  }
  testing::HostileFiles::longRunFragmentedMovie(run);

  std::printf("%-44s %10s %10s %8s  %-10s %s\n", "half-size ProRes proxy of", "helper s",
              "allowed s", "used", "ffmpeg s", "outcome");

  // The take: its look's limit and the conversion's allowance for every picture it holds.
  const std::uint64_t takeBytes = fs::file_size(take);
  const double pictures = std::round(seconds * 25.0);
  const ProxyJob::ConvertBudget takeBudget = ProxyJob::convertBudget(
      {.seconds = static_cast<double>(seconds), .frameRate = 25, .width = 1920, .height = 1080},
      takeBytes, ProxyScale::half, ProxyCodec::proRes);
  const double takeAllowed = ProxyJob::inspectLimits(takeBytes).cpuSeconds +
                             takeBudget.cpuSeconds(static_cast<std::int64_t>(pictures));
  const Made takeMade = makeProxy(take, folder / "TAKE.mov");
  // The ffmpeg command making the same proxy, with the same scaler and encoder settings.
  const double ffmpegBefore = childSeconds();
  const bool ffmpegRan =
      shell("ffmpeg -nostdin -v error -y -i " + quoted(take.string()) +
            " -map 0:v:0 -map 0:a -vf scale=960:540:flags=bicubic -c:a pcm_s16le"
            " -c:v prores_ks -profile:v proxy -pix_fmt yuv422p10le -vtag apco -f mov " +
            quoted((folder / "TAKE-ffmpeg.mov").string()));
  const double ffmpegCpu = childSeconds() - ffmpegBefore;
  char outside[64];
  std::snprintf(outside, sizeof outside, "%.2f (x%.2f)", ffmpegCpu,
                ffmpegRan && ffmpegCpu > 0 ? takeMade.helperCpu / ffmpegCpu : 0.0);
  char label[96];
  std::snprintf(label, sizeof label, "%d s locked-off 1080p25 take (%.1f MB)", seconds,
                static_cast<double>(takeBytes) / 1e6);
  printLine(label, takeMade, takeAllowed, ffmpegRan ? outside : "-");

  // The fragment run converts no picture: its look's limit and the conversion's base.
  const std::uint64_t runBytes = fs::file_size(run);
  const double runAllowed =
      ProxyJob::inspectLimits(runBytes).cpuSeconds +
      ProxyJob::convertBudget({}, runBytes, ProxyScale::half, ProxyCodec::proRes).cpuSeconds(0);
  printLine("a fragment run of 2.9 M samples (2.9 MB)", makeProxy(run, folder / "LONGRUN.mov"),
            runAllowed, "-");

  fs::remove_all(folder);
  return 0;
}
