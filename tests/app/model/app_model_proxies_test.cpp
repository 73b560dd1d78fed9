#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "engine/copy/copy_engine.h"
#include "engine/project/card_plan.h"
#include "engine/proxies/proxy_maker.h"
#include "tests/app/model/card_mounts.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/private_bus.h"
#include "tests/support/mounts.h"
#include "tests/support/run_command.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::ModelServices;
using testing::ProjectDrives;
using testing::TempTree;
using Access = AppModelTestAccess;

const Layout::DayFolder kDay{1, "2024-05-01"};

// Runs the event loop until `done` holds; false when it did not within the time.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return testing::waitUntil(done, timeout);
}

// The real transcoder, held before every clip until the test lets clips through.
class GatedTranscoder {
 public:
  ProxyPipeline pipeline(ProxyScale scale, ProxyCodec codec) {
    return ProxyPipeline(
        scale, codec, CopyEngine(),
        [shared = m_shared, scale, codec](const fs::path& source, const fs::path& destination,
                                          const ProxyMaker::Progress& progress,
                                          std::stop_token stop) {
          {
            std::unique_lock lock(shared->mutex);
            shared->started.push_back(source.parent_path().parent_path().filename().string() + "/" +
                                      source.filename().string());
            if (shared->holdThroughCancel) {
              shared->changed.wait(lock, [&] { return shared->allowed > 0; });
            } else {
              shared->changed.wait(lock, stop, [&] { return shared->allowed > 0; });
            }
            if (shared->allowed > 0) --shared->allowed;
          }
          ProxyMaker(scale, codec).make(source, destination, progress, stop);
        });
  }

  void allow(int clips) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->allowed += clips;
    m_shared->changed.notify_all();
  }
  // A clip waits for its turn even when its run is cancelled: a slow pipeline.
  void holdThroughCancel() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->holdThroughCancel = true;
  }
  // "Card01/C0001.MP4" for every clip begun, in order.
  std::vector<std::string> started() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->started;
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    int allowed = 0;
    bool holdThroughCancel = false;
    std::vector<std::string> started;
  };
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// Short clips made by the ffmpeg command into a card folder "<card>/CLIP".
void makeClips(const fs::path& card, int count) {
  fs::create_directories(card / "CLIP");
  std::vector<std::string> command = {
      "ffmpeg", "-nostdin", "-v",
      "error",  "-y",       "-f",
      "lavfi",  "-i",       "testsrc2=size=64x36:rate=25:duration=0.2"};
  for (int i = 1; i <= count; ++i) {
    std::string name = "C000" + std::to_string(i) + ".MP4";
    command.insert(command.end(),
                   {"-map", "0:v", "-c:v", "mpeg4", (card / "CLIP" / name).string()});
  }
  testing::runCommandOrThrow(command);
}

// The card's proxy folder as the model's controller finds it: looked for off the GUI thread, so
// never told at once.
template <typename Card>
std::optional<fs::path> folderOf(AppModel& model, const Card& card) {
  auto found = std::make_shared<std::optional<std::optional<fs::path>>>();
  model.proxies().folder(card, [found](std::optional<fs::path> folder) { *found = folder; });
  EXPECT_FALSE(found->has_value()) << "looked for on the GUI thread";
  EXPECT_TRUE(waitFor([&] { return found->has_value(); }));
  return found->value_or(std::nullopt);
}

class AppModelProxies : public ::testing::Test {
 protected:
  AppModelProxies()
      : m_services(m_tree.makeFolder("config")),
        m_drives(m_tree),
        m_model(m_services.settings(), m_services.recents()) {
    Access::setPipelineMaker(m_model, [this](ProxyScale scale, ProxyCodec codec) {
      return m_transcoder.pipeline(scale, codec);
    });
    m_model.setSessionSetup(testing::ownDrives(m_tree.makeFolder("mounted")));
    Access::show(m_model, m_drives.project());
    // The refresh the session start made lands first, so it cannot replace a test's own.
    EXPECT_TRUE(testing::workDone(m_model));
  }

  ~AppModelProxies() override { m_transcoder.allow(1000); }

  fs::path cardFolder(std::size_t drive, const std::string& card) const {
    return m_drives.root(drive) / "01_Footage/01_Captured" / kDay.name() / "A-Cam" / card;
  }
  fs::path proxyFolder(std::size_t drive, const std::string& card) const {
    return ProxyPlanner::proxyCardFolder(m_drives.root(drive), kDay.name(), "A-Cam", card);
  }

