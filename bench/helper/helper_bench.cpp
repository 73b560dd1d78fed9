// The reader helper's costs: starting one (spawn to its first reply), and a card of 300 clips
// whose make is probed with the pool's kept helper beside a new helper for every probe.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform/helper_process.h"
#include "engine/sources/media_probe.h"

using namespace ardentwick;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Times one question, the make of a single clip, over three routes: a pool, a Helper::Process
// built for each question, and MediaProbe::InProcess in this process. main first has ffmpeg write
// a clip tagged with a known make; one descriptor opened on it serves both helper routes, while
// the in-process route takes the path. The three loops add to one shared count, which decides the
// exit status.
double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Helper::Call probeCall(int fd) {
  Helper::Call call;
  call.job = std::string(MediaProbe::kJobName);
  call.request = "M";
  call.fds = {fd};
  return call;
}

}  // namespace

int main() {
  const std::optional<fs::path> reader = Helper::readerExecutable();
  if (!reader) {
    std::fprintf(stderr, "helper_bench: ardentwick-reader is not built\n");
    return 1;
  }
  // The process id keeps the folders of runs going at the same time apart.
  const fs::path folder =
      fs::temp_directory_path() / ("helper-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path clip = folder / "A001.MOV";
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=1 -c:v mpeg4 "
      "-metadata make=Sony -metadata model=ILME-FX3 '" +
      clip.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "helper_bench: ffmpeg could not make the clip\n");
    return 1;
  }
  const int fd = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);

  // Start-up: spawn to the first reply of a trivial call, the median of 30.
  std::vector<double> starts;
  for (int i = 0; i < 30; ++i) {
    const auto start = Clock::now();
    Helper::Process helper(*reader);
    Helper::Call call;
    call.job = "no job";
    helper.call(call);
    // The time is taken while the helper is still in scope, so ending it is not counted.
    starts.push_back(millisecondsSince(start));
  }
  std::sort(starts.begin(), starts.end());
  // With 30 sorted values, index 15 is the upper of the two middle ones.
  std::printf("helper start to first reply: median %.2f ms, max %.2f ms\n", starts[15],
              starts.back());

  constexpr int kClips = 300;
  Helper::Pool pool(*reader);
  auto start = Clock::now();
  int found = 0;
  // The reply must equal the make written by the ffmpeg command, after an equals sign.
  for (int i = 0; i < kClips; ++i) found += pool.call(probeCall(fd)).reply == "=Sony" ? 1 : 0;
  const double pooled = millisecondsSince(start);
  start = Clock::now();
  for (int i = 0; i < kClips; ++i) {
    // Destroyed at the end of each pass, so this total includes ending every helper, unlike the
    // start-up figures.
    Helper::Process helper(*reader);
    found += helper.call(probeCall(fd)).reply == "=Sony" ? 1 : 0;
  }
  const double fresh = millisecondsSince(start);
  start = Clock::now();
  // Any make counts here; its text is not compared.
  for (int i = 0; i < kClips; ++i) found += MediaProbe::InProcess::quickTimeMake(clip) ? 1 : 0;
  const double inProcess = millisecondsSince(start);
  std::printf(
      "300 make probes: kept helper %.0f ms (%.2f ms each), a helper each %.0f ms "
      "(%.2f ms each), in this process %.0f ms; %d of 900 found; the kept helper's pool started "
      "%zu\n",
      pooled, pooled / kClips, fresh, fresh / kClips, inProcess, found, pool.started());
  ::close(fd);
  fs::remove_all(folder);
  return found == 3 * kClips ? 0 : 1;
}
