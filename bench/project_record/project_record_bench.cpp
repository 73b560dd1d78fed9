// The project record at 10,000, 100,000 and 300,000 file records: saving it to two drives and
// opening the project from them (ProjectStore::save and ::load), each in a fresh process,
// beside a plain parse of the same file by jq (`jq empty`) as the floor. Prints the times, the
// memory each took above what the process held before, and the ratio to jq. The record is
// read at every opening and saved after every card.
//
//   project_record_bench [--folder DIR]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) gets about 300 MB,
// removed at the end. Target: 100,000 records open in under 1 s and 100 MiB.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/common/spawned_run.h"
#include "engine/project/layout.h"
#include "engine/project/project_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ardentwick::ProjectState;
using ardentwick::ProjectStore::load;
using ardentwick::ProjectStore::save;

constexpr int kRuns = 3;
constexpr double kTargetSeconds = 1.0;
constexpr double kTargetMiB = 100.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024;
  }
  return 0;
}

// What one measured step took: wall and CPU time, and peak memory above the start.
struct Step {
  double seconds = 0;
  double cpu = 0;
  double extraMiB = 0;
};

template <typename Work>
Step measure(Work work) {
  // Writing 5 resets the peak to what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = statusMiB("VmRSS");
  const double cpuBefore = cpuSeconds();
  const Clock::time_point start = Clock::now();
  work();
  Step step;
  step.seconds = secondsSince(start);
  step.cpu = cpuSeconds() - cpuBefore;
  step.extraMiB = statusMiB("VmHWM") - before;
  return step;
}

// A project of `count` file records in cards of 500 files, as a camera crew's drives hold it.
ProjectState project(std::uint64_t count) {
  using ardentwick::FileRecord;
  const ardentwick::Date created = ardentwick::dates::now();
  ProjectState state("Harbour Nights", created, created, ardentwick::BackupScope::wholeProject,
                     {{"ILME-FX6", "A"}, {"Canon EOS R5", "B"}});
  state.records.reserve(count);
  char text[64];
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::uint64_t card = index / 500;
    std::snprintf(text, sizeof text, "PRIVATE/M4ROOT/CLIP/C%04" PRIu64 ".MP4", index % 10000);
    std::string path = text;
    std::snprintf(text, sizeof text, "Day%02" PRIu64 "_2024-05-01", card / 100 + 1);
    std::string day = text;
    std::snprintf(text, sizeof text, "Card%02" PRIu64, card % 100 + 1);
    std::string cardName = text;
    std::snprintf(text, sizeof text, "%016" PRIx64,
                  static_cast<std::uint64_t>(index * 0x9E3779B97F4A7C15ULL));
    state.records.emplace_back(
        std::move(path), 1'000'000'000 + static_cast<std::int64_t>(index), created, text,
        std::move(day), "A-Cam", std::move(cardName), true, ardentwick::MediaKind::video,
        std::vector<std::string>{"8D2C1E44-0B7A-4C59-9E51-3F0A7C2D9B10:/harbour nights",
                                 "path:/media/crew/shuttle b/harbour nights"});
  }
  return state;
}

void print(const Step& step, std::size_t records) {
  std::printf("%.4f %.4f %.2f %zu\n", step.seconds, step.cpu, step.extraMiB, records);
}

// Child modes: each prints "seconds cpu extraMiB records".
int saveOnce(std::uint64_t count, const fs::path& a, const fs::path& b) {
  ProjectState state = project(count);
  print(measure([&] { save(state, {a, b}); }), state.records.size());
  return 0;
}

int openOnce(const fs::path& a, const fs::path& b) {
  std::size_t records = 0;
  Step step = measure([&] {
    std::optional<ProjectState> state = load({a, b});
    records = state ? state->records.size() : 0;
  });
  print(step, records);
  return 0;
}

using ardentwick::bench::Run;
using ardentwick::bench::spawn;

// Runs this program in a child mode and reads what it printed; the best of kRuns by time.
Step measured(const std::vector<std::string>& arguments, const fs::path& output,
              std::size_t& records) {
  Step best{1e9, 0, 0};
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (Run child = spawn(all, output); child.status != 0) {
      std::cerr << "bench: " << arguments[0] << " failed (" << child.status << ")\n";
      std::exit(1);
    }
    Step step;
    std::ifstream(output) >> step.seconds >> step.cpu >> step.extraMiB >> records;
    if (step.seconds < best.seconds) best = step;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--save") == 0) {
    return saveOnce(std::strtoull(argv[2], nullptr, 10), argv[3], argv[4]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--open") == 0) return openOnce(argv[2], argv[3]);

  const char* fromEnvironment = std::getenv("ARDENTWICK_BENCH_DIR");
  fs::path base = fromEnvironment != nullptr ? fromEnvironment : "/var/tmp/ardentwick-bench";
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--folder") == 0) base = argv[index + 1];
  }
  const fs::path work = base / ("record-" + std::to_string(getpid()));
  const fs::path a = work / "A" / "Harbour Nights";
  const fs::path b = work / "B" / "Harbour Nights";
  fs::create_directories(a);
  fs::create_directories(b);
  const fs::path output = work / "child-output.txt";

  bool missed = false;
  for (std::uint64_t count : {10'000ULL, 100'000ULL, 300'000ULL}) {
    std::size_t records = 0;
    const Step saved = measured({"--save", std::to_string(count), a, b}, output, records);
    const fs::path file = ardentwick::Layout::stateFile(a);
    const Step opened = measured({"--open", a, b}, output, records);
    if (records != count) {
      std::cerr << "bench: opened " << records << " of " << count << " records\n";
      return 1;
    }
    Run jq{1e9, 0, 0, 0};
    for (int run = 0; run < kRuns; ++run) {
      Run other = spawn({"jq", "empty", file.string()});
      if (other.status != 0) {
        std::cerr << "bench: jq failed (" << other.status << ")\n";
        return 1;
      }
      if (other.seconds < jq.seconds) jq = other;
    }
    std::printf(
        "%" PRIu64
        " records (%.1f MB): open from 2 drives %.3f s (CPU %.3f s), +%.1f MiB; "
        "save to 2 drives %.3f s (CPU %.3f s), +%.1f MiB; jq parse of one %.3f s (CPU %.3f s), "
        "%.1f MiB; open/jq %.2f\n",
        count, static_cast<double>(fs::file_size(file)) / 1e6, opened.seconds, opened.cpu,
        opened.extraMiB, saved.seconds, saved.cpu, saved.extraMiB, jq.seconds, jq.cpu, jq.peakMiB,
        opened.seconds / jq.seconds);
    if (count == 100'000 && (opened.seconds >= kTargetSeconds || opened.extraMiB >= kTargetMiB)) {
      missed = true;
    }
  }
  fs::remove_all(work);
  std::printf("project record bench: %s (100,000 records open in under %.0f s and %.0f MiB)\n",
              missed ? "a target was missed" : "every target met", kTargetSeconds, kTargetMiB);
  return missed ? 1 : 0;
}