  // A listed card whose one video half was copied to `drives` (indexes of project roots) and
  // verified: its clips are on each of those drives.
  DetectedSource verifiedCard(const std::string& card, int clips,
                              std::vector<std::size_t> drives = {0, 1},
                              CardType type = CardType::unknown) {
    std::vector<fs::path> roots;
    std::vector<fs::path> destinations;
    for (std::size_t drive : drives) {
      roots.push_back(m_drives.root(drive));
      destinations.push_back(cardFolder(drive, card));
      makeClips(destinations.back(), clips);
    }
    DetectedSource source(Uuid::random(), std::nullopt, m_tree.makeFolder("cards/" + card), type,
                          {{"CLIP/C0001.MP4", 100, {}}}, MediaKind::video,
                          DetectedSource::Role::card);
    Uuid half = Uuid::random();
    source.halves = {half};
    CardPlan plan(kDay, "A-Cam", card, destinations, MediaKind::video);
    Access::half(m_model, half).card =
        QueuedCard(half, card, type, plan, CopyJob(source.root, {}, destinations));
    Access::half(m_model, half).plannedRoots = roots;
    std::map<Uuid, CardState> states = m_model.offloads().cardStates();
    states[half] = CardState{CardState::Verified{}};
    m_model.offloads().setCardStates(states);
    std::vector<DetectedSource> sources = m_model.sources();
    sources.push_back(source);
    m_model.setSources(sources);
    return source;
  }

  std::optional<ProxyState> state(const Uuid& card) const {
    auto found = m_model.proxies().states().find(card);
    if (found == m_model.proxies().states().end()) return std::nullopt;
    return found->second;
  }
  bool stateIs(const Uuid& card, ProxyState::Kind kind) const {
    std::optional<ProxyState> current = state(card);
    return current && current->kind() == kind;
  }

  TempTree m_tree;
  ModelServices m_services;
  ProjectDrives m_drives;
  GatedTranscoder m_transcoder;
  AppModel m_model;
};

// A and B verify while nothing runs: A is made while B waits, B only after A's last clip; both
// end complete on the main drive and the backup.
TEST_F(AppModelProxies, OneCardAtATime_ACompleteOnEveryDriveBeforeBStarts) {
  DetectedSource a = verifiedCard("Card01", 2);
  DetectedSource b = verifiedCard("Card02", 1);
  EXPECT_EQ(folderOf(m_model, a), std::nullopt);

  Access::queueProxies(m_model, a, false);
  Access::queueProxies(m_model, b, false);
  EXPECT_TRUE(m_model.proxies().isMaking());
  ASSERT_TRUE(waitFor([&] { return m_transcoder.started().size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return stateIs(a.id(), ProxyState::Kind::making); }));
  EXPECT_EQ(state(b.id()), ProxyState::waiting());
  EXPECT_EQ(Access::proxyOrder(m_model).current, a.id());
  EXPECT_EQ(m_model.proxies().cardsMissing(), 0);  // both are queued

  m_transcoder.allow(1000);
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().isMaking(); }));
  EXPECT_EQ(state(a.id()), ProxyState::done());
  EXPECT_EQ(state(b.id()), ProxyState::done());
  EXPECT_EQ(m_transcoder.started(),
            (std::vector<std::string>{"Card01/C0001.MP4", "Card01/C0002.MP4", "Card02/C0001.MP4"}));
  EXPECT_EQ(m_model.proxies().tallies().at(a.id()).made, 2);
  EXPECT_EQ(folderOf(m_model, a), proxyFolder(0, "Card01"));
  for (const auto& [card, clips] : {std::pair{"Card01", 2}, std::pair{"Card02", 1}}) {
    ProxyJob job(cardFolder(0, card), proxyFolder(0, card), m_drives.root(0),
                 {{m_drives.root(1), proxyFolder(1, card)}}, CardType::unknown);
    ProxyPlanner::Missing missing = ProxyPlanner::missing(job);
    EXPECT_EQ(missing.clips, clips) << card;
    EXPECT_TRUE(missing.isComplete()) << card;
  }
  // Made again only when asked, and then not while done.
  m_model.proxies().make(a);
  EXPECT_FALSE(m_model.proxies().isMaking());
}

