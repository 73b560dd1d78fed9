// Copies and verifies cards to two and to three destinations with the copy engine, and does
// the same work with the outside tools (cp -a, sync, xxhsum) on the same data. Two cards: a
// mixed one (a few large clips and a few hundred small files) and a stills one (thousands of
// photos of 0.3 to 8 MiB, a small sidecar beside every tenth, in nested folders), where the
// cost of each file counts most.
//
// The device floor is what the drive itself takes for the card's bytes in the engine's own
// I/O pattern, measured with fio through io_uring: N concurrent O_DIRECT sequential writers of
// the card's bytes in 2 MiB blocks, as many in flight as the engine's chunk holds (two), with
// the card's buffered read running beside them (the bench's card lies on the same drive) and an
// fsync at the end of every copy; then N concurrent O_DIRECT readers of what they wrote, as many
// 2 MiB blocks in flight as the engine's read-back slice holds (one). The floor is the time of
// both phases scaled to the card's bytes; the engine's time above it is the cost of the files
// and of the engine's own work.
//
// One sample says more about the machine's state than about the engine, so every card is measured
// in rounds: each round runs one contender to two and to three drives, then measures the device
// floors, then runs the other contender, the two taking turns at going first, every run after a
// sync, a short settle and with the card's pages dropped. On a virtual drive, a run pays for what
// the run before it left behind when that was other work: after the outside tools' three copies the
// engine took twice its time, and a minute of idling or a read of the card did not take it away,
// while a run after a run of its own kind does not pay. So no contender follows the other: the one
// that goes first follows its own kind, which ended the round before, and the one that follows the
// floors is the other contender every other round; with an even number of rounds each contender
// meets both as often as the other. Each contender first runs once more, untimed, so that its timed
// runs follow a run of its own kind. A first round warms up and is not counted (the first runs
// after the card and its image were written are markedly slower too). The medians of the counted
// rounds are the figures the targets apply to; each round's times, ratios and load average are
// printed beside them.
//
//   copy_bench [--folder DIR] [--rounds N] [--card-mib N] [--stills-files N]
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
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/copy/aligned_buffer.h"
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
constexpr double kFloorTarget = 1.1;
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

// The run's folder holds the card, its image and the copies (tens of GB for the stills card): it
// goes at every end of the bench, a failed command's stop (std::exit) included.
fs::path& runFolder() {
  static fs::path folder;
  return folder;
}

void removeRunFolder() {
  if (runFolder().empty()) return;
  std::error_code ignored;
  fs::remove_all(runFolder(), ignored);
  runFolder().clear();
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
  bool showsFileCost = false;  // the engine's time above the floor is printed per file
};

