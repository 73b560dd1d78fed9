// Stopping for quit with a card really copying: the queue, then the proxies, then the sync;
// SIGTERM runs the same stop without a question, and the interrupted card resumes.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/services/settings_store.h"
#include "app/shell/app_delegate.h"
#include "app/shell/application_shell.h"
#include "app/shell/question_dialog.h"
#include "engine/copy/copy_engine.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/sources/source_scanner.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::ProjectDrives;
using testing::RunningProxies;
using testing::TempTree;
using testing::waitUntil;

const Layout::DayFolder kDay{1, "2024-05-01"};

// A card of a small clip and a large one, so that the copy is still running when it is
// stopped, planned into Card01 of the project on every drive with unfinished-card markers.
QueuedCard copyingCard(TempTree& tree, const std::vector<fs::path>& roots) {
  tree.writeFileOfSize("card/CLIP/A001.MOV", 1 << 20, 7);
  fs::path large = tree.writeFileOfSize("card/CLIP/A002.MOV", 1, 8);
  fs::resize_file(large, std::uintmax_t{192} << 20);  // sparse: quick to make, slow to copy
  fs::path source = tree.at("card");
  std::vector<fs::path> destinations;
  for (const fs::path& root : roots) {
    destinations.push_back(Layout::capturedRoot(root, MediaKind::video) / kDay.name() / "A-Cam" /
                           Layout::cardFolderName(1));
  }
  CardPlan plan(kDay, "A-Cam", Layout::cardFolderName(1), destinations, MediaKind::video);
  CopyJob job(source, SourceScanner::scan(source), destinations);
  QueuedCard card(Uuid::random(), "A001", CardType::sony, std::move(plan), std::move(job));
  card.resumeKey = UnfinishedCards::fingerprint(card.job.files);
  return card;
}

bool copyingBegun(const OffloadQueue::Snapshot& snapshot, const Uuid& id) {
  auto found = snapshot.find(id);
  if (found == snapshot.end()) return false;
  const auto* copying = std::get_if<CardState::Copying>(&found->second.value);
  return copying != nullptr && copying->bytesDone > 0;
}

bool isFinal(const OffloadQueue::Snapshot& snapshot, const Uuid& id) {
  auto found = snapshot.find(id);
  return found != snapshot.end() &&
         (std::holds_alternative<CardState::Failed>(found->second.value) ||
          found->second == CardState::verified());
}

// The snapshot waiting in the stream, if any, without waiting for one.
std::optional<OffloadQueue::Snapshot> waiting(OffloadQueue::StateStream& stream) {
  std::stop_source stopped;
  stopped.request_stop();
  return stream.next(stopped.get_token());
}

// Runs the event loop until the half has copied some bytes.
bool waitForCopying(OffloadQueue::StateStream& stream, const Uuid& id) {
  return waitUntil([&] {
    while (std::optional<OffloadQueue::Snapshot> snapshot = waiting(stream)) {
      if (copyingBegun(*snapshot, id)) return true;
    }
    return false;
  });
}

// The interrupted card kept its markers on every drive and goes back into its own folders,
// where it finishes.
void expectResumes(const QueuedCard& card, const std::vector<fs::path>& roots) {
  for (const fs::path& folder : card.plan.destinations) {
    EXPECT_TRUE(fs::exists(UnfinishedCards::markerURL(folder, MediaKind::video))) << folder;
  }
  std::optional<UnfinishedCards::Resume> resume = UnfinishedCards::resume(
      UnfinishedCards::fingerprint(card.job.files), MediaKind::video, "A-Cam", roots, {}, {});
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->plan, card.plan);

  QueuedCard again = card;
  again.id = Uuid::random();
  again.plan = resume->plan;
  again.job.resume = true;
  again.job.ownFolders = resume->ownFolders;
  OffloadQueue queue(CopyEngine(CopyEngine::kDefaultBufferSize), 1, {});
  OffloadQueue::StateStream stream = queue.states();
  queue.enqueue(again);
  std::optional<OffloadQueue::Snapshot> last;
  while (std::optional<OffloadQueue::Snapshot> snapshot = stream.next()) {
    last = snapshot;
    if (isFinal(*snapshot, again.id)) break;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->at(again.id), CardState::verified());
  for (const fs::path& folder : again.plan.destinations) {
    EXPECT_FALSE(fs::exists(UnfinishedCards::markerURL(folder, MediaKind::video)));
  }
}