// Turning the setting off while A runs with a clip left and B and C wait: B and C stop at once,
// A at its next clip, unmirrored; "Make Proxies" starts A again with its tally cleared.
TEST_F(AppModelProxies, SettingTurnedOffMidCard_StopsTheWaitingAndTheRunningCard) {
  DetectedSource a = verifiedCard("Card01", 2);
  DetectedSource b = verifiedCard("Card02", 1);
  DetectedSource c = verifiedCard("Card03", 1);
  for (const DetectedSource* source : {&a, &b, &c}) Access::queueProxies(m_model, *source, false);
  ASSERT_TRUE(waitFor([&] { return m_transcoder.started().size() == 1; }));

  m_services.settings().setMakeProxies(false);
  const ProxyState stopped = ProxyState::failed(ProxyText::stopped);
  EXPECT_EQ(state(b.id()), stopped);
  EXPECT_EQ(state(c.id()), stopped);
  EXPECT_TRUE(Access::proxyOrder(m_model).pending.empty());

  m_transcoder.allow(1000);
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().isMaking(); }));
  EXPECT_EQ(state(a.id()), stopped);
  EXPECT_EQ(m_model.proxies().tallies().at(a.id()).made, 1);
  EXPECT_EQ(m_transcoder.started(), std::vector<std::string>{"Card01/C0001.MP4"});
  EXPECT_FALSE(fs::exists(proxyFolder(1, "Card01")));
  EXPECT_EQ(m_model.proxies().cardsMissing(), 3);

  // With the setting off a newly verified card gets no state; asking still makes it.
  DetectedSource d = verifiedCard("Card04", 1);
  Access::queueProxies(m_model, d, false);
  EXPECT_EQ(state(d.id()), std::nullopt);

  m_model.proxies().make(a);
  EXPECT_EQ(state(a.id()), ProxyState::waiting());
  EXPECT_EQ(m_model.proxies().tallies().count(a.id()), 0U);
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().isMaking(); }));
  EXPECT_EQ(state(a.id()), ProxyState::done());
  EXPECT_TRUE(fs::exists(proxyFolder(1, "Card01") / "CLIP/C0002.mov"));
}

// The decision for cards that get no proxies here.
TEST_F(AppModelProxies, DecisionWithoutProxies) {
  DetectedSource backupOnly = verifiedCard("Card01", 1, {1});
  DetectedSource raw = verifiedCard("Card02", 1, {0, 1}, CardType::canonRaw);
  Access::queueProxies(m_model, backupOnly, false);
  Access::queueProxies(m_model, raw, false);
  EXPECT_EQ(state(backupOnly.id()), ProxyState::failed(ProxyText::noMainCopy));
  EXPECT_EQ(state(raw.id()), ProxyState::unsupported());
  EXPECT_FALSE(m_model.proxies().isMaking());
  EXPECT_EQ(m_model.proxies().cardsMissing(), 0);
  m_model.proxies().make(backupOnly);
  EXPECT_FALSE(m_model.proxies().isMaking());
}

// A card verifies while its main drive hangs: the card is queued at once and its copy on the
// main drive is looked for on the run's thread when its turn comes; a copy gone by then leaves
// the card with no state, "Make Proxies" still offered.
TEST_F(AppModelProxies, ACardVerifiedWhileTheMainDriveHangsIsQueuedAtOnce) {
  DetectedSource a = verifiedCard("Card01", 1);
  DetectedSource b = verifiedCard("Card02", 1);
  fs::remove_all(cardFolder(0, "Card02"));
  // The main drive's folder becomes a view that can hang, of the same files.
  const fs::path backing = m_tree.path() / "main-backing";
  fs::rename(m_drives.root(0), backing);
  fs::create_directory(m_drives.root(0));
  std::optional<testing::StallingDrive> drive;
  try {
    drive.emplace(backing, m_drives.root(0));
  } catch (const std::exception& error) {
    fs::remove(m_drives.root(0));
    fs::rename(backing, m_drives.root(0));
    if (testing::isContinuousIntegration()) FAIL() << error.what();
    GTEST_SKIP() << error.what();
  }

  drive->stall(std::chrono::seconds(10));
  Access::queueProxies(m_model, a, false);
  Access::queueProxies(m_model, b, false);
  EXPECT_TRUE(drive->stalled()) << "the GUI thread waited for the hung drive";
  EXPECT_EQ(state(a.id()), ProxyState::waiting());
  EXPECT_EQ(state(b.id()), ProxyState::waiting());
  EXPECT_TRUE(m_model.proxies().isMaking());

  drive->answer();
  m_transcoder.allow(1000);
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().isMaking(); }));
  EXPECT_EQ(state(a.id()), ProxyState::done());
  EXPECT_EQ(state(b.id()), std::nullopt);
  EXPECT_EQ(m_transcoder.started(), std::vector<std::string>{"Card01/C0001.MP4"});
  EXPECT_EQ(folderOf(m_model, b), std::nullopt);
  EXPECT_EQ(m_model.proxies().cardsMissing(), 1);  // Card02 offers "Make Proxies" again
}

