// The project record at 100,000, 300,000 and 1,000,000 file records: saving it to two drives
// and opening the project from them (ProjectStore::save and ::load), each in a fresh process.
// Beside them, the floors: a plain parse of the same file by simdjson (read from the page cache
// and parsed, as the project reads it), and copying the file to each drive (written and flushed
// as the project writes it). Prints the times, the memory each took above what the process held
// before, and the ratios. The record is read at every opening and saved after every card.
// A card offered again, whose files every drive holds, writes no drive: its save point is timed
// beside what it cost when every drive was written.
// Beside them, the application's road at 300,000 and 1,000,000 records: the model opens the
// project from its drives, then offloads one 3-file card into it and records it on both drives;
// its peak memory is printed beside that of the model opening the project alone and compared
// with that of the project's opening (the open from 2 drives).
//
//   project_record_bench [--folder DIR] [--most RECORDS]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) gets about 1.3 GB,
// removed at the end. `--most` leaves out the sizes above it. Targets at 1,000,000 records: open
// from 2 drives in at most 3 times the parse floor, save in at most 2 times the copy floor, in
// at most twice the record's bytes; the card's road peaks at most 1.5 times as high as the
// opening alone. At 300,000 records: a card's duplicate check under 0.3 s, the card in all
// under 3 s.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <simdjson.h>

#if ARDENTWICK_BENCH_APP
#include <QApplication>
#include <QElapsedTimer>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#endif
#include "bench/common/spawned_run.h"
#include "engine/project/duplicate_check.h"
#include "engine/project/layout.h"
#include "engine/project/project_recorder.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ardentwick::ProjectState;
using ardentwick::ProjectStore::load;
using ardentwick::ProjectStore::save;

constexpr int kRuns = 3;
constexpr std::uint64_t kTargetRecords = 1'000'000;
constexpr double kTargetOpenRatio = 3.0;
constexpr double kTargetSaveRatio = 2.0;
// A card offloaded into a project of 300,000 records: its duplicate check, and all the record
// adds to it (opening, the check, saving the card's records).
constexpr std::uint64_t kCardProjectRecords = 300'000;
constexpr double kTargetCheckSeconds = 0.3;
constexpr double kTargetCardSeconds = 3.0;
// The application's road: one card into a project of 1,000,000 records peaks at most this many
// times as high as opening the project alone.
constexpr double kTargetRoadRatio = 1.5;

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

// The parse floor: the file read and parsed whole by simdjson.
int parseOnce(const fs::path& file) {
  std::size_t records = 0;
  Step step = measure([&] {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(file.string()).get(text)) std::exit(2);
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (parser.parse(text).get(document)) std::exit(3);
    simdjson::dom::array array;
    if (document["records"].get_array().get(array)) std::exit(4);
    records = array.size();
  });
  print(step, records);
  return 0;
}

// The copy floor: the file written to each drive and flushed, as a save writes it.
int copyOnce(const fs::path& file, const fs::path& a, const fs::path& b) {
  Step step = measure([&] {
    std::vector<char> buffer(1 << 20);
    for (const fs::path& root : {a, b}) {
      const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      const fs::path target = root / "copy-floor.json";
      const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (in < 0 || out < 0) std::exit(2);
      for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
        if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) std::exit(3);
      }
      if (::fsync(out) != 0) std::exit(4);
      ::close(in);
      ::close(out);
      fs::remove(target);
    }
  });
  print(step, 0);
  return 0;
}

// One card into the project on the drives: opened, its lookup built, a 3-file card checked
// (two files already recorded, one new), its records added and saved. Prints the four steps.
int cardOnce(const fs::path& a, const fs::path& b) {
  using ardentwick::FileRecord;
  using ardentwick::SourceFile;
  namespace DuplicateCheck = ardentwick::DuplicateCheck;
  std::optional<ProjectState> state;
  DuplicateCheck::RecordLookup lookup;
  ardentwick::DuplicateReport report;
  const Step opened = measure([&] { state = load({a, b}); });
  if (!state || state->records.size() < 2) return 2;
  const Step indexed = measure([&] { lookup.update(state->records); });
  const FileRecord& first = state->records[0];
  const FileRecord& second = state->records[1];
  const std::vector<SourceFile> card = {
      SourceFile{first.relativePath, first.size, first.modified},
      SourceFile{second.relativePath, second.size, second.modified},
      SourceFile{"PRIVATE/M4ROOT/CLIP/C9999_NEW.MP4", 123'456'789, first.modified}};
  const Step checked = measure([&] {
    report = DuplicateCheck::compare(card, state->records, lookup, "", std::vector<fs::path>{a, b});
  });
  if (report.already.size() + report.newFiles.size() != card.size()) return 3;
  const Step saved = measure([&] {
    for (const SourceFile& file : card) {
      state->records.emplace_back(file.relativePath, file.size, file.modified, "0123456789abcdef",
                                  "Day99_2024-05-30", "A-Cam", "Card01", true,
                                  ardentwick::MediaKind::video,
                                  std::vector<std::string>{"path:" + a.string()});
    }
    lookup.update(state->records);
    save(*state, {a, b});
  });
  for (const Step& step : {opened, indexed, checked, saved}) {
    std::printf("%.4f %.4f ", step.seconds, step.cpu);
  }
  std::printf("\n");
  return 0;
}

