// How late a 10 ms timer on the GUI thread fires while the Sync tab, shown over the model and
// its sync controller, reads the rows of a project of 30 shooting days and while it syncs whole
// days (made by the ffmpeg command), beside the same timer on an idle event loop. Target: the
// worst lateness under 50 ms.
//
//   sync_ui_bench [--folder DIR] [--days N]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) gets a project of
// about 60 MB and a home for the application's settings, removed at the end.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/model/app_model.h"
#include "app/model/model_values.h"
#include "app/model/sync_controller.h"
#include "app/services/app_settings.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "app/views/sync/sync_report_detail.h"
#include "app/views/sync/sync_view.h"
#include "bench/common/gui_lateness.h"
#include "engine/platform/date.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_template.h"

namespace {

using ardentwick::bench::kTickMs;
using ardentwick::bench::worstLateness;

namespace fs = std::filesystem;
using namespace ardentwick;

constexpr double kTargetMs = 50;
constexpr int kRate = 48000;
constexpr int kSyncedDays = 3;
constexpr double kTakeSeconds = 60;

std::string dayName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "Day%02d_2024-05-%02d", index + 1, index % 28 + 1);
  return name;
}

// Sound whose loudness changes every 10 to 40 ms, like speech.
std::vector<float> speechLike(double seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::uniform_real_distribution<float> level(0.02f, 0.5f);
  std::uniform_int_distribution<int> stretch(kRate / 100, kRate / 25);
  std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size();) {
    const float gain = level(random);
    const std::size_t until = std::min(samples.size(), i + std::size_t(stretch(random)));
    for (; i < until; ++i) samples[i] = gain * noise(random);
  }
  return samples;
}

// The files mapped into this process (the program and its libraries), read once so that their
// pages are in memory. In the application they are by the time a tab is shown: the program has
// been running and drawing. Left on the disk, the tab's first use of its code waits for them,
// on a disk the benches run before this one can keep busy for minutes.
void readMappedFiles() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  std::vector<char> chunk(std::size_t(1) << 20);
  for (const std::string& file : files) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) continue;
    std::ifstream in(file, std::ios::binary);
    while (in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0) {
    }
  }
}

// Runs the ffmpeg command with two channels of `sound` on its standard input.
bool ffmpeg(const QStringList& before, const QStringList& after, const std::vector<float>& sound) {
  std::vector<float> interleaved;
  interleaved.reserve(sound.size() * 2);
  for (float sample : sound) interleaved.insert(interleaved.end(), {sample, sample});
  QStringList arguments = {"-v", "error", "-y"};
  arguments << before
            << QStringList{"-f", "f32le", "-ar", QString::number(kRate), "-ac", "2", "-i", "pipe:0"}
            << after;
  QProcess process;
  process.start("ffmpeg", arguments);
  if (!process.waitForStarted()) return false;
  process.write(reinterpret_cast<const char*>(interleaved.data()),
                qint64(interleaved.size() * sizeof(float)));
  process.closeWriteChannel();
  process.waitForFinished(-1);
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A day whose files only need to be listed: a take and six camera clips of a few bytes.
void writeListedDay(const fs::path& root, const std::string& day) {
  auto file = [&](const std::string& relative) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << "media";
  };
  file("02_Audio/01_Captured/" + day + "/Audio-F8n/Card01/T001_TrLR.WAV");
  for (int clip = 1; clip <= 6; ++clip) {
    file("01_Footage/01_Captured/" + day + "/A-Cam/Card01/A00" + std::to_string(clip) + ".MOV");
  }
}