// Earlier cards come from the record: a video and an audio card of an earlier day, a card of
// this session left out. With the main drive unplugged no earlier card offers proxies.
TEST_F(AppModelProxies, EarlierCards_AndTheirInformationWithTheMainDriveUnplugged) {
  makeClips(cardFolder(0, "Card07"), 1);
  DetectedSource current = verifiedCard("Card01", 1);
  OpenProject project = m_drives.project();
  auto record = [](std::string path, MediaKind kind, std::string camera, std::string card) {
    return FileRecord(path, 10, {}, "0123456789abcdef", kDay.name(), std::move(camera),
                      std::move(card), true, kind, std::nullopt);
  };
  project.state.records = {record("CLIP/C0001.MP4", MediaKind::video, "A-Cam", "Card07"),
                           record("ZOOM0001.WAV", MediaKind::audio, "Audio-F8n", "Card01"),
                           record("CLIP/C0001.MP4", MediaKind::video, "A-Cam", "Card01"),
                           record("x.MP4", MediaKind::video, "A-Cam", "../Card09")};
  Access::setRecord(m_model, project);
  EXPECT_TRUE(testing::stepsDone(m_model));

  std::vector<OffloadedCard> earlier = m_model.earlierCards();
  std::vector<std::string> titles;
  for (const OffloadedCard& card : earlier) titles.push_back(card.card);
  EXPECT_EQ(titles, (std::vector<std::string>{"../Card09", "Card07", "Card01"}));

  Access::refreshEarlierProxies(m_model);
  ASSERT_TRUE(waitFor([&] { return m_model.proxies().earlierInfo().size() == 2; }));
  const OffloadedCard& card07 = earlier[1];
  const EarlierProxyInfo& info = m_model.proxies().earlierInfo().at(card07.id);
  ASSERT_TRUE(info.job.has_value());
  EXPECT_EQ(info.job->proxyCardRoot(), proxyFolder(0, "Card07"));
  ASSERT_TRUE(info.missing.has_value());
  EXPECT_EQ(info.missing->clips, 1);
  EXPECT_EQ(info.missing->missingOnMain, 1);
  // The unsafe names get no folder: nothing is looked at or made for them.
  EXPECT_EQ(m_model.proxies().earlierInfo().at(earlier[0].id), EarlierProxyInfo{});
  EXPECT_FALSE(m_model.proxies().canMake(earlier[0]));
  EXPECT_TRUE(m_model.proxies().canMake(card07));
  EXPECT_EQ(folderOf(m_model, earlier[0]), std::nullopt);
  EXPECT_EQ(m_model.proxies().cardsMissing(), 2);  // Card07 and this session's Card01

  fs::rename(m_drives.root(0), m_tree.path() / "unplugged");
  Access::refreshEarlierProxies(m_model);
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().earlierInfo().at(card07.id).job; }));
  EXPECT_EQ(m_model.proxies().earlierInfo().at(card07.id), EarlierProxyInfo{});
  EXPECT_FALSE(m_model.proxies().canMake(card07));
  EXPECT_EQ(m_model.proxies().cardsMissing(), 1);
  fs::rename(m_tree.path() / "unplugged", m_drives.root(0));

  // "Make All Missing Proxies" queues the earlier card ahead of this session's; once made, the
  // earlier card is complete and no longer counted.
  Access::refreshEarlierProxies(m_model);
  ASSERT_TRUE(
      waitFor([&] { return m_model.proxies().earlierInfo().at(card07.id).job.has_value(); }));
  EXPECT_EQ(m_model.proxies().cardsMissing(), 2);
  m_model.proxies().makeAllMissing();
  EXPECT_EQ(Access::proxyOrder(m_model).current, card07.id);
  EXPECT_EQ(Access::proxyOrder(m_model).pending, std::vector<Uuid>{current.id()});
  m_transcoder.allow(1000);
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().isMaking(); }));
  EXPECT_EQ(m_transcoder.started(),
            (std::vector<std::string>{"Card07/C0001.MP4", "Card01/C0001.MP4"}));
  ASSERT_TRUE(waitFor([&] {
    const EarlierProxyInfo& after = m_model.proxies().earlierInfo().at(card07.id);
    return after.missing && after.missing->isComplete();
  }));
  EXPECT_FALSE(m_model.proxies().canMake(card07));
  EXPECT_EQ(m_model.proxies().cardsMissing(), 0);
  EXPECT_EQ(folderOf(m_model, card07), proxyFolder(0, "Card07"));
}

