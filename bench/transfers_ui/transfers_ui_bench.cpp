// How late a 10 ms timer on the GUI thread fires while 50 cards copy in the Transfers tab and the
// footer: a worker thread publishes complete state snapshots of their 100 halves as fast as it
// can, handed to the model the way the offload queue's states are (newest value only), beside
// the same timer on an idle event loop. Target: the worst lateness under 50 ms.
//
//   transfers_ui_bench [--seconds N] [--cards N]

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/file_manager.h"
#include "app/services/gui_thread.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "app/views/project_window/footer_bar_view.h"
#include "app/views/transfers/transfer_row_view.h"
#include "app/views/transfers/transfers_view.h"
#include "bench/common/gui_lateness.h"

namespace ardentwick {

// The model's queued halves are its session's, as the offload controller sees it; the bench
// fills them as the offload would.
class AppModelTestAccess {
 public:
  static HalfEntry& half(AppModel& model, const Uuid& id) {
    OffloadController::Model& offloadSide = model;
    return offloadSide.session().state().halves[id];
  }
};

}  // namespace ardentwick

namespace {

using ardentwick::bench::kTickMs;
using ardentwick::bench::worstLateness;

namespace fs = std::filesystem;
using namespace ardentwick;

constexpr double kTargetMs = 50;
constexpr std::int64_t kMB = 1'000'000;

class NoFileManager : public FileManager {
 public:
  void showItems(const std::vector<fs::path>&) override {}
};

// The state of a half `elapsed` seconds into a run where it starts at `start` and copies for
// `length` seconds, then verifies for half as long; some halves fail while verifying.
CardState stateAt(double elapsed, double start, double length, std::int64_t bytes, bool fails) {
  if (elapsed < start) return CardState::queued();
  const double copied = (elapsed - start) / length;
  if (copied < 1) {
    const double fraction = std::max(0.0, copied);
    const auto done = static_cast<std::int64_t>(fraction * double(bytes) * 2);
    return CardState::copying(fraction, 2.0 * double(bytes) / length, done, bytes * 2);
  }
  const double verified = (elapsed - start - length) / (length / 2);
  if (verified < 1) {
    if (fails && verified > 0.5) return CardState::failed("1 file didn't verify");
    return CardState::verifying(verified);
  }
  return fails ? CardState::failed("1 file didn't verify") : CardState::verified();
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  int seconds = 6;
  int cardCount = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--cards") == 0) cardCount = std::max(1, std::atoi(argv[i + 1]));
  }

  const fs::path config = fs::temp_directory_path() / "ardentwick-transfers-ui-bench";
  fs::remove_all(config);
  fs::create_directories(config);
  auto store = std::make_shared<SettingsStore>(config / "settings.json");
  AppSettings settings(store);
  RecentProjects recents(store);
  AppModel model(settings, recents);

