// How late a 10 ms timer on the GUI thread fires while the sync controller reads the rows of a
// project of 30 shooting days and while it syncs whole days (made by the ffmpeg command),
// beside the same timer on an idle event loop. Target: the worst lateness under 50 ms.
//
//   sync_ui_bench [--folder DIR] [--days N]
//
// The folder (default $ARDENTWICK_BENCH_DIR, else /var/tmp/ardentwick-bench) gets a project of
// about 60 MB, removed at the end.

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/model/model_values.h"
#include "app/model/sync_controller.h"
#include "engine/platform/date.h"
#include "engine/project/project_state.h"

namespace {

namespace fs = std::filesystem;
using namespace ardentwick;

constexpr double kTargetMs = 50;
constexpr int kTickMs = 10;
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

// The worst lateness, in ms, of a 10 ms timer while `running` holds, started by `start`.
double worstLateness(const std::function<void()>& start, const std::function<bool()>& running) {
  QElapsedTimer clock;
  double worst = 0;
  qint64 expected = 0;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, double(now - expected) / 1e6);
    expected = now + kTickMs * 1'000'000LL;
  });
  clock.start();
  expected = kTickMs * 1'000'000LL;
  timer.start(kTickMs);
  start();
  while (running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  timer.stop();
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);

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
  const fs::path main = base / "main/Shoot";
  const fs::path backup = base / "backup/Shoot";
  fs::create_directories(main / "00_Docs/Offload Reports");
  fs::create_directories(backup / "00_Docs/Offload Reports");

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

  OpenProject project;
  project.name = "Shoot";
  project.roots = {main, backup};
  project.state =
      ProjectState("Shoot", dates::now(), dates::now(), BackupScope::wholeProject, {}, {});
  SyncController controller;
  controller.currentProject = [&]() -> const OpenProject* { return &project; };
  controller.isCopying = [] { return false; };
  controller.setTemplateReader([](const auto&, const auto&) { return SequenceSettings{}; });

  const double idle = worstLateness([] {},
                                    [&, until = QElapsedTimer()]() mutable {
                                      if (!until.isValid()) until.start();
                                      return until.elapsed() < 2000;
                                    });
  QElapsedTimer reloadClock;
  reloadClock.start();
  const double reload =
      worstLateness([&] { controller.open(std::nullopt); }, [&] { return !controller.isLoaded(); });
  const double reloadSeconds = reloadClock.elapsed() / 1000.0;
  if (int(controller.days().size()) != dayCount) {
    std::fprintf(stderr, "sync_ui: %zu rows, expected %d\n", controller.days().size(), dayCount);
    return 1;
  }
  QElapsedTimer syncClock;
  syncClock.start();
  const double sync =
      worstLateness([&] { controller.sync(synced); }, [&] { return controller.isRunning(); });
  const double syncSeconds = syncClock.elapsed() / 1000.0;
  int savedDays = 0;
  for (const std::string& day : synced) {
    if (fs::exists(backup / "00_Docs/.qova-offload/sync" / day.substr(0, 5) / "Synced.xml"))
      ++savedDays;
  }

  std::printf("sync_ui: worst lateness of a %d ms GUI timer\n", kTickMs);
  std::printf("  idle event loop           %8.2f ms\n", idle);
  std::printf("  reading %2d day rows       %8.2f ms  (%.2f s; %.1f x idle)\n", dayCount, reload,
              reloadSeconds, reload / std::max(idle, 0.01));
  std::printf("  syncing %d days            %8.2f ms  (%.2f s; %.1f x idle; %d of %d saved)\n",
              kSyncedDays, sync, syncSeconds, sync / std::max(idle, 0.01), savedDays, kSyncedDays);
  std::printf("  target                    under %.0f ms\n", kTargetMs);
  fs::remove_all(base);
  const bool ok = reload < kTargetMs && sync < kTargetMs && savedDays == kSyncedDays;
  if (!ok) std::printf("sync_ui: FAILED\n");
  return ok ? 0 : 1;
}
