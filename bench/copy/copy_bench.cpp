// Copies and verifies cards to two and to three destinations with the copy engine, and does
// the same work with the outside tools (cp -a, sync, xxhsum) on the same data. Two cards: a
// mixed one (a few large clips and a few hundred small files) and a stills one (thousands of
// photos of 0.3 to 8 MiB, a small sidecar beside every tenth, in nested folders), where the
// cost of each file counts most.
//
// One sample says more about the machine's state than about the engine, so every card is
// measured in rounds: each round measures the device floor (pseudo-random bytes written past
// the cache and flushed, as the engine's copies must be, and read back past it), then runs the
// engine and the outside tools as a pair, taking turns at going first, each after a sync, a
// short settle and with the card's pages dropped. The medians of the rounds are the figures
// the targets apply to; each round's times, ratios and load average are printed beside them.
//
//   copy_bench [--folder DIR] [--rounds N] [--card-mib N] [--stills-files N] [--probe-mib N]
//              [--cards mixed,stills]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) should lie on the
// drive to measure; everything the bench makes there is removed at the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/copy_engine.h"
#include "engine/copy/copy_timers.h"
#include "engine/sources/source_scanner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ardentwick::CardCopyResult;
using ardentwick::CopyEngine;
using ardentwick::CopyJob;
using ardentwick::CopyTimes;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr int kLargeClips = 4;
constexpr int kSmallFiles = 300;
constexpr int kStillsPerFolder = 250;
constexpr auto kSettle = std::chrono::milliseconds(1500);
constexpr const char* kCardFolder = "01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01";