  // 50 cards of 120 clips and 40 photos each: a video half and a photo half.
  std::vector<DetectedSource> sources;
  struct Half {
    Uuid id;
    std::int64_t bytes;
    double start;
    double length;
    bool fails;
  };
  std::vector<Half> halves;
  const std::vector<fs::path> drives = {"/media/crew/MAIN/Shoot", "/media/crew/BACKUP/Shoot"};
  for (int card = 0; card < cardCount; ++card) {
    const std::string name = "CARD" + std::to_string(card);
    std::vector<SourceFile> clips;
    std::vector<SourceFile> photos;
    for (int i = 0; i < 120; ++i) {
      clips.push_back({"PRIVATE/M4ROOT/CLIP/C" + std::to_string(1000 + i) + ".MP4", 200 * kMB, {}});
    }
    for (int i = 0; i < 40; ++i) {
      photos.push_back({"DCIM/100MSDCF/DSC" + std::to_string(1000 + i) + ".JPG", 12 * kMB, {}});
    }
    std::vector<SourceFile> files = clips;
    files.insert(files.end(), photos.begin(), photos.end());
    DetectedSource source(
        Uuid::random(), VolumeInfo("/media/crew/" + name, name, "U" + name, false, false, true),
        "/media/crew/" + name, CardType::sony, files, MediaKind::video, DetectedSource::Role::card);
    source.cameraModel = "ILME-FX3";
    source.letter = std::string(1, char('A' + card % 26));
    int index = 0;
    for (const auto& [kind, half] :
         {std::pair{MediaKind::video, clips}, std::pair{MediaKind::photo, photos}}) {
      const Uuid id = Uuid::random();
      char folder[16];
      std::snprintf(folder, sizeof folder, "Card%02d", card + 1);
      CardPlan plan({1, "2024-05-01"}, "A-Cam", folder, drives, kind);
      std::int64_t bytes = 0;
      for (const SourceFile& file : half) bytes += file.size;
      AppModelTestAccess::half(model, id).card =
          QueuedCard(id, name, CardType::sony, plan, CopyJob(source.root, half, drives));
      source.halves.push_back(id);
      // Staggered so that at any time some are queued, copying, verifying and finished.
      halves.push_back({id, bytes, 0.05 * double(seconds) * (card % 20) / 20.0 + index * 0.3,
                        0.6 * double(seconds) * (0.5 + (card % 7) / 14.0), card % 9 == 4});
      ++index;
    }
    sources.push_back(std::move(source));
  }
  model.setSources(sources);

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  NoFileManager fileManager;
  auto* transfers = new TransfersView(model, fileManager, &window);
  layout->addWidget(transfers, 1);
  // What is left to copy, as the footer reads it from the model.
  auto* footer = new FooterBarView(settings, [&] {
    std::int64_t left = 0;
    for (const DetectedSource& source : model.sources()) {
      for (const HalfState& half : model.offloads().halfStates(source)) {
        left += half.remainingBytes();
      }
    }
    return FooterBar::summary(left, {}, {});
  });
  QObject::connect(&model.offloads(), &OffloadController::cardStatesChanged, footer,
                   &FooterBarView::scheduleRefresh);
  layout->addWidget(footer);
  window.resize(1100, 800);
  window.show();
  QCoreApplication::processEvents();

  const double idle = worstLateness(2000);

  // The producer: complete snapshots as fast as it can, the newest handed over at a time.
  QObject receiver;
  std::atomic<long> published{0};
  std::atomic<long> applied{0};
  LatestOnGuiThread<std::map<Uuid, CardState>> latest(&receiver,
                                                      [&](std::map<Uuid, CardState> states) {
                                                        model.offloads().setCardStates(states);
                                                        ++applied;
                                                      });
  QElapsedTimer runClock;
  runClock.start();
  const int refreshesBefore = transfers->refreshCount();
  {
    std::jthread producer([&](std::stop_token stop) {
      QElapsedTimer clock;
      clock.start();
      while (!stop.stop_requested()) {
        const double elapsed = clock.nsecsElapsed() / 1e9;
        std::map<Uuid, CardState> states;
        for (const Half& half : halves) {
          states.emplace(half.id,
                         stateAt(elapsed, half.start, half.length, half.bytes, half.fails));
        }
        latest.offer(std::move(states));
        ++published;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const double copying = worstLateness(seconds * 1000);
    producer.request_stop();
    producer.join();
    QCoreApplication::processEvents();
    const int refreshes = transfers->refreshCount() - refreshesBefore;
    const double runSeconds = runClock.elapsed() / 1000.0;

    int safe = 0;
    int failed = 0;
    for (TransferRowView* row : transfers->rows()) {
      if (row->row().trailing.kind == TransferRow::Trailing::Kind::safeToFormat) ++safe;
      if (row->row().trailing.kind == TransferRow::Trailing::Kind::failure) ++failed;
    }
    std::printf("transfers_ui: worst lateness of a %d ms GUI timer, %d cards of 2 halves\n",
                kTickMs, cardCount);
    std::printf("  idle event loop           %8.2f ms\n", idle);
    std::printf(
        "  %2d cards updating         %8.2f ms  (%.1f x idle; %.1f s, %ld snapshots "
        "published, %ld applied, %d refreshes)\n",
        cardCount, copying, copying / std::max(idle, 0.01), runSeconds, published.load(),
        applied.load(), refreshes);
    std::printf("  rows at the end           %d safe to format, %d failed, of %zu\n", safe, failed,
                transfers->rows().size());
    std::printf("  target                    under %.0f ms\n", kTargetMs);
    fs::remove_all(config);
    const bool ok = copying < kTargetMs && int(transfers->rows().size()) == cardCount &&
                    safe + failed == cardCount;
    if (!ok) std::printf("transfers_ui: FAILED\n");
    return ok ? 0 : 1;
  }
}
