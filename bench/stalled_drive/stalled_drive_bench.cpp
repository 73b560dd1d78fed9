// The GUI thread while a project drive stops answering for 10 s (a FUSE drive that holds every
// call): the worst lateness of a 10 ms timer while the drives are read again (as after a mount
// event or a finished half), while an offload starts (its start check, duplicate check and
// planning) and while a drive is mounted whose device hangs with it (the volume watcher reads
// its facts). Target: the worst lateness under 100 ms. Needs root and /dev/fuse.

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/owned_threads.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "bench/common/gui_lateness.h"
#include "engine/platform/date.h"
#include "engine/project/project_store.h"
#include "tests/support/stalling_drive.h"

using namespace ardentwick;
namespace fs = std::filesystem;
using ardentwick::bench::waitFor;
using ardentwick::bench::worstLateness;

namespace {

constexpr int kStallMs = 10'000;

// The worst lateness while `start` sets off work that the stalled drive holds, measured until
// the drive has held a call and 2 s more have passed (or the stall ends).
double whileStalled(testing::StallingDrive& drive, const std::function<void()>& start) {
  const int heldBefore = drive.heldCalls();
  drive.stall(std::chrono::milliseconds(kStallMs));
  QElapsedTimer clock;
  clock.start();
  const double worst = worstLateness(start, [&] {
    return drive.stalled() && (drive.heldCalls() == heldBefore || clock.elapsed() < 2000);
  });
  if (drive.heldCalls() == heldBefore) std::printf("  (the drive was never asked)\n");
  drive.answer();
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);

  const fs::path base = fs::temp_directory_path() / "ardentwick-stalled-drive-bench";
  fs::remove_all(base);
  for (const char* folder :
       {"config", "main", "backing", "backup", "mounted", "card/PRIVATE/M4ROOT/CLIP"}) {
    fs::create_directories(base / folder);
  }
  for (int clip = 1; clip <= 4; ++clip) {
    std::ofstream(base / ("card/PRIVATE/M4ROOT/CLIP/C000" + std::to_string(clip) + ".MP4"))
        << std::string(1 << 20, 'x');
  }
  // The device of the drive mounted later: an image on the drive that hangs.
  std::ofstream(base / "backing/card.img") << std::string(4096, '\0');
  std::unique_ptr<testing::StallingDrive> drive;
  try {
    drive = std::make_unique<testing::StallingDrive>(base / "backing", base / "backup");
  } catch (const std::exception& error) {
    std::printf("stalled drive: skipped (%s)\n", error.what());
    return 0;
  }

  // The project on the system disk and on the drive that will hang.
  const std::vector<fs::path> roots = {base / "main/Shoot", base / "backup/Shoot"};
  const ProjectState state("Shoot", dates::now(), dates::now(), BackupScope::wholeProject);
  for (const fs::path& root : roots) {
    fs::create_directories(root / "00_Docs");
    fs::create_directories(root / "01_Footage/01_Captured");
  }
  ProjectStore::save(state, roots);

  auto store = std::make_shared<SettingsStore>(base / "config/settings.json");
  AppSettings settings(store);
  RecentProjects recents(store);
  double worst = 0;
  {
    AppModel model(settings, recents);
    AppModel::SessionSetup setup;
    setup.driveFolders = {base / "no-drives"};
    model.setSessionSetup(std::move(setup));
    model.open(roots, false);
    if (!waitFor([&] { return model.project() && model.availableRoots().size() == 2; }, 30'000)) {
      std::printf("stalled drive: the project did not open\n");
      return 1;
    }
    model.addSourceFolder(base / "card");
    if (!waitFor([&] { return model.pickerSource().has_value(); }, 30'000)) {
      std::printf("stalled drive: the card was not listed\n");
      return 1;
    }
    model.assign("A", *model.pickerSource());
    waitFor([&] { return model.diskStepsIdle(); }, 30'000);

    const double idle = worstLateness(1000);
    const double refresh = whileStalled(*drive, [&] { model.setUsePreviousDay(true); });
    waitFor([&] { return model.diskStepsIdle(); }, 30'000);
    const double offload = whileStalled(*drive, [&] { model.offloads().offload(); });
    waitFor([&] { return model.diskStepsIdle(); }, 30'000);
    std::unique_ptr<testing::StallingDrive> mounted;
    const double mount = whileStalled(*drive, [&] {
      mounted = std::make_unique<testing::StallingDrive>(base / "card", base / "mounted",
                                                         (base / "backup/card.img").string());
    });
    worst = std::max({refresh, offload, mount});
    std::printf(
        "stalled drive: idle %.1f ms, drives read again %.1f ms, offload start %.1f ms, hung "
        "drive mounted %.1f ms\n",
        idle, refresh, offload, mount);
    std::printf("stalled drive: worst GUI lateness %.1f ms while the drive hangs (target < 100)\n",
                worst);
    drive->answer();
    waitFor([&] { return !model.isBusy(); }, 60'000);
    mounted.reset();
  }
  // The reads the model left behind end, now that the drive answers, before it goes.
  if (!ardentwick::OwnedThreads::settleAbandoned(std::chrono::seconds(30))) {
    std::printf("stalled drive: a read left on the drive never ended\n");
    std::fflush(nullptr);
    std::_Exit(1);
  }
  drive.reset();
  fs::remove_all(base);
  return worst < 100 ? 0 : 1;
}