TEST(StopOrderTest, QueueThenProxiesThenSyncEachFinishedBeforeTheNext) {
  TempTree tree;
  testing::ModelServices services(tree.path());
  AppModel model(services.settings(), services.recents());
  model.setSessionSetup(testing::ownDrives(tree.makeFolder("mounted")));
  ProjectDrives drives(tree);
  AppModelTestAccess::show(model, drives.project());
  std::shared_ptr<OffloadQueue> queue = AppModelTestAccess::session(model)->sharedQueue();

  QueuedCard card = copyingCard(tree, drives.project().roots);
  OffloadQueue::StateStream watch = queue->states();
  queue->enqueue(card);
  ASSERT_TRUE(waitForCopying(watch, card.id));

  EventLog log;
  // When the proxies are stopped, the queue has published the half's final state: its newest
  // state then is what the queue had done. (A thread of its own reading the states logs them
  // whenever it is scheduled, which under load may be after the proxies stopped.)
  auto states = std::make_shared<OffloadQueue::StateStream>(queue->states());
  RunningProxies proxies(model, [&, states] {
    std::optional<OffloadQueue::Snapshot> last;
    while (std::optional<OffloadQueue::Snapshot> snapshot = waiting(*states)) last = snapshot;
    if (last && isFinal(*last, card.id)) {
      log.add("queue stopped: " + describe(last->at(card.id)));
    } else {
      log.add("queue still copying");
    }
    log.add("proxies stopped");
  });
  model.sync().runForTesting(false);
  QObject::connect(&model.sync(), &SyncController::isRunningChanged, &model, [&] {
    if (!model.sync().isRunning()) log.add("sync stopped");
  });

  bool stopped = false;
  model.stopForQuit([&] {
    log.add("done");
    stopped = true;
  });
  ASSERT_TRUE(waitUntil([&] { return stopped; }, std::chrono::seconds(120)));
  EXPECT_EQ(log.events(), (std::vector<std::string>{"queue stopped: failed(Stopped)",
                                                    "proxies stopped", "sync stopped", "done"}));
  EXPECT_FALSE(queue->isBusy());
  queue.reset();
  expectResumes(card, drives.project().roots);
}

TEST(StopOrderTest, SigtermDuringACopyStopsQuietlyAndTheCardResumes) {
  TempTree tree;
  ApplicationShell shell(std::make_shared<SettingsStore>(tree.path() / "settings.json"));
  shell.attach(*qApp);
  QSignalSpy terminated(&shell, &ApplicationShell::terminated);
  ProjectDrives drives(tree);
  shell.model().setSessionSetup(testing::ownDrives(tree.makeFolder("mounted")));
  AppModelTestAccess::show(shell.model(), drives.project());
  OffloadQueue& queue = AppModelTestAccess::session(shell.model())->queue();

  QueuedCard card = copyingCard(tree, drives.project().roots);
  OffloadQueue::StateStream stream = queue.states();
  queue.enqueue(card);
  // What the model shows of a copying card (its queue states reach it with the offload
  // workflow): the quit would otherwise not count as one while cards copy.
  shell.model().offloads().setCardStates({{card.id, CardState::copying(0, 0, 0, 1)}});
  ASSERT_TRUE(waitForCopying(stream, card.id));

  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(waitUntil([&] { return terminated.count() == 1; }, std::chrono::seconds(120)));
  EXPECT_TRUE(shell.asker().showing().empty()) << "nothing is asked";
  EXPECT_EQ(shell.delegate().phase(), AppDelegate::Phase::terminating);
  std::optional<OffloadQueue::Snapshot> last;
  while (std::optional<OffloadQueue::Snapshot> snapshot = waiting(stream)) last = snapshot;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->at(card.id), CardState::failed("Stopped"));
  EXPECT_FALSE(queue.isBusy());

  AppModelTestAccess::close(shell.model());
  expectResumes(card, drives.project().roots);
}

}  // namespace
}  // namespace ardentwick