// An earlier card asked for while its main drive is away: the pipeline finds no card folder and
// the card shows "Drive disconnected"; with the drive back the failed card is offered again.
TEST_F(AppModelProxies, EarlierCardWithItsDriveGone_ShowsDriveDisconnected) {
  makeClips(cardFolder(0, "Card05"), 1);
  OpenProject project = m_drives.project();
  project.state.records = {FileRecord("CLIP/C0001.MP4", 10, {}, "0123456789abcdef", kDay.name(),
                                      "A-Cam", "Card05", true, MediaKind::video, std::nullopt)};
  Access::setRecord(m_model, project);
  EXPECT_TRUE(testing::stepsDone(m_model));
  ASSERT_EQ(m_model.earlierCards().size(), 1U);
  const OffloadedCard card = m_model.earlierCards().front();
  Access::refreshEarlierProxies(m_model);
  ASSERT_TRUE(waitFor([&] { return m_model.proxies().earlierInfo().count(card.id) > 0; }));
  ASSERT_TRUE(m_model.proxies().canMake(card));

  // Whether the card was still queued at every change the views hear of.
  std::vector<bool> queuedAtChange;
  QObject listener;
  QObject::connect(&m_model.proxies(), &ProxyController::statesChanged, &listener,
                   [&] { queuedAtChange.push_back(m_model.proxies().order().isQueued(card.id)); });
  fs::rename(m_drives.root(0), m_tree.path() / "unplugged");
  m_model.proxies().make(card);
  EXPECT_EQ(state(card.id), ProxyState::waiting());
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().isMaking(); }));
  EXPECT_EQ(state(card.id), ProxyState::failed(ProxyPipeline::kDriveDisconnected));
  EXPECT_EQ(m_model.proxies().tallies().at(card.id).failure, ProxyPipeline::kDriveDisconnected);
  EXPECT_TRUE(m_transcoder.started().empty());
  ASSERT_FALSE(queuedAtChange.empty());
  EXPECT_FALSE(queuedAtChange.back()) << "the views never heard that the card left the order";
  // The loop's end looked again: without the main drive there is nothing to offer.
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().earlierInfo().at(card.id).job; }));
  EXPECT_FALSE(m_model.proxies().canMake(card));

  fs::rename(m_tree.path() / "unplugged", m_drives.root(0));
  Access::refreshEarlierProxies(m_model);
  ASSERT_TRUE(waitFor([&] { return m_model.proxies().earlierInfo().at(card.id).job.has_value(); }));
  EXPECT_TRUE(m_model.proxies().canMake(card));
  EXPECT_EQ(m_model.proxies().cardsMissing(), 1);
}

// Closing the project while a card is made cancels its pipeline; the next project's first card
// starts only after that pipeline has ended, and the old card's results stay out of it.
TEST_F(AppModelProxies, ClosingWhileACardIsMade_TheNextProjectWaitsForThatPipeline) {
  m_transcoder.holdThroughCancel();
  DetectedSource a = verifiedCard("Card01", 2);
  Access::queueProxies(m_model, a, false);
  ASSERT_TRUE(waitFor([&] { return m_transcoder.started().size() == 1; }));

  Access::close(m_model);
  EXPECT_TRUE(m_model.proxies().states().empty());
  EXPECT_FALSE(m_model.proxies().isMaking());
  Access::show(m_model, m_drives.project());
  DetectedSource b = verifiedCard("Card02", 1);
  Access::queueProxies(m_model, b, false);
  EXPECT_FALSE(
      waitFor([&] { return m_transcoder.started().size() > 1; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(state(b.id()), ProxyState::waiting());

  m_transcoder.allow(1000);
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().isMaking(); }));
  EXPECT_EQ(m_transcoder.started(),
            (std::vector<std::string>{"Card01/C0001.MP4", "Card02/C0001.MP4"}));
  EXPECT_EQ(state(b.id()), ProxyState::done());
  EXPECT_EQ(state(a.id()), std::nullopt);
  EXPECT_FALSE(fs::exists(proxyFolder(1, "Card01")));
}