// A day that syncs: a take from 10:00:00 and four camera clips with timecode cut from it.
bool writeSyncedDay(const fs::path& root, const std::string& day, unsigned seed) {
  const std::vector<float> take = speechLike(kTakeSeconds, seed);
  const fs::path audio = root / "02_Audio/01_Captured" / day / "Audio-F8n/Card01";
  const fs::path video = root / "01_Footage/01_Captured" / day / "A-Cam/Card01";
  fs::create_directories(audio);
  fs::create_directories(video);
  if (!ffmpeg({},
              {"-c:a", "pcm_s24le", "-write_bext", "1", "-metadata", "time_reference=1728000000",
               QString::fromStdString((audio / "T001_TrLR.WAV").string())},
              take)) {
    return false;
  }
  for (int clip = 0; clip < 4; ++clip) {
    const int start = 5 + clip * 12;
    const std::vector<float> heard(take.begin() + start * kRate,
                                   take.begin() + (start + 10) * kRate);
    char timecode[16];
    std::snprintf(timecode, sizeof timecode, "10:00:%02d:00", start);
    const fs::path movie = video / ("A00" + std::to_string(clip + 1) + ".MOV");
    if (!ffmpeg({"-f", "lavfi", "-i", "color=c=gray:size=64x36:rate=25:duration=10"},
                {"-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-timecode", timecode, "-shortest",
                 QString::fromStdString(movie.string())},
                heard)) {
      return false;
    }
  }
  return true;
}

// Times every event the GUI thread handles, so that a stall can be named: the slowest ones of
// each phase are printed with their receiver and type.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  struct Handled {
    double ms = 0;
    std::string what;
  };

  bool notify(QObject* receiver, QEvent* event) override {
    if (m_depth > 0) return QApplication::notify(receiver, event);
    ++m_depth;
    QElapsedTimer clock;
    clock.start();
    const bool result = QApplication::notify(receiver, event);
    const double ms = clock.nsecsElapsed() / 1e6;
    --m_depth;
    if (ms >= 5) {
      std::string what = receiver->metaObject()->className();
      if (!receiver->objectName().isEmpty()) what += " " + receiver->objectName().toStdString();
      what += " event " + std::to_string(int(event->type()));
      m_slowest.push_back({ms, what});
      std::sort(m_slowest.begin(), m_slowest.end(),
                [](const Handled& a, const Handled& b) { return a.ms > b.ms; });
      if (m_slowest.size() > 3) m_slowest.resize(3);
    }
    return result;
  }

  // The slowest events since the last call.
  std::vector<Handled> takeSlowest() { return std::exchange(m_slowest, {}); }

 private:
  int m_depth = 0;
  std::vector<Handled> m_slowest;
};

void printSlowest(const std::vector<TimedApplication::Handled>& slowest) {
  for (const TimedApplication::Handled& handled : slowest) {
    std::printf("      slowest event %8.2f ms  %s\n", handled.ms, handled.what.c_str());
  }
}

// The report buttons are not pressed here.
class NoActions : public SyncReportActions {
 public:
  void openReport(const fs::path&) override {}
  void revealFolder(const fs::path&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = std::getenv("ARDENTWICK_BENCH_DIR") ? std::getenv("ARDENTWICK_BENCH_DIR")
                                                        : "/var/tmp/ardentwick-bench";
  int dayCount = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    if (std::strcmp(argv[i], "--days") == 0)
      dayCount = std::max(kSyncedDays, std::atoi(argv[i + 1]));
  }
  const fs::path base = folder / "sync_ui";
  fs::remove_all(base);
  // The application's settings and support folder go below the bench's folder, not the home.
  const fs::path home = base / "home";
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const fs::path place = std::strcmp(variable, "HOME") == 0 ? home : home / variable;
    fs::create_directories(place);
    ::setenv(variable, place.c_str(), 1);
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TimedApplication application(argc, argv);

  const fs::path templateFolder = base / "template/Shoot";
  fs::create_directories(templateFolder / "00_Docs");
  fs::create_directories(templateFolder / "01_Footage/01_Captured");
  fs::create_directories(base / "main");
  fs::create_directories(base / "backup");
  const ProjectSetup::CreatedProject created =
      ProjectSetup::create("Shoot", base / "main", base / "backup", BackupScope::wholeProject,
                           ProjectTemplate{templateFolder}, dates::now());
  const fs::path main = created.roots.at(0);
  const fs::path backup = created.roots.at(1);
  fs::create_directories(main / "00_Docs/Offload Reports");

  std::printf("sync_ui: making %d days (%d with media) in %s\n", dayCount, kSyncedDays,
              base.c_str());
  std::vector<std::string> synced;
  for (int day = 0; day < dayCount; ++day) {
    const std::string name = dayName(day);
    if (day < kSyncedDays) {
      if (!writeSyncedDay(main, name, 100 + unsigned(day))) {
        std::fprintf(stderr, "sync_ui: the ffmpeg command failed\n");
        return 2;
      }
      synced.push_back(name);
    } else {
      writeListedDay(main, name);
    }
  }

