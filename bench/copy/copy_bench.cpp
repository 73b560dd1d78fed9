// Copies and verifies a card of about 2 GiB to two and to three destinations with the copy
// engine, and does the same work with the outside tools (cp -a, sync, xxhsum) on the same data
// in the same run. Prints both times, their ratio, the device floor and the engine's peak
// memory.
//
//   copy_bench [--folder DIR] [--card-mib N]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) should lie on the
// drive to measure; everything the bench makes there is removed at the end.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/copy_engine.h"
#include "engine/sources/source_scanner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ardentwick::CardCopyResult;
using ardentwick::CopyEngine;
using ardentwick::CopyJob;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kProbeBytes = 1024 * kMiB;
constexpr int kLargeClips = 4;
constexpr int kSmallFiles = 300;
constexpr const char* kCardFolder = "01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01";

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

// Drops every file below `folder` from the page cache, one dd per file.
void dropPages(const fs::path& folder) {
  shell("find " + quoted(folder.string()) +
        " -type f -exec dd if={} iflag=nocache count=0 status=none \\;");
}

// A card: a few large clips and a few hundred small files of pseudo-random bytes.
std::uint64_t makeCard(const fs::path& card, std::uint64_t bytes) {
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
  std::vector<std::uint64_t> block(kMiB / 8);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint64_t total = 0;
  for (const auto& [relative, size] : files) {
    fs::create_directories((card / relative).parent_path());
    std::ofstream out(card / relative, std::ios::binary);
    for (std::uint64_t written = 0; written < size;) {
      for (std::uint64_t& word : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      std::uint64_t now = std::min<std::uint64_t>(size - written, kMiB);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(now));
      written += now;
    }
    total += size;
  }
  shell("sync");
  return total;
}

// Child mode: scans the card, runs the engine to the given card folders and prints the time.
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
  std::cout << seconds << " " << (result.verified() ? 1 : 0) << " " << copyPhase << "\n";
  return result.verified() ? 0 : 2;
}

struct EngineRun {
  double seconds;
  double copySeconds;  // scan and copy phase; the rest is the read-back
  double peakMiB;
};

EngineRun spawnEngine(const fs::path& card, const std::vector<fs::path>& destinations) {
  fs::path output = card.parent_path() / "engine-output.txt";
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
  double seconds = 0;
  int verified = 0;
  double copySeconds = 0;
  std::ifstream(output) >> seconds >> verified >> copySeconds;
  fs::remove(output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || verified != 1) {
    std::cerr << "bench: the engine run did not verify\n";
    std::exit(1);
  }
  return EngineRun{seconds, copySeconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

double baseline(const fs::path& work, const fs::path& card, int destinations) {
  fs::path sums = work / "baseline-sums.txt";
  double seconds = 0;
  std::string copies;
  for (int index = 1; index <= destinations; ++index) {
    copies += "cp -a " + quoted(card.string()) + " " +
              quoted((work / ("baseline-" + std::to_string(index))).string()) + " && ";
  }
  seconds += timedShell(copies + "sync");
  seconds += timedShell("cd " + quoted(card.string()) +
                        " && find . -type f -print0 | xargs -0 xxhsum -H1 2>/dev/null > " +
                        quoted(sums.string()));
  for (int index = 1; index <= destinations; ++index) {
    dropPages(work / ("baseline-" + std::to_string(index)));
  }
  for (int index = 1; index <= destinations; ++index) {
    fs::path copy = work / ("baseline-" + std::to_string(index));
    seconds += timedShell("cd " + quoted(copy.string()) + " && xxhsum -q -c " +
                          quoted(sums.string()) + " > /dev/null 2>&1");
    fs::remove_all(copy);
  }
  fs::remove(sums);
  return seconds;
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
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--folder") == 0) base = argv[index + 1];
    if (std::strcmp(argv[index], "--card-mib") == 0) {
      cardBytes = std::strtoull(argv[index + 1], nullptr, 10) * kMiB;
    }
  }

  fs::create_directories(base);
  struct statvfs space {};
  if (statvfs(base.c_str(), &space) != 0) {
    std::cerr << "bench: cannot read the free space of " << base << "\n";
    return 1;
  }
  // The card, three copies and the device probe, with a tenth to spare.
  std::uint64_t needed = (cardBytes * 4 + kProbeBytes) * 11 / 10;
  std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  if (available < needed) {
    std::cerr << "bench: " << base << " has " << available / kMiB << " MiB free, the bench needs "
              << needed / kMiB << " MiB\n";
    return 1;
  }
  fs::path work = base / ("run-" + std::to_string(getpid()));
  fs::create_directories(work);
  fs::path card = work / "card";

  std::uint64_t total = makeCard(card, cardBytes);
  std::printf("copy bench in %s: card of %.2f GiB (%d clips, %d small files)\n", work.c_str(),
              static_cast<double>(total) / (1024.0 * kMiB), kLargeClips, kSmallFiles);

  fs::path probe = work / "probe";
  std::string count = std::to_string(kProbeBytes / (8 * kMiB));
  double writeSeconds = timedShell("dd if=/dev/zero of=" + quoted(probe.string()) +
                                   " bs=8M count=" + count + " oflag=direct status=none");
  double readSeconds = timedShell("dd if=" + quoted(probe.string()) +
                                  " of=/dev/null bs=8M iflag=direct status=none");
  fs::remove(probe);
  double writeRate = static_cast<double>(kProbeBytes) / writeSeconds;
  double readRate = static_cast<double>(kProbeBytes) / readSeconds;
  std::printf("device (dd, direct I/O): write %.0f MiB/s, read %.0f MiB/s\n", writeRate / kMiB,
              readRate / kMiB);

  bool missed = false;
  for (int destinations : {2, 3}) {
    std::vector<fs::path> folders;
    for (int index = 1; index <= destinations; ++index) {
      fs::path project = work / ("engine-" + std::to_string(index)) / "Project";
      fs::create_directories(project);
      folders.push_back(project / kCardFolder);
    }
    dropPages(card);
    EngineRun engine = spawnEngine(card, folders);
    for (int index = 1; index <= destinations; ++index) {
      fs::remove_all(work / ("engine-" + std::to_string(index)));
    }
    dropPages(card);
    double outside = baseline(work, card, destinations);

    double bytes = static_cast<double>(total);
    // The engine reads the card once, writes every copy and reads every copy back.
    double floor =
        bytes / readRate + destinations * bytes / writeRate + destinations * bytes / readRate;
    double ratio = engine.seconds / outside;
    double floorRatio = engine.seconds / floor;
    std::printf(
        "%d destinations: engine %.2f s (copy %.2f s, read-back %.2f s), baseline (cp -a, sync, "
        "xxhsum) %.2f s, "
        "engine/baseline %.2f (target <= 0.80); device floor %.2f s, engine/floor %.2f "
        "(target <= 1.00); engine peak memory %.1f MiB (target < 64)\n",
        destinations, engine.seconds, engine.copySeconds, engine.seconds - engine.copySeconds,
        outside, ratio, floor, floorRatio, engine.peakMiB);
    if (ratio > 0.8 || floorRatio > 1.0 || engine.peakMiB >= 64) missed = true;
  }
  fs::remove_all(work);
  std::printf("copy bench: %s\n", missed ? "a target was missed" : "every target met");
  return 0;
}
