// The folder chooser opening a folder of 20,000 folders: the GUI thread's CPU time, the worst
// lateness of a 10 ms timer on it and the memory the process adds until the list is shown,
// beside `ls -f` listing the same folder (its CPU time and memory) and the same timer on an
// idle event loop. Targets: under 1 s of the GUI thread's CPU, under 100 ms late, under 100 MB.
//
//   chooser_bench [--folders N]

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QWidget>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "app/views/common/folder_chooser.h"
#include "app/views/common/folder_dialog.h"
#include "bench/common/gui_lateness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ardentwick;
using ardentwick::bench::kTickMs;
using ardentwick::bench::waitFor;
using ardentwick::bench::worstLateness;

constexpr double kCpuTargetS = 1.0;
constexpr double kLatenessTargetMs = 100;
constexpr double kMemoryTargetMB = 100;

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1e3;
  }
  return 0;
}

// Starts the peak of the resident memory anew from what is resident now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Outside {
  double cpuSeconds = 0;
  bool ran = false;
};

// `ls -f <folder>`, its output thrown away: its CPU time. (Its peak memory is not comparable:
// the kernel counts a spawned child's peak from the parent's memory at the exec.)
Outside listWithLs(const fs::path& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "ls";
  std::string flag = "-f";
  std::string path = folder.string();
  char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
  pid_t child = 0;
  Outside outside;
  if (::posix_spawnp(&child, "ls", &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
      outside.ran = true;
      outside.cpuSeconds =
          static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return outside;
}

FolderDialog* openDialog(QWidget& window) {
  for (FolderDialog* dialog : window.findChildren<FolderDialog*>()) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int folders = 20'000;
  for (int at = 1; at + 1 < argc; ++at) {
    if (std::strcmp(argv[at], "--folders") == 0) folders = std::atoi(argv[at + 1]);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);

  char pattern[] = "/tmp/ardentwick-chooser-bench-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) {
    std::printf("chooser: no folder for the bench\n");
    return 1;
  }
  const fs::path base = made;
  const fs::path many = base / "MANY";
  fs::create_directories(base / "small/Day 1");
  fs::create_directory(many);
  for (int at = 0; at < folders; ++at) {
    char name[32];
    std::snprintf(name, sizeof name, "Take %05d", at);
    fs::create_directory(many / name);
  }

  QWidget window;
  window.resize(900, 600);
  window.show();
  DialogFolderChooser chooser(DriveLocations{{}, {base}, base});
  chooser.chooseFolder(&window, FolderRequest{"Choose", "Choose the folder", false, base / "small"},
                       [](std::optional<fs::path>) {});
  FolderDialog* dialog = nullptr;
  waitFor([&] { return (dialog = openDialog(window)) != nullptr && dialog->listed(); }, 30'000);
  if (dialog == nullptr) {
    std::printf("chooser: the dialog did not open\n");
    return 1;
  }
  auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
  waitFor([] { return false; }, 300);  // settled
  const double idle = worstLateness(1000);

  const double memoryBefore = statusMB("VmRSS");
  resetPeak();
  const double cpuBefore = threadCpuSeconds();
  QElapsedTimer clock;
  clock.start();
  std::optional<qint64> listedAt;
  const double late =
      worstLateness([&] { dialog->showFolder(many); },
                    [&] {
                      if (!listedAt && dialog->listed() && list->model()->rowCount() == folders) {
                        listedAt = clock.elapsed();
                        list->viewport()->repaint();  // drawn as a user sees it
                      }
                      // A while after, for the view's layout and painting.
                      return !listedAt || clock.elapsed() < *listedAt + 300;
                    });
  const double cpu = threadCpuSeconds() - cpuBefore;
  const double added = std::max(statusMB("VmHWM"), statusMB("VmRSS")) - memoryBefore;
  const Outside outside = listWithLs(many);

  std::printf("chooser: a folder of %d folders opened in the folder chooser\n", folders);
  std::printf("  listed after              %8.2f s wall\n", listedAt ? *listedAt / 1e3 : -1.0);
  std::printf("  GUI thread CPU            %8.3f s", cpu);
  if (outside.ran) {
    std::printf("  (ls -f: %.3f s, %.1f x)", outside.cpuSeconds,
                cpu / std::max(outside.cpuSeconds, 0.001));
  }
  std::printf("  target under %.0f s\n", kCpuTargetS);
  std::printf(
      "  worst lateness, %d ms timer %8.2f ms  (idle %.2f ms, %.1f x)  target under %.0f ms\n",
      kTickMs, late, idle, late / std::max(idle, 0.01), kLatenessTargetMs);
  std::printf("  memory added              %8.1f MB  (%.2f KB a folder)  target under %.0f MB\n",
              added, added * 1e3 / std::max(folders, 1), kMemoryTargetMB);

  dialog->reject();
  QCoreApplication::processEvents();
  fs::remove_all(base);
  const bool ok =
      listedAt && cpu < kCpuTargetS && late < kLatenessTargetMs && added < kMemoryTargetMB;
  if (!ok) std::printf("chooser: FAILED\n");
  return ok ? 0 : 1;
}