// Targets for the medians.
constexpr double kBaselineTarget = 0.6;
constexpr double kFloorTarget = 0.9;
constexpr double kMemoryTargetMiB = 64;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Runs a shell command; stops the bench when it fails (xxhsum's progress lines are silenced,
// its exit status still counts).
void shell(const std::string& command) {
  int status = std::system(command.c_str());
  if (status != 0) {
    std::cerr << "bench: command failed (" << status << "): " << command << "\n";
    std::exit(1);
  }
}

double timedShell(const std::string& command) {
  Clock::time_point start = Clock::now();
  shell(command);
  return secondsSince(start);
}

double loadAverage() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Drops every file below `folder` from the page cache (written pages must be synced first).
void dropPages(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Nothing of an earlier contender may still be on its way to the disk, and the card must
// come from the disk.
void settle(const fs::path& card) {
  ::sync();
  std::this_thread::sleep_for(kSettle);
  dropPages(card);
}

class Bytes {
 public:
  void fill(std::vector<std::uint64_t>& block) {
    for (std::uint64_t& word : block) {
      m_state ^= m_state << 13;
      m_state ^= m_state >> 7;
      m_state ^= m_state << 17;
      word = m_state;
    }
  }
  std::uint64_t next() {
    std::vector<std::uint64_t> one(1);
    fill(one);
    return one[0];
  }

 private:
  std::uint64_t m_state = 0x9e3779b97f4a7c15ULL;
};

struct Card {
  std::string name;
  fs::path path;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

// Writes pseudo-random files of the given sizes below `root`.
Card writeCard(const std::string& name, const fs::path& root,
               const std::vector<std::pair<fs::path, std::uint64_t>>& files, Bytes& bytes) {
  std::vector<std::uint64_t> block(kMiB / 8);
  Card card{name, root, 0, files.size()};
  for (const auto& [relative, size] : files) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream out(root / relative, std::ios::binary);
    for (std::uint64_t written = 0; written < size;) {
      bytes.fill(block);
      std::uint64_t now = std::min<std::uint64_t>(size - written, kMiB);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(now));
      written += now;
    }
    if (!out) {
      std::cerr << "bench: cannot write " << (root / relative) << "\n";
      std::exit(1);
    }
    card.bytes += size;
  }
  ::sync();
  return card;
}

// A few large clips and a few hundred small files.
std::vector<std::pair<fs::path, std::uint64_t>> mixedFiles(std::uint64_t bytes) {
  std::uint64_t largeSize = bytes * 3 / 4 / kLargeClips;
  std::uint64_t smallSize = bytes / 4 / kSmallFiles;
  std::vector<std::pair<fs::path, std::uint64_t>> files;
  for (int clip = 1; clip <= kLargeClips; ++clip) {
    char name[64];
    std::snprintf(name, sizeof name, "PRIVATE/M4ROOT/CLIP/C%04d.MP4", clip);
    files.emplace_back(name, largeSize + static_cast<std::uint64_t>(clip) * 4099);
  }
  for (int photo = 1; photo <= kSmallFiles; ++photo) {
    char name[64];
    std::snprintf(name, sizeof name, "DCIM/100CANON/IMG_%04d.JPG", photo);
    files.emplace_back(name,
                       smallSize / 2 + (static_cast<std::uint64_t>(photo) * 7919 % smallSize));
  }
  return files;
}

// Photos of 0.3 to 8 MiB (spread evenly on a logarithmic scale, as a camera's JPEGs and raws
// are), a sidecar of a few KiB beside every tenth, in folders of a few hundred.
std::vector<std::pair<fs::path, std::uint64_t>> stillsFiles(int count, Bytes& bytes) {
  std::vector<std::pair<fs::path, std::uint64_t>> files;
  const double smallest = 0.3 * kMiB;
  const double largest = 8.0 * kMiB;
  for (int photo = 1; photo <= count; ++photo) {
    char folder[64];
    std::snprintf(folder, sizeof folder, "DCIM/%03d_PANA/%02d",
                  100 + (photo - 1) / kStillsPerFolder, (photo - 1) % kStillsPerFolder / 50);
    char name[32];
    std::snprintf(name, sizeof name, "P%07d", photo);
    double position = static_cast<double>(bytes.next() % 10000) / 10000.0;
    auto size = static_cast<std::uint64_t>(smallest * std::pow(largest / smallest, position));
    files.emplace_back(fs::path(folder) / (std::string(name) + ".RW2"), size);
    if (photo % 10 == 0) {
      files.emplace_back(fs::path(folder) / (std::string(name) + ".XMP"),
                         2048 + bytes.next() % 6144);
    }
  }
  return files;
}

// Child mode: scans the card, runs the engine to the given card folders and prints the time
// and how it split.
int runEngine(const fs::path& card, const std::vector<fs::path>& destinations) {
  Clock::time_point start = Clock::now();
  CopyJob job(card, ardentwick::SourceScanner::scan(card), destinations);
  double copyPhase = 0;
  CardCopyResult result = CopyEngine(CopyEngine::kDefaultBufferSize)
                              .run(job, {}, [&](const ardentwick::CopyProgress& progress) {
                                if (progress.phase == ardentwick::CopyPhase::copying) {
                                  copyPhase = secondsSince(start);
                                }
                              });
  double seconds = secondsSince(start);
  CopyTimes times = ardentwick::copytimers::totals();
  std::cout << seconds << " " << (result.verified() ? 1 : 0) << " " << copyPhase << " "
            << times.sourceReads << " " << times.writes << " " << times.fileSyncs << " "
            << times.folderSyncs << " " << times.readBack << " " << times.hashing << "\n";
  return result.verified() ? 0 : 2;
}

struct EngineRun {
  double seconds = 0;
  double copySeconds = 0;  // scan and copy phase; the rest is the read-back
  double peakMiB = 0;
  CopyTimes times;
};

EngineRun spawnEngine(const fs::path& work, const fs::path& card,
                      const std::vector<fs::path>& destinations) {
  fs::path output = work / "engine-output.txt";
  std::vector<std::string> arguments = {"/proc/self/exe", "--engine", card.string()};
  for (const fs::path& destination : destinations) arguments.push_back(destination.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) {
    std::cerr << "bench: cannot start the engine run\n";
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  EngineRun run;
  int verified = 0;
  std::ifstream(output) >> run.seconds >> verified >> run.copySeconds >> run.times.sourceReads >>
      run.times.writes >> run.times.fileSyncs >> run.times.folderSyncs >> run.times.readBack >>
      run.times.hashing;
  fs::remove(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || verified != 1) {
    std::cerr << "bench: the engine run did not verify\n";
    std::exit(1);
  }
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

double engineContender(const fs::path& work, const Card& card, int destinations, EngineRun& run) {
  std::vector<fs::path> folders;
  for (int index = 1; index <= destinations; ++index) {
    fs::path project = work / ("engine-" + std::to_string(index)) / "Project";
    fs::create_directories(project);
    folders.push_back(project / kCardFolder);
  }
  settle(card.path);
  run = spawnEngine(work, card.path, folders);
  for (int index = 1; index <= destinations; ++index) {
    fs::remove_all(work / ("engine-" + std::to_string(index)));
  }
  return run.seconds;
}

double baselineContender(const fs::path& work, const Card& card, int destinations) {
  settle(card.path);
  fs::path sums = work / "baseline-sums.txt";
  double seconds = 0;
  std::string copies;
  for (int index = 1; index <= destinations; ++index) {
    copies += "cp -a " + quoted(card.path.string()) + " " +
              quoted((work / ("baseline-" + std::to_string(index))).string()) + " && ";
  }
  seconds += timedShell(copies + "sync");
  seconds += timedShell("cd " + quoted(card.path.string()) +
                        " && find . -type f -print0 | xargs -0 xxhsum -H1 2>/dev/null > " +
                        quoted(sums.string()));
  for (int index = 1; index <= destinations; ++index) {
    dropPages(work / ("baseline-" + std::to_string(index)));
  }
  for (int index = 1; index <= destinations; ++index) {
    fs::path copy = work / ("baseline-" + std::to_string(index));
    seconds += timedShell("cd " + quoted(copy.string()) + " && xxhsum -q -c " +
                          quoted(sums.string()) + " > /dev/null 2>&1");
  }
  for (int index = 1; index <= destinations; ++index) {
    fs::remove_all(work / ("baseline-" + std::to_string(index)));
  }
  fs::remove(sums);
  return seconds;
}

struct DeviceRates {
  double write = 0;  // bytes per second
  double read = 0;
};

// The device's rates for the engine's kind of work: the probe writes pseudo-random bytes (a
// storage layer may shortcut zeros) past the cache and ends with a flush, as every copy the
// engine makes must be on disk before it counts; then it reads the probe back past the cache.
DeviceRates measureDevice(const fs::path& work, const fs::path& probeSource) {
  fs::path probe = work / "probe";
  const auto probeBytes = static_cast<std::uint64_t>(fs::file_size(probeSource));
  ::sync();
  double writeSeconds =
      timedShell("dd if=" + quoted(probeSource.string()) + " of=" + quoted(probe.string()) +
                 " bs=8M oflag=direct conv=fsync status=none");
  double readSeconds = timedShell("dd if=" + quoted(probe.string()) +
                                  " of=/dev/null bs=8M iflag=direct status=none");
  fs::remove(probe);
  return DeviceRates{static_cast<double>(probeBytes) / writeSeconds,
                     static_cast<double>(probeBytes) / readSeconds};
}

struct Sample {
  double engine;
  double baseline;
  double floor;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Summary {
  double baselineRatio;
  double floorRatio;
};

// Prints the medians of one card and drive count; returns them.
Summary summarize(const Card& card, int destinations, const std::vector<Sample>& samples) {
  std::vector<double> ratios;
  std::vector<double> floorRatios;
  std::vector<double> engines;
  for (const Sample& sample : samples) {
    ratios.push_back(sample.engine / sample.baseline);
    floorRatios.push_back(sample.engine / sample.floor);
    engines.push_back(sample.engine);
  }
  Summary summary{median(ratios), median(floorRatios)};
  std::printf(
      "%s card, %d destinations, median of %zu rounds: engine %.2f s, engine/baseline %.2f "
      "(range %.2f to %.2f, target <= %.2f), engine/floor %.2f (range %.2f to %.2f, target <= "
      "%.2f)\n",
      card.name.c_str(), destinations, samples.size(), median(engines), summary.baselineRatio,
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), kBaselineTarget, summary.floorRatio,
      *std::min_element(floorRatios.begin(), floorRatios.end()),
      *std::max_element(floorRatios.begin(), floorRatios.end()), kFloorTarget);
  return summary;
}

std::string split(const EngineRun& run) {
  if (!ardentwick::copytimers::compiled()) return "";
  auto s = [](std::int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; };
  char text[256];
  std::snprintf(
      text, sizeof text,
      "; split: card reads %.2f, writes %.2f, file fsyncs alone %.2f, folder fsyncs %.2f, "
      "read-back %.2f, hashing %.2f (mostly under the I/O)",
      s(run.times.sourceReads), s(run.times.writes), s(run.times.fileSyncs),
      s(run.times.folderSyncs), s(run.times.readBack), s(run.times.hashing));
  return text;
}

// Measures one card in rounds; false when a median missed its target.
bool measureCard(const fs::path& work, const Card& card, int rounds, const fs::path& probeSource,
                 double& peakMiB) {
  std::printf("%s card: %.2f GiB in %zu files\n", card.name.c_str(),
              static_cast<double>(card.bytes) / (1024.0 * kMiB), card.files);
  std::vector<Sample> samples[2];
  for (int round = 1; round <= rounds; ++round) {
    for (int destinations : {2, 3}) {
      DeviceRates device = measureDevice(work, probeSource);
      double bytes = static_cast<double>(card.bytes);
      // The engine reads the card once, writes every copy and reads every copy back.
      double floor = bytes / device.read + destinations * bytes / device.write +
                     destinations * bytes / device.read;
      bool engineFirst = (round + destinations) % 2 == 1;
      EngineRun run;
      double engine = 0;
      double baseline = 0;
      double load = loadAverage();
      if (engineFirst) {
        engine = engineContender(work, card, destinations, run);
        baseline = baselineContender(work, card, destinations);
      } else {
        baseline = baselineContender(work, card, destinations);
        engine = engineContender(work, card, destinations, run);
      }
      peakMiB = std::max(peakMiB, run.peakMiB);
      samples[destinations - 2].push_back(Sample{engine, baseline, floor});
      std::printf(
          "  round %d, %d destinations (%s first, load %.1f): device write %.0f MiB/s, read "
          "%.0f MiB/s, floor %.2f s; engine %.2f s (copy %.2f s, read-back %.2f s), baseline "
          "%.2f s; engine/baseline %.2f, engine/floor %.2f; peak %.1f MiB%s\n",
          round, destinations, engineFirst ? "engine" : "baseline", load, device.write / kMiB,
          device.read / kMiB, floor, engine, run.copySeconds, engine - run.copySeconds, baseline,
          engine / baseline, engine / floor, run.peakMiB, split(run).c_str());
      std::fflush(stdout);
    }
  }
  bool met = true;
  for (int destinations : {2, 3}) {
    Summary summary = summarize(card, destinations, samples[destinations - 2]);
    if (summary.baselineRatio > kBaselineTarget || summary.floorRatio > kFloorTarget) met = false;
  }
  std::fflush(stdout);
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--engine") == 0) {
    std::vector<fs::path> destinations(argv + 3, argv + argc);
    return runEngine(argv[2], destinations);
  }
  const char* fromEnvironment = std::getenv("ARDENTWICK_BENCH_DIR");
  fs::path base = fromEnvironment != nullptr ? fromEnvironment : "/var/tmp/ardentwick-bench";
  std::uint64_t cardBytes = 2048 * kMiB;
  std::uint64_t probeBytes = 512 * kMiB;
  int stills = 3000;
  int rounds = 5;
  std::string cards = "mixed,stills";
  for (int index = 1; index + 1 < argc; index += 2) {
    std::string option = argv[index];
    const char* value = argv[index + 1];
    if (option == "--folder") {
      base = value;
    } else if (option == "--card-mib") {
      cardBytes = std::strtoull(value, nullptr, 10) * kMiB;
    } else if (option == "--stills-files") {
      stills = std::atoi(value);
    } else if (option == "--rounds") {
      rounds = std::atoi(value);
    } else if (option == "--probe-mib") {
      probeBytes = std::max<std::uint64_t>(8, std::strtoull(value, nullptr, 10)) * kMiB;
    } else if (option == "--cards") {
      cards = value;
    } else {
      std::cerr << "bench: unknown option " << option << "\n";
      return 1;
    }
  }
  if (rounds < 1 || stills < 1 || cardBytes < kMiB) {
    std::cerr << "bench: --rounds, --stills-files and --card-mib must be at least 1\n";
    return 1;
  }

  Bytes bytes;
  std::vector<std::pair<std::string, std::vector<std::pair<fs::path, std::uint64_t>>>> plans;
  std::stringstream names(cards);
  for (std::string name; std::getline(names, name, ',');) {
    if (name == "mixed") {
      plans.emplace_back(name, mixedFiles(cardBytes));
    } else if (name == "stills") {
      plans.emplace_back(name, stillsFiles(stills, bytes));
    } else {
      std::cerr << "bench: unknown card " << name << " (mixed, stills)\n";
      return 1;
    }
  }

  fs::create_directories(base);
  fs::path work = base / ("run-" + std::to_string(getpid()));
  bool met = true;
  double peakMiB = 0;
  std::printf("copy bench in %s: %d rounds per card%s\n", work.c_str(), rounds,
              ardentwick::copytimers::compiled() ? ", with the engine's phase timers" : "");
  for (const auto& [name, files] : plans) {
    std::uint64_t cardSize = 0;
    for (const auto& file : files) cardSize += file.second;
    struct statvfs space {};
    if (statvfs(base.c_str(), &space) != 0) {
      std::cerr << "bench: cannot read the free space of " << base << "\n";
      return 1;
    }
    // The card, three copies and the device probe with its source, with a tenth to spare.
    std::uint64_t needed = (cardSize * 4 + 2 * probeBytes) * 11 / 10;
    std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (available < needed) {
      std::cerr << "bench: " << base << " has " << available / kMiB << " MiB free, the bench needs "
                << needed / kMiB << " MiB\n";
      return 1;
    }
    fs::create_directories(work);
    Card card = writeCard(name, work / "card", files, bytes);
    Card probe = writeCard("probe", work / "probe-source", {{"probe.bin", probeBytes}}, bytes);
    if (!measureCard(work, card, rounds, probe.path / "probe.bin", peakMiB)) met = false;
    fs::remove_all(work);
  }
  std::printf("engine peak memory %.1f MiB (target < %.0f)\n", peakMiB, kMemoryTargetMiB);
  if (peakMiB >= kMemoryTargetMiB) met = false;
  std::printf("copy bench: %s\n", met ? "every target met" : "a target was missed");
  return 0;
}