// Writes pseudo-random files of the given sizes below `root`.
Card writeCard(const std::string& name, const fs::path& root,
               const std::vector<std::pair<fs::path, std::uint64_t>>& files, Bytes& bytes) {
  std::vector<std::uint64_t> block(kMiB / 8);
  Card card{name, root, 0, files.size(), false};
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

// The engine's I/O pattern, as the copy worker sizes it for the bench's buffer: the card is
// read in chunks of half the buffer, one filling while the drives write the other, and each
// chunk goes to every drive in one batch with the next chunk's read, so each drive has one
// chunk in flight; each copy is read back in two slices of its share of the buffer, one read in
// flight while the other is hashed, so each copy has one slice in flight.
struct EnginePattern {
  std::size_t writeBlock;  // the bytes in flight per copy while writing
  std::size_t readBlock;   // the bytes in flight per copy while reading back
};

EnginePattern enginePattern(int destinations) {
  using ardentwick::AlignedBuffer;
  const auto configured = static_cast<std::size_t>(CopyEngine::kDefaultBufferSize);
  const std::size_t buffer =
      std::max({AlignedBuffer::roundUp(configured), 2 * AlignedBuffer::kAlignment,
                2 * AlignedBuffer::kAlignment * static_cast<std::size_t>(destinations)});
  const std::size_t chunk = std::max(
      AlignedBuffer::kAlignment, AlignedBuffer::roundDown(AlignedBuffer::roundUp(configured) / 2));
  const std::size_t slice =
      AlignedBuffer::roundDown(buffer / (2 * static_cast<std::size_t>(destinations)));
  return EnginePattern{chunk, slice};
}

// fio moves the copies in blocks of this size, with as many in flight as hold the engine's bytes
// in flight (at least one).
constexpr std::size_t kFioBlock = 2 * kMiB;

int fioDepth(std::size_t inFlight) {
  return static_cast<int>(std::max<std::size_t>(1, (inFlight + kFioBlock / 2) / kFioBlock));
}

// The bytes every fio writer writes: fio moves whole blocks only (its copies' blocks and the
// card's chunks), so the card's bytes are rounded up to both and the phases' times scaled back
// to the card's bytes.
std::uint64_t floorBytes(std::uint64_t cardBytes) {
  const std::uint64_t block = std::max<std::uint64_t>(enginePattern(2).writeBlock, kFioBlock);
  return (cardBytes + block - 1) / block * block;
}

struct Floor {
  double writeSeconds = 0;  // the card's bytes written to every copy, the card read beside
  double readSeconds = 0;   // every copy read back
  double writeRate = 0;     // bytes per second, all copies together
  double cardRate = 0;      // the card's read beside the writers
  double readRate = 0;      // all copies together
  double seconds() const { return writeSeconds + readSeconds; }
};

// fio reads ':' in a file name as a separator of several files.
std::string fioName(const fs::path& path) {
  std::string name;
  for (char c : path.string()) {
    if (c == ':') name += '\\';
    name += c;
  }
  return name;
}

struct FioJob {
  double seconds = 0;  // from the job's start to the end of its last call, its fsync included
  std::uint64_t bytes = 0;
};

// Runs a fio job file and returns the time and bytes of every job that ran without an error,
// by name.
std::map<std::string, FioJob> runFio(const fs::path& work, const std::string& jobs) {
  fs::path jobFile = work / "floor.fio";
  fs::path report = work / "floor.json";
  std::ofstream(jobFile) << jobs;
  shell("fio --output-format=json --output=" + quoted(report.string()) + " " +
        quoted(jobFile.string()) + " > /dev/null");
  nlohmann::json parsed = nlohmann::json::parse(std::ifstream(report), nullptr, false);
  fs::remove(jobFile);
  fs::remove(report);
  std::map<std::string, FioJob> result;
  if (!parsed.is_object() || !parsed.contains("jobs") || !parsed["jobs"].is_array()) return result;
  for (const nlohmann::json& job : parsed["jobs"]) {
    if (!job.is_object() || job.value("error", 1) != 0) continue;
    std::uint64_t bytes = 0;
    for (const char* direction : {"read", "write"}) {
      auto counts = job.find(direction);
      if (counts != job.end() && counts->is_object()) {
        bytes += counts->value("io_bytes", std::uint64_t{0});
      }
    }
    result[job.value("jobname", "")] = FioJob{job.value("job_runtime", 0.0) / 1000.0, bytes};
  }
  return result;
}

// The slowest of the named jobs and the bytes they moved together; stops the bench when one
// is missing or moved nothing.
FioJob phase(const std::map<std::string, FioJob>& jobs, const std::vector<std::string>& names) {
  FioJob total;
  for (const std::string& name : names) {
    auto found = jobs.find(name);
    if (found == jobs.end() || found->second.bytes == 0 || found->second.seconds <= 0) {
      std::cerr << "bench: fio's job " << name << " did not run through\n";
      std::exit(1);
    }
    total.seconds = std::max(total.seconds, found->second.seconds);
    total.bytes += found->second.bytes;
  }
  return total;
}

// The device floor of `cardBytes` to `destinations` copies on the drive of `work`, in the
// engine's pattern: `cardImage` (floorBytes long, on the same drive) stands for the card.
Floor measureFloor(const fs::path& work, const fs::path& cardImage, std::uint64_t cardBytes,
                   int destinations) {
  const EnginePattern pattern = enginePattern(destinations);
  const std::uint64_t bytes = floorBytes(cardBytes);
  fs::path folder = work / "floor";
  fs::create_directories(folder);
  settle(cardImage.parent_path());
  // An asynchronous engine keeps the depth; the buffers are filled with random bytes once and
  // every block is scrambled as it goes out, so no block repeats and no page is zero, without
  // refilling every block, which costs a core's share at the drive's rate.
  const std::string global =
      "[global]\nioengine=io_uring\nthread\nfallocate=none\ndisk_util=0\nscramble_buffers=1\n"
      "size=" +
      std::to_string(bytes) + "\n";
  std::string writes = global;
  std::vector<std::string> writers;
  std::vector<std::string> readers;
  std::string reads = global;
  for (int index = 1; index <= destinations; ++index) {
    const std::string copy = fioName(folder / ("copy-" + std::to_string(index)));
    writers.push_back("write-" + std::to_string(index));
    writes += "[" + writers.back() + "]\nfilename=" + copy +
              "\nrw=write\ndirect=1\nend_fsync=1\nbs=" + std::to_string(kFioBlock) +
              "\niodepth=" + std::to_string(fioDepth(pattern.writeBlock)) + "\n";
    readers.push_back("read-" + std::to_string(index));
    reads += "[" + readers.back() + "]\nfilename=" + copy +
             "\nrw=read\ndirect=1\nbs=" + std::to_string(kFioBlock) +
             "\niodepth=" + std::to_string(fioDepth(pattern.readBlock)) + "\n";
  }
  // The engine reads the card through the cache, one chunk at a time.
  writes += "[card]\nfilename=" + fioName(cardImage) +
            "\nrw=read\niodepth=1\nbs=" + std::to_string(pattern.writeBlock) + "\n";

  std::map<std::string, FioJob> written = runFio(work, writes);
  std::vector<std::string> writePhase = writers;
  writePhase.push_back("card");
  FioJob writing = phase(written, writePhase);
  FioJob card = phase(written, {"card"});
  FioJob copies = phase(written, writers);
  if (copies.bytes != bytes * static_cast<std::uint64_t>(destinations) || card.bytes != bytes) {
    std::cerr << "bench: fio moved " << copies.bytes << " and " << card.bytes
              << " bytes in place of " << bytes << " per job\n";
    std::exit(1);
  }
  FioJob reading = phase(runFio(work, reads), readers);
  fs::remove_all(folder);

  const double scale = static_cast<double>(cardBytes) / static_cast<double>(bytes);
  Floor floor;
  floor.writeSeconds = writing.seconds * scale;
  floor.writeRate = static_cast<double>(copies.bytes) / writing.seconds;
  floor.cardRate = static_cast<double>(card.bytes) / card.seconds;
  floor.readRate = static_cast<double>(reading.bytes) / reading.seconds;
  floor.readSeconds = static_cast<double>(cardBytes) * destinations / floor.readRate;
  return floor;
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

// The engine's time above the floor for each of the card's files, in milliseconds.
double fileCost(const Sample& sample, const Card& card) {
  return (sample.engine - sample.floor) / static_cast<double>(card.files) * 1000.0;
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
  std::vector<double> floors;
  std::vector<double> costs;
  for (const Sample& sample : samples) {
    ratios.push_back(sample.engine / sample.baseline);
    floorRatios.push_back(sample.engine / sample.floor);
    engines.push_back(sample.engine);
    floors.push_back(sample.floor);
    costs.push_back(fileCost(sample, card));
  }
  Summary summary{median(ratios), median(floorRatios)};
  std::string perFile;
  if (card.showsFileCost) {
    char text[128];
    std::snprintf(text, sizeof text, ", per-file cost %.3f ms (range %.3f to %.3f)", median(costs),
                  *std::min_element(costs.begin(), costs.end()),
                  *std::max_element(costs.begin(), costs.end()));
    perFile = text;
  }
  std::printf(
      "%s card, %d destinations, median of %zu rounds: engine %.2f s, fio floor %.2f s, "
      "engine/baseline %.2f (range %.2f to %.2f, target <= %.2f), engine/floor %.2f (range %.2f "
      "to %.2f, target <= %.2f)%s\n",
      card.name.c_str(), destinations, samples.size(), median(engines), median(floors),
      summary.baselineRatio, *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), kBaselineTarget, summary.floorRatio,
      *std::min_element(floorRatios.begin(), floorRatios.end()),
      *std::max_element(floorRatios.begin(), floorRatios.end()), kFloorTarget, perFile.c_str());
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
bool measureCard(const fs::path& work, const Card& card, int rounds, const fs::path& cardImage,
                 double& peakMiB) {
  std::printf("%s card: %.2f GiB in %zu files\n", card.name.c_str(),
              static_cast<double>(card.bytes) / (1024.0 * kMiB), card.files);
  std::vector<Sample> samples[2];
  // Round 0 is the warm-up the file's head speaks of.
  for (int round = 0; round <= rounds; ++round) {
    // The order the file's head speaks of: round 0 ends with the engine, so round 1 starts
    // with it.
    bool engineFirst = round % 2 == 1;
    EngineRun runs[2];
    double engines[2];
    double baselines[2];
    double load = loadAverage();
    auto engineRuns = [&] {
      EngineRun untimed;
      engineContender(work, card, 2, untimed);
      for (int destinations : {2, 3}) {
        engines[destinations - 2] =
            engineContender(work, card, destinations, runs[destinations - 2]);
      }
    };
    auto baselineRuns = [&] {
      baselineContender(work, card, 2);
      for (int destinations : {2, 3}) {
        baselines[destinations - 2] = baselineContender(work, card, destinations);
      }
    };
    Floor floors[2];
    auto floorRuns = [&] {
      for (int destinations : {2, 3}) {
        floors[destinations - 2] = measureFloor(work, cardImage, card.bytes, destinations);
      }
    };
    if (engineFirst) {
      engineRuns();
      floorRuns();
      baselineRuns();
    } else {
      baselineRuns();
      floorRuns();
      engineRuns();
    }
    for (int destinations : {2, 3}) {
      const Floor& floor = floors[destinations - 2];
      const EngineRun& run = runs[destinations - 2];
      double engine = engines[destinations - 2];
      double baseline = baselines[destinations - 2];
      peakMiB = std::max(peakMiB, run.peakMiB);
      Sample sample{engine, baseline, floor.seconds()};
      if (round > 0) samples[destinations - 2].push_back(sample);
      std::string perFile;
      if (card.showsFileCost) {
        char text[64];
        std::snprintf(text, sizeof text, "; per-file cost %.3f ms", fileCost(sample, card));
        perFile = text;
      }
      std::printf(
          "  round %d%s, %d destinations (%s first, load %.1f): fio floor %.2f s (copies written "
          "in %.2f s at %.0f MiB/s together, the card read beside at %.0f MiB/s; read back in "
          "%.2f s at %.0f MiB/s together); engine %.2f s (copy %.2f s, read-back %.2f s), "
          "baseline %.2f s; engine/baseline %.2f, engine/floor %.2f%s; peak %.1f MiB%s\n",
          round, round == 0 ? " (warm-up, not counted)" : "", destinations,
          engineFirst ? "engine" : "baseline", load, floor.seconds(), floor.writeSeconds,
          floor.writeRate / kMiB, floor.cardRate / kMiB, floor.readSeconds, floor.readRate / kMiB,
          engine, run.copySeconds, engine - run.copySeconds, baseline, engine / baseline,
          engine / floor.seconds(), perFile.c_str(), run.peakMiB, split(run).c_str());
    }
    std::fflush(stdout);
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
  int stills = 3000;
  int rounds = 4;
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

  if (std::system("command -v fio > /dev/null") != 0) {
    std::cerr << "bench: fio measures the device floor and is missing (scripts/setup-deps)\n";
    return 1;
  }
  fs::create_directories(base);
  fs::path work = base / ("run-" + std::to_string(getpid()));
  runFolder() = work;
  std::atexit(removeRunFolder);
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
    // The card, its image for the floor and three copies, with a tenth to spare.
    std::uint64_t needed = (cardSize + 4 * floorBytes(cardSize)) * 11 / 10;
    std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (available < needed) {
      std::cerr << "bench: " << base << " has " << available / kMiB << " MiB free, the bench needs "
                << needed / kMiB << " MiB\n";
      return 1;
    }
    fs::create_directories(work);
    Card card = writeCard(name, work / "card", files, bytes);
    card.showsFileCost = name == "stills";
    Card image = writeCard("image", work / "card-image", {{"image", floorBytes(cardSize)}}, bytes);
    if (!measureCard(work, card, rounds, image.path / "image", peakMiB)) met = false;
    fs::remove_all(work);  // before the next card is made
  }
  std::printf("engine peak memory %.1f MiB (target < %.0f)\n", peakMiB, kMemoryTargetMiB);
  if (peakMiB >= kMemoryTargetMiB) met = false;
  std::printf("copy bench: %s\n", met ? "every target met" : "a target was missed");
  return met ? 0 : 1;
}
