// What a small hostile file costs each reader that runs in the reader helper: the wall time of the
// call and the CPU its helpers spent (they are ended and reaped after each call, so that their
// time is counted), for every shape the hostile tests write. Each reader gets its own copy of the
// file, so that one reader's outcome does not decide another's; the last lines ask a card's two
// questions of one file (its make, then its model) to show what the second one costs.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/spawned_run.h"
#include "engine/platform/helper_process.h"
#include "engine/proxies/proxy_maker.h"
#include "engine/sources/media_probe.h"
#include "engine/timecode/asset_probe.h"
#include "engine/timecode/audio_loader.h"
#include "engine/timecode/ltc_decoder.h"
#include "tests/support/hostile_files.h"

using namespace ardentwick;
namespace fs = std::filesystem;
using ardentwick::bench::childSeconds;
namespace Hostile = ardentwick::testing::HostileFiles;
using Clock = std::chrono::steady_clock;

namespace {

struct Cost {
  double wall = 0;
  double helperCpu = 0;
  std::string outcome;
};

// Runs `read`, then ends the pool's helpers so that their CPU is counted.
Cost measure(const std::function<std::string()>& read) {
  Helper::sharedPool().clear();
  const double before = childSeconds();
  const auto start = Clock::now();
  Cost cost;
  try {
    cost.outcome = read();
  } catch (const std::exception& error) {
    cost.outcome = error.what();
  }
  cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
  Helper::sharedPool().clear();
  cost.helperCpu = childSeconds() - before;
  return cost;
}

struct Shape {
  const char* name;
  const char* file;
  std::function<void(const fs::path&)> write;
};

struct Reader {
  const char* name;
  std::function<std::string(const fs::path& file, const fs::path& folder)> read;
};

std::string some(const std::optional<std::string>& value) { return value ? *value : "none"; }

}  // namespace

int main() {
  if (!Helper::readerExecutable()) {
    std::fprintf(stderr, "hostile_bench: ardentwick-reader is not built\n");
    return 1;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("hostile-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  const std::vector<Shape> shapes = {
      {"10,000 empty fragments (180 KB)", "EMPTY.MOV",
       [](const fs::path& file) { Hostile::emptyFragmentsMovie(file); }},
      {"100,000 empty fragments (900 KB)", "MANYFRAG.MOV",
       [](const fs::path& file) { Hostile::emptyFragmentsMovie(file, 1000, 100'000); }},
      {"the same without a file type", "NOTYPE.MOV",
       [](const fs::path& file) { Hostile::emptyFragmentsMovie(file, 1000, 100'000, false); }},
      {"65,535 segment index references (887 KB)", "SIDX.MP4",
       [](const fs::path& file) { Hostile::segmentIndexMovie(file); }},
      {"MXF of 100,000 metadata sets (3.7 MB)", "SETS.MXF",
       [](const fs::path& file) { Hostile::manyMetadataSetsMxf(file); }},
      {"a fragment run of 2.9 M samples (2.9 MB)", "LONGRUN.MP4",
       [](const fs::path& file) { Hostile::longRunFragmentedMovie(file); }},
      {"a CAF packet table of 11 M zeros (11 MB)", "TABLE.WAV",
       [](const fs::path& file) { Hostile::zeroPacketTableCaf(file); }},
  };
  const std::vector<Reader> readers = {
      {"make probe",
       [](const fs::path& file, const fs::path&) {
         return file.extension() == ".WAV" ? some(MediaProbe::wavOriginator(file))
                                           : some(MediaProbe::quickTimeMake(file));
       }},
      {"asset probe",
       [](const fs::path& file, const fs::path&) {
         return AssetProbeJob::probe(file) ? std::string("facts") : std::string("none");
       }},
      {"LTC search",
       [](const fs::path& file, const fs::path&) {
         return LTCDecoder::ltcChannel(file) ? std::string("found") : std::string("none");
       }},
      {"sound load",
       [](const fs::path& file, const fs::path&) {
         SignalRequest request;
         request.levelFloor = 1e-4f;
         return "signal of " + std::to_string(AudioLoader::loadSignal(file, request).size());
       }},
      {"proxy",
       [](const fs::path& file, const fs::path& out) {
         ProxyMaker(ProxyScale::quarter, ProxyCodec::h264)
             .make(file, out / (file.filename().string() + ".mov"), [](double) {});
         return std::string("made");
       }},
  };

  std::printf("%-44s %-12s %8s %10s  %s\n", "file", "reader", "wall s", "helper s", "outcome");
  double worst = 0;
  double total = 0;
  int index = 0;
  for (const Shape& shape : shapes) {
    for (const Reader& reader : readers) {
      const fs::path own = folder / std::to_string(index++);
      fs::create_directories(own);
      const fs::path file = own / shape.file;
      shape.write(file);
      const Cost cost = measure([&] { return reader.read(file, own); });
      worst = std::max(worst, cost.helperCpu);
      total += cost.helperCpu;
      std::printf("%-44s %-12s %8.2f %10.2f  %s\n", shape.name, reader.name, cost.wall,
                  cost.helperCpu, cost.outcome.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("worst reader: %.2f s of helper CPU; all readers of all files: %.2f s\n", worst,
              total);

  // A card's two questions of one movie: its make, then its model.
  std::printf("\n%-44s %-12s %8s %10s\n", "one file, make then model", "question", "wall s",
              "helper s");
  for (const Shape& shape : shapes) {
    if (fs::path(shape.file).extension() == ".WAV") continue;
    const fs::path own = folder / std::to_string(index++);
    fs::create_directories(own);
    const fs::path file = own / shape.file;
    shape.write(file);
    const Cost make = measure([&] { return some(MediaProbe::quickTimeMake(file)); });
    const Cost model = measure([&] { return some(MediaProbe::quickTimeModel(file)); });
    std::printf("%-44s %-12s %8.2f %10.2f\n", shape.name, "make", make.wall, make.helperCpu);
    std::printf("%-44s %-12s %8.2f %10.2f\n", "", "model", model.wall, model.helperCpu);
    std::fflush(stdout);
  }
  fs::remove_all(folder);
  return 0;
}