  // The days just written go to the disk now: their writeback is the bench's, not the tab's,
  // and would otherwise hold up the tab's first reads of the program's own pages.
  ::sync();

  auto store = std::make_shared<SettingsStore>(base / "settings.json");
  AppSettings settings(store);
  RecentProjects recents(store);
  AppModel model(settings, recents);
  SyncController& controller = model.sync();
  controller.setTemplateReader([](const auto&, const auto&) { return SequenceSettings{}; });
  // The project opens before the clock runs: the model reads its record on the GUI thread.
  model.open(created.roots, false);
  while (!controller.isLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (int(controller.days().size()) != dayCount) {
    std::fprintf(stderr, "sync_ui: %zu rows, expected %d\n", controller.days().size(), dayCount);
    return 1;
  }

  // In the application the project window is up before the tab is made, so the process's
  // first text drawn (the font database read from disk, slow on a cold cache) is not the tab's.
  QWidget projectWindow;
  new QLabel(QStringLiteral("Shoot"), &projectWindow);
  projectWindow.show();
  QCoreApplication::processEvents();
  readMappedFiles();

  application.takeSlowest();
  const double idle = worstLateness([] {},
                                    [&, until = QElapsedTimer()]() mutable {
                                      if (!until.isValid()) until.start();
                                      return until.elapsed() < 2000;
                                    });
  const std::vector<TimedApplication::Handled> idleSlowest = application.takeSlowest();
  // The project window makes the tab each time it is shown.
  NoActions actions;
  std::unique_ptr<SyncView> view;
  const double shown = worstLateness(
      [&] {
        view = std::make_unique<SyncView>(model, actions);
        view->resize(1100, 800);
        view->show();
      },
      [&, until = QElapsedTimer()]() mutable {
        if (!until.isValid()) until.start();
        return until.elapsed() < 500;
      });
  const std::vector<TimedApplication::Handled> shownSlowest = application.takeSlowest();
  bool reread = false;
  QObject::connect(&controller, &SyncController::daysChanged, [&] { reread = true; });
  QElapsedTimer reloadClock;
  reloadClock.start();
  const double reload = worstLateness([&] { controller.reload(); }, [&] { return !reread; });
  const double reloadSeconds = reloadClock.elapsed() / 1000.0;
  const std::vector<TimedApplication::Handled> reloadSlowest = application.takeSlowest();
  QElapsedTimer syncClock;
  syncClock.start();
  const double sync =
      worstLateness([&] { controller.sync(synced); }, [&] { return controller.isRunning(); });
  const double syncSeconds = syncClock.elapsed() / 1000.0;
  const std::vector<TimedApplication::Handled> syncSlowest = application.takeSlowest();
  int savedDays = 0;
  for (const std::string& day : synced) {
    if (fs::exists(backup / "00_Docs/.qova-offload/sync" / day.substr(0, 5) / "Synced.xml"))
      ++savedDays;
  }

  std::printf("sync_ui: worst lateness of a %d ms GUI timer, the Sync tab shown\n", kTickMs);
  std::printf("  idle event loop           %8.2f ms\n", idle);
  printSlowest(idleSlowest);
  std::printf("  showing the tab           %8.2f ms  (%.1f x idle)\n", shown,
              shown / std::max(idle, 0.01));
  printSlowest(shownSlowest);
  std::printf("  reading %2d day rows       %8.2f ms  (%.2f s; %.1f x idle)\n", dayCount, reload,
              reloadSeconds, reload / std::max(idle, 0.01));
  printSlowest(reloadSlowest);
  std::printf("  syncing %d days            %8.2f ms  (%.2f s; %.1f x idle; %d of %d saved)\n",
              kSyncedDays, sync, syncSeconds, sync / std::max(idle, 0.01), savedDays, kSyncedDays);
  printSlowest(syncSlowest);
  std::printf("  target                    under %.0f ms\n", kTargetMs);
  fs::remove_all(base);
  const bool ok =
      shown < kTargetMs && reload < kTargetMs && sync < kTargetMs && savedDays == kSyncedDays;
  if (!ok) std::printf("sync_ui: FAILED\n");
  return ok ? 0 : 1;
}