// The whole road: a card offloaded through the real queue to the main drive and the backup gets
// its proxies by itself once it is safe to format; they end complete on both drives, and the
// machine stays awake while they are made, after the copies have ended.
class OffloadThenProxies : public ::testing::Test {
 protected:
  OffloadThenProxies()
      : m_services(m_tree.makeFolder("config")),
        m_logind(m_buses.system),
        m_drives(m_tree),
        m_model(m_services.settings(), m_services.recents(),
                AppModel::DesktopConnections{m_buses.session.connect(), m_buses.system.connect()}) {
    AppModel::SessionSetup setup;
    setup.driveFolders = {m_tree.makeFolder("no-drives")};
    m_model.setSessionSetup(std::move(setup));
    Access::setPipelineMaker(m_model, [this](ProxyScale scale, ProxyCodec codec) {
      return m_transcoder.pipeline(scale, codec);
    });
  }
  ~OffloadThenProxies() override { m_transcoder.allow(1000); }

  TempTree m_tree;
  ModelServices m_services;
  testing::PrivateBuses m_buses;
  testing::FakeLogind m_logind;
  ProjectDrives m_drives;
  GatedTranscoder m_transcoder;
  AppModel m_model;
};

TEST_F(OffloadThenProxies, ACardSafeToFormatGetsCompleteProxiesOnEveryDrive) {
  const fs::path cardRoot = m_tree.makeFolder("cards/FX3");
  testing::writeSonyCard(cardRoot);
  Access::show(m_model, m_drives.project());
  m_model.addSourceFolder(cardRoot);
  ASSERT_TRUE(waitFor([&] { return m_model.sources().size() == 1U; }));
  const Uuid id = m_model.sources().front().id();
  ASSERT_TRUE(waitFor([&] { return !m_model.source(id)->isScanning; }));
  EXPECT_EQ(m_model.source(id)->cardType, CardType::sony);
  m_model.assign("A", id);
  // Both project folders lie on one file system here, which the start check calls one drive.
  m_model.offloads().offload();
  EXPECT_TRUE(testing::stepsDone(m_model));
  ASSERT_TRUE(m_model.pendingAlert());
  EXPECT_EQ(m_model.pendingAlert()->id(), "singleDrive");
  m_model.setPendingAlert(std::nullopt);
  m_model.offloads().setSingleDriveConfirmed(true);
  m_model.offloads().offload();
  EXPECT_TRUE(testing::stepsDone(m_model));
  ASSERT_EQ(m_model.source(id)->halves.size(), 1U)
      << (m_model.presentedError() ? m_model.presentedError()->message().toStdString() : "")
      << (m_model.pendingAlert() ? m_model.pendingAlert()->id() : "");

  // Copied, verified and announced; the proxies start and hold the machine awake.
  ASSERT_TRUE(waitFor([&] { return m_transcoder.started().size() == 1; }));
  EXPECT_FALSE(m_model.isBusy());
  EXPECT_TRUE(m_model.proxies().isMaking());
  ASSERT_TRUE(waitFor([&] { return m_logind.heldCount() == 1; }));
  // A later snapshot of the queue changes nothing of that.
  QTest::qWait(200);
  EXPECT_EQ(m_logind.heldCount(), 1);

  m_transcoder.allow(1000);
  ASSERT_TRUE(waitFor([&] { return !m_model.proxies().isMaking(); }));
  EXPECT_EQ(m_model.proxies().states().at(id), ProxyState::done());
  ASSERT_TRUE(waitFor([&] { return m_logind.heldCount() == 0; }));

  const QueuedCard& half = *m_model.offloads().queuedCard(m_model.source(id)->halves.front());
  const CardPlan& plan = half.plan;
  std::vector<fs::path> proxies;
  for (std::size_t drive = 0; drive < 2; ++drive) {
    proxies.push_back(ProxyPlanner::proxyCardFolder(m_drives.root(drive), plan.day.name(),
                                                    plan.groupFolderName, plan.cardFolderName));
    EXPECT_TRUE(fs::is_regular_file(proxies.back() / "PRIVATE/M4ROOT/CLIP/C0001.mov"))
        << proxies.back();
  }
  ProxyJob job(plan.destinations.front(), proxies[0], m_drives.root(0),
               {{m_drives.root(1), proxies[1]}}, CardType::sony);
  ProxyPlanner::Missing missing = ProxyPlanner::missing(job);
  EXPECT_EQ(missing.clips, 1);
  EXPECT_TRUE(missing.isComplete());
  EXPECT_EQ(folderOf(m_model, *m_model.source(id)), proxies[0]);
}

}  // namespace
}  // namespace ardentwick