// A card offered again whose files every drive holds: the project opened as the application
// opens it, and the save point that records nothing (ProjectRecorder::catchUp). With `before`,
// as it was before only the drives known to be behind were written: every drive counted as
// behind. Prints "seconds cpu extraMiB drivesWritten".
int againOnce(const fs::path& a, const fs::path& b, bool before) {
  ardentwick::ProjectSetup::OpenedProject opened =
      ardentwick::ProjectSetup::openWithBehind({a, b}, false);
  ardentwick::ProjectRecorder recorder(std::move(opened.state), {a, b});
  recorder.noteBehind(before ? std::vector<fs::path>{a, b} : opened.behind);
  std::size_t written = 0;
  const Step step = measure([&] {
    if (std::optional<ardentwick::ProjectRecorder::Outcome> caught = recorder.catchUp()) {
      written = caught->savedRoots.size();
    }
  });
  print(step, written);
  return 0;
}

#if ARDENTWICK_BENCH_APP
// Runs the event loop until `done` holds; false when `seconds` passed first.
bool waitFor(const std::function<bool()>& done, int seconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > seconds * 1000LL) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// The application's road in this process: the model opens the project from the drives and,
// when `card` is given, offloads that folder into it (camera letter A) and records it on both
// drives. Measured from before the open until the model is idle again; prints "seconds cpu
// extraMiB records" with the records of the project as the model ends with them.
int roadOnce(const fs::path& a, const fs::path& b, const fs::path& config,
             const std::optional<fs::path>& card) {
  using namespace ardentwick;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int argc = 1;
  char name[] = "project_record_bench";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  auto store = std::make_shared<SettingsStore>(config / "settings.json");
  AppSettings settings(store);
  RecentProjects recents(store);
  AppModel model(settings, recents);
  AppModel::SessionSetup setup;
  setup.driveFolders = {config / "no-drives"};
  model.setSessionSetup(std::move(setup));
  const int limit = 600;

  const char* failed = nullptr;
  const Step step = measure([&] {
    model.open({a, b}, false);
    if (!waitFor([&] { return model.project() && model.availableRoots().size() == 2; }, limit) ||
        !waitFor([&] { return model.diskStepsIdle(); }, limit)) {
      failed = "the project did not open";
      return;
    }
    if (!card) return;
    model.addSourceFolder(*card);
    if (!waitFor([&] { return model.pickerSource().has_value(); }, limit)) {
      failed = "the card was not listed";
      return;
    }
    model.assign("A", *model.pickerSource());
    waitFor([&] { return model.diskStepsIdle(); }, limit);
    // Both drives lie on the bench's one disk: the user has confirmed an offload to it.
    model.offloads().setSingleDriveConfirmed(true);
    model.offloads().offload();
    auto ended = [&] {
      const std::map<Uuid, CardState> states = model.offloads().cardStates();
      return !states.empty() && !model.isBusy() && model.diskStepsIdle() &&
             std::all_of(states.begin(), states.end(), [](const auto& entry) {
               return std::holds_alternative<CardState::Verified>(entry.second.value) ||
                      std::holds_alternative<CardState::Failed>(entry.second.value);
             });
    };
    if (!waitFor(ended, limit)) {
      failed = "the card did not end";
      return;
    }
    for (const auto& [id, state] : model.offloads().cardStates()) {
      if (!std::holds_alternative<CardState::Verified>(state.value)) failed = "the card failed";
    }
    if (model.pendingAlert()) failed = "the offload asked a question";
    if (model.presentedError()) failed = "the record was not saved";
  });
  if (failed != nullptr) {
    std::fprintf(
        stderr, "bench: %s%s\n", failed,
        model.pendingAlert() ? (" (asked " + model.pendingAlert()->id() + ")").c_str() : "");
    return 2;
  }
  const std::shared_ptr<const ProjectState> record = model.record();
  print(step, record ? record->records.size() : 0);
  return 0;
}
#endif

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
  if (argc == 3 && std::strcmp(argv[1], "--parse") == 0) return parseOnce(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "--copy") == 0) return copyOnce(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "--card") == 0) return cardOnce(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--again") == 0) return againOnce(argv[2], argv[3], false);
  if (argc == 4 && std::strcmp(argv[1], "--again-before") == 0) {
    return againOnce(argv[2], argv[3], true);
  }
#if ARDENTWICK_BENCH_APP
  if (argc == 5 && std::strcmp(argv[1], "--open-app") == 0) {
    return roadOnce(argv[2], argv[3], argv[4], std::nullopt);
  }
  if (argc == 6 && std::strcmp(argv[1], "--road") == 0) {
    return roadOnce(argv[2], argv[3], argv[4], fs::path(argv[5]));
  }
#endif

  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it is measured
  const char* fromEnvironment = std::getenv("ARDENTWICK_BENCH_DIR");
  fs::path base = fromEnvironment != nullptr ? fromEnvironment : "/var/tmp/ardentwick-bench";
  std::uint64_t most = kTargetRecords;
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--folder") == 0) base = argv[index + 1];
    if (std::strcmp(argv[index], "--most") == 0) most = std::strtoull(argv[index + 1], nullptr, 10);
  }
  const fs::path work = base / ("record-" + std::to_string(getpid()));
  const fs::path a = work / "A" / "Harbour Nights";
  const fs::path b = work / "B" / "Harbour Nights";
  fs::create_directories(a);
  fs::create_directories(b);
  const fs::path output = work / "child-output.txt";
  // What the application's road needs besides the drives: the folders the model files cards
  // into, its settings, and a card of three 1 MiB clips.
  const fs::path config = work / "config";
  fs::create_directories(config / "no-drives");
  for (const fs::path& root : {a, b}) fs::create_directories(root / "01_Footage/01_Captured");

  bool missed = false;
  [[maybe_unused]] int cards = 0;
  for (std::uint64_t count : {std::uint64_t{100'000}, std::uint64_t{300'000}, kTargetRecords}) {
    if (count > most) continue;
    std::size_t records = 0;
    const Step saved = measured({"--save", std::to_string(count), a, b}, output, records);
    const fs::path file = ardentwick::Layout::stateFile(a);
    const Step opened = measured({"--open", a, b}, output, records);
    if (records != count) {
      std::cerr << "bench: opened " << records << " of " << count << " records\n";
      return 1;
    }
    const Step parsed = measured({"--parse", file}, output, records);
    if (records != count) {
      std::cerr << "bench: simdjson found " << records << " of " << count << " records\n";
      return 1;
    }
    const Step copied = measured({"--copy", file, a, b}, output, records);
    const double megabytes = static_cast<double>(fs::file_size(file)) / 1e6;
    std::printf(
        "%" PRIu64
        " records (%.1f MB): open from 2 drives %.3f s (CPU %.3f s), +%.1f MiB; simdjson parse "
        "of one %.3f s (CPU %.3f s), +%.1f MiB; open/simdjson %.2f\n"
        "  save to 2 drives %.3f s (CPU %.3f s), +%.1f MiB; copy of the file to 2 drives %.3f s "
        "(CPU %.3f s); save/copy %.2f\n",
        count, megabytes, opened.seconds, opened.cpu, opened.extraMiB, parsed.seconds, parsed.cpu,
        parsed.extraMiB, opened.seconds / parsed.seconds, saved.seconds, saved.cpu, saved.extraMiB,
        copied.seconds, copied.cpu, saved.seconds / copied.seconds);
    {
      // The card offered again: nothing to record, every drive holds the record.
      std::size_t writtenNow = 0;
      std::size_t writtenBefore = 0;
      const Step again = measured({"--again", a, b}, output, writtenNow);
      const Step before = measured({"--again-before", a, b}, output, writtenBefore);
      std::printf(
          "  a card offered again, every drive up to date: the catch-up writes %zu drives in "
          "%.3f s (CPU %.3f s), +%.1f MiB; every drive taken as behind, as before: %zu drives in "
          "%.3f s (CPU %.3f s), +%.1f MiB\n",
          writtenNow, again.seconds, again.cpu, again.extraMiB, writtenBefore, before.seconds,
          before.cpu, before.extraMiB);
      if (writtenNow != 0) missed = true;
    }
    if (count == kCardProjectRecords) {
      // The best of kRuns by the whole card's time: open, lookup, check, save.
      double best[8] = {1e9};
      for (int run = 0; run < kRuns; ++run) {
        if (Run child = spawn({"/proc/self/exe", "--card", a, b}, output); child.status != 0) {
          std::cerr << "bench: --card failed (" << child.status << ")\n";
          return 1;
        }
        double steps[8] = {};
        std::ifstream in(output);
        for (double& value : steps) in >> value;
        if (steps[0] + steps[2] + steps[4] + steps[6] < best[0] + best[2] + best[4] + best[6]) {
          std::copy(steps, steps + 8, best);
        }
      }
      const double card = best[0] + best[2] + best[4] + best[6];
      std::printf(
          "  one 3-file card: open %.3f s (CPU %.3f s), lookup %.3f s (CPU %.3f s), duplicate "
          "check %.4f s (CPU %.4f s), save %.3f s (CPU %.3f s); the card in all %.3f s\n",
          best[0], best[1], best[2], best[3], best[4], best[5], best[6], best[7], card);
      if (best[4] > kTargetCheckSeconds || card > kTargetCardSeconds) missed = true;
    }
#if ARDENTWICK_BENCH_APP
    if (count >= kCardProjectRecords) {
      // The road last: it adds the card to the record. Once each: every run measures its peak
      // alike, and a second card would meet the first one's clips.
      const fs::path card = work / ("card" + std::to_string(++cards));
      fs::create_directories(card / "PRIVATE/M4ROOT/CLIP");
      for (int clip = 1; clip <= 3; ++clip) {
        std::ofstream(card / ("PRIVATE/M4ROOT/CLIP/R" + std::to_string(cards) + "C000" +
                              std::to_string(clip) + ".MP4"))
            << std::string(1 << 20, static_cast<char>('a' + clip));
      }
      // Each child prints "seconds cpu extraMiB records".
      auto child = [&](const std::vector<std::string>& arguments, std::size_t& held) {
        std::vector<std::string> all = {"/proc/self/exe"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        if (Run run = spawn(all, output); run.status != 0) {
          std::cerr << "bench: " << arguments[0] << " failed (" << run.status << ")\n";
          std::exit(1);
        }
        Step step;
        std::ifstream(output) >> step.seconds >> step.cpu >> step.extraMiB >> held;
        return step;
      };
      std::size_t openedRecords = 0;
      std::size_t roadRecords = 0;
      const Step alone = child({"--open-app", a, b, config}, openedRecords);
      const Step road = child({"--road", a, b, config, card}, roadRecords);
      // The card steps above added their cards to the record: it holds a few more than `count`.
      if (openedRecords < count || roadRecords != openedRecords + 3) {
        std::cerr << "bench: the model opened " << openedRecords << " and recorded " << roadRecords
                  << " of " << count << " records\n";
        return 1;
      }
      // Against the project's opening alone, the record read from its drives (the open line
      // above): what the application holds beyond it is its own.
      const double ratio = road.extraMiB / opened.extraMiB;
      std::printf(
          "  application's road: the model opens the project %.3f s (CPU %.3f s), +%.1f MiB; "
          "opens it and records one 3-file card on both drives %.3f s (CPU %.3f s), +%.1f MiB; "
          "road/open peak %.2f (beside the open from 2 drives, +%.1f MiB)\n",
          alone.seconds, alone.cpu, alone.extraMiB, road.seconds, road.cpu, road.extraMiB, ratio,
          opened.extraMiB);
      if (count == kTargetRecords && ratio > kTargetRoadRatio) missed = true;
    }
#endif
    if (count == kTargetRecords && (opened.seconds > kTargetOpenRatio * parsed.seconds ||
                                    saved.seconds > kTargetSaveRatio * copied.seconds ||
                                    opened.extraMiB > 2 * megabytes * 1e6 / (1 << 20))) {
      missed = true;
    }
  }
  fs::remove_all(work);
  std::printf(
      "project record bench: %s (1,000,000 records open in at most %.0fx the simdjson parse and "
      "twice their bytes, and save in at most %.0fx the copy, and a card's road through the "
      "application peaks at most %.1fx as high as opening the project; with 300,000 records a "
      "card's duplicate check in under %.1f s and the card in all in under %.0f s; a card "
      "offered again writes no drive)\n",
      missed ? "a target was missed" : "every target met", kTargetOpenRatio, kTargetSaveRatio,
      kTargetRoadRatio, kTargetCheckSeconds, kTargetCardSeconds);
  return missed ? 1 : 0;
}
