// The road of one card through the model, end to end: a generated card on a loop-mounted image
// offloaded to a loop-mounted ext4 drive and a FUSE exFAT drive, with the real watcher, queue,
// copy engine, recorder and report writer, and fake desktop services on private buses.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/desktop_bus.h"
#include "engine/platform/paths.h"
#include "engine/project/layout.h"
#include "engine/project/project_store.h"
#include "engine/reports/report_list.h"
#include "tests/app/model/card_mounts.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/model/offload_fixture.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/fake_notifications.h"
#include "tests/app/support/fake_udisks.h"
#include "tests/app/support/private_bus.h"
#include "tests/support/fixtures.h"
#include "tests/support/mounts.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::filesBelow;
using testing::Mount;
using testing::MountKind;
using testing::Mounts;
using testing::ProjectDrives;
using testing::TempTree;
using testing::waitFor;
using Access = AppModelTestAccess;

// What a card holds, below its root: two clips with timecode and a photo.
const std::vector<std::string> kClips = {"CONTENTS/CLIPS001/A001C001.MOV",
                                         "CONTENTS/CLIPS001/A001C002.MOV"};
const std::string kPhoto = "DCIM/100CANON/IMG_0001.JPG";

void writeCard(const fs::path& root) {
  fs::create_directories(root / "CONTENTS/CLIPS001");
  fs::create_directories(root / "DCIM/100CANON");
  testing::ClipOptions options;
  options.timecode = "01:00:00:00";
  options.make = "Canon";
  options.model = "EOS C70";
  for (const std::string& clip : kClips) testing::makeClip(root / clip, options);
  testing::makeJpeg(root / kPhoto);
}

// A card offloaded to a loop-mounted ext4 drive and a FUSE exFAT drive.
class OffloadTest : public testing::OffloadFixture {
 protected:
  // The drives and the card, mounted; the project made on the two drives.
  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4, MountKind::exfat);
    // Big enough for the start check's headroom of 512 MB; the images are sparse.
    m_main.emplace(m_mounts.mountExt4("MAIN_SSD", "8c7b6a5d-4e3f-4a2b-9c1d-0e9f8a7b6c5d", 600));
    m_backup.emplace(m_mounts.mountExfat(600, "BACKUP"));
    m_card.emplace(m_mounts.mountExt4("C70_CARD", "9d8c7b6a-5e4f-4b3c-8d2e-1f0a9b8c7d6e", 32));
    writeCard(m_card->path());
    m_drives.emplace(m_tree, std::vector<fs::path>{m_main->path(), m_backup->path()});
  }
};

TEST_F(OffloadTest, ACardOffloadedToTwoDrivesIsRecordedReportedAndAnnouncedOnce) {
  const Uuid id = openWithCard(m_card->path());
  // The offload is queued once the model's checks of the drives land, and a small card may be
  // copied before the test looks: whether the model was busy is seen as its states change.
  bool wasBusy = false;
  const QMetaObject::Connection watch =
      QObject::connect(&model().offloads(), &OffloadController::cardStatesChanged, &model(),
                       [&] { wasBusy = wasBusy || model().isBusy(); });
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_EQ(model().source(id)->halves.size(), 2u)
      << (model().pendingAlert() ? model().pendingAlert()->id() : "no alert") << " "
      << (model().presentedError() ? model().presentedError()->message().toStdString() : "")
      << " destinations " << model().destinationSpaces().size() << " ready "
      << SourceList::ready(model().sources()).size();
  QObject::disconnect(watch);
  EXPECT_TRUE(wasBusy);
  ASSERT_TRUE(waitFor([&] { return ended(id); }, std::chrono::seconds(60)));
  ASSERT_TRUE(verified(id));
  ASSERT_TRUE(waitFor([&] { return m_logind.heldCount() == 0 && !notices().empty(); }));
  EXPECT_GE(m_logind.inhibitions().size(), 1u);
  QTest::qWait(300);
  EXPECT_EQ(notices(), std::vector<std::string>{"A-Cam Card01 is safe to format"});

  for (std::size_t drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(filesBelow(captured(drive, MediaKind::video, "Card01")), kClips);
    EXPECT_EQ(filesBelow(captured(drive, MediaKind::photo, "Card01")),
              std::vector<std::string>{kPhoto});
    for (const std::string& clip : kClips) {
      EXPECT_EQ(testing::runCommandOrThrow(
                    {"cmp", (m_card->path() / clip).string(),
                     (captured(drive, MediaKind::video, "Card01") / clip).string()}),
                "");
    }
    // The record names every file; a PDF and an MHL per half.
    const fs::path record = Layout::stateFile(m_drives->root(drive));
    std::ifstream in(record);
    const std::string json((std::istreambuf_iterator<char>(in)), {});
    for (const std::string& clip : kClips) {
      EXPECT_NE(json.find(fs::path(clip).filename().string()), std::string::npos) << clip;
    }
    EXPECT_NE(json.find("IMG_0001.JPG"), std::string::npos);
    EXPECT_NE(json.find("EOS C70"), std::string::npos);
    std::vector<std::string> reports = filesBelow(Layout::reportsDir(m_drives->root(drive)));
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& name) { return name.ends_with(".pdf"); }),
              2);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& name) { return name.ends_with(".mhl"); }),
              2);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const std::string& name) {
                              return name.find("_Photos") != std::string::npos;
                            }),
              2);
  }
  // The camera's letter is kept for its next cards.
  ASSERT_EQ(model().project()->state.cameraAssignments.size(), 1u);
  EXPECT_NE(model().project()->state.cameraAssignments.begin()->first.find("C70"),
            std::string::npos);
  EXPECT_EQ(model().project()->state.cameraAssignments.begin()->second, "A");
  ASSERT_TRUE(waitFor([&] { return model().reports().size() == 2; }));
  EXPECT_TRUE(Access::missingReports(model()).empty());
  EXPECT_TRUE(Access::failures(model()).empty());

  // The same card put back: a new entry whose clips are all backed up; "new only" copies
  // nothing, records nothing and writes no report, and the card is safe to format again.
  const std::vector<std::string> reportsBefore = filesBelow(Layout::reportsDir(m_drives->root(0)));
  const std::string device = m_card->device();
  m_card->unmount();
  ASSERT_TRUE(waitFor([&] { return !model().source(id)->isConnected; }));
  testing::Remount again = testing::Remount::ext4(device, m_mounts.root() / "C70_CARD 1");
  const Uuid second = cardListed(again.path());
  ASSERT_NE(second, id);
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(model().pendingAlert());
  ASSERT_TRUE(std::holds_alternative<PendingAlert::Duplicates>(model().pendingAlert()->value));
  EXPECT_EQ(std::get<PendingAlert::Duplicates>(model().pendingAlert()->value).sourceId, second);
  EXPECT_TRUE(model().source(second)->halves.empty());
  model().offloads().resolveDuplicates(DuplicateChoice::newOnly, second);
  EXPECT_TRUE(testing::stepsDone(model()));
  EXPECT_FALSE(model().pendingAlert());
  ASSERT_TRUE(waitFor([&] { return ended(second); }, std::chrono::seconds(60)));
  EXPECT_TRUE(verified(second));
  for (std::size_t drive = 0; drive < 2; ++drive) {
    EXPECT_TRUE(filesBelow(captured(drive, MediaKind::video, "Card02")).empty());
    EXPECT_TRUE(filesBelow(captured(drive, MediaKind::photo, "Card02")).empty());
  }
  EXPECT_EQ(filesBelow(Layout::reportsDir(m_drives->root(0))), reportsBefore);
  ASSERT_TRUE(waitFor([&] { return notices().size() == 2; }));
  // The notice names where the card's files are, not the folder planned and never made.
  EXPECT_EQ(notices()[1], "A-Cam Card01 is safe to format");
  EXPECT_FALSE(fs::exists(captured(0, MediaKind::video, "Card02")));
  // The hold's descriptor is closed here at once; the bus's own copies close a moment later.
  EXPECT_TRUE(waitFor([&] { return m_logind.heldCount() == 0; }));
}

// The sync controller follows the day with no Sync tab made: its rows are read again once the
// copying ends, and when a project drive goes or comes back.
TEST_F(OffloadTest, TheSyncRowsFollowTheDayWithNoSyncTab) {
  const Uuid id = openWithCard(m_card->path());
  SyncController& sync = model().sync();
  ASSERT_TRUE(waitFor([&] { return sync.isLoaded(); }));
  EXPECT_TRUE(sync.days().empty()) << "a new project has no footage yet";
  EXPECT_EQ(sync.readableRoot(), m_drives->root(0));

  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(waitFor([&] { return ended(id); }, std::chrono::seconds(60)));
  ASSERT_TRUE(verified(id));
  ASSERT_TRUE(waitFor([&] { return sync.days().size() == 1; }))
      << "the rows were not read again when copying ended";
  const SyncController::DayRow& day = sync.days().front();
  EXPECT_EQ(day.cameraCounts(), (std::vector<SyncController::GroupCount>{{"A-Cam", 2}}));
  EXPECT_TRUE(day.audioCounts().empty());

  // The main drive pulled: the backup is read; put back at its place: the main drive again.
  const std::string device = m_main->device();
  m_main->unmount();
  ASSERT_TRUE(waitFor([&] { return sync.readableRoot() == m_drives->root(1); }));
  EXPECT_EQ(sync.days().size(), 1u);
  testing::Remount again = testing::Remount::ext4(device, m_main->path());
  ASSERT_TRUE(waitFor([&] { return sync.readableRoot() == m_drives->root(0); }));
  EXPECT_EQ(sync.days().size(), 1u);
}

TEST_F(OffloadTest, AHalfFailedThroughABlockedDriveVerifiesAfterRetry) {
  const Uuid id = openWithCard(m_card->path());
  // The main drive refuses every write from now on. The template made its footage folder but
  // not the photos' one, which cannot be made now: the queue takes the photo half's drive for
  // gone, and the retry has to make that folder again.
  ASSERT_FALSE(fs::exists(Layout::capturedRoot(m_drives->root(0), MediaKind::photo)));
  testing::runCommandOrThrow({"mount", "-o", "remount,ro", m_main->path().string()});
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(waitFor([&] { return ended(id); }, std::chrono::seconds(60)));
  std::vector<CardState> states = statesOf(id);
  ASSERT_EQ(states.size(), 2u);
  for (const CardState& state : states) {
    EXPECT_TRUE(std::holds_alternative<CardState::Failed>(state.value));
  }
  EXPECT_TRUE(notices().empty());

  testing::runCommandOrThrow({"mount", "-o", "remount,rw", m_main->path().string()});
  model().setPresentedError(std::nullopt);
  model().offloads().retry(id);
  const bool retried =
      waitFor([&] { return verified(id) && !model().isBusy(); }, std::chrono::seconds(60));
  for (const CardState& state : statesOf(id)) {
    if (const auto* failed = std::get_if<CardState::Failed>(&state.value)) {
      ADD_FAILURE() << "still failed: " << failed->message;
    }
  }
  if (model().presentedError()) ADD_FAILURE() << model().presentedError()->message().toStdString();
  ASSERT_TRUE(retried);
  EXPECT_TRUE(Access::failures(model()).empty());
  EXPECT_TRUE(Access::missingReports(model()).empty());
  EXPECT_FALSE(model().presentedError());
  for (std::size_t drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(filesBelow(captured(drive, MediaKind::video, "Card01")), kClips);
    EXPECT_EQ(filesBelow(captured(drive, MediaKind::photo, "Card01")),
              std::vector<std::string>{kPhoto});
  }
  ASSERT_TRUE(waitFor([&] { return notices().size() == 1; }));
}

TEST_F(OffloadTest, ADrivePulledMidCopyEndsTheHalfWithNothingOnTheSystemDisk) {
  model(kClips[1]);
  const Uuid id = openWithCard(m_card->path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(waitFor([&] { return m_gate->reached(); }));
  const fs::path folder = m_backup->path();
  m_backup->unmount();
  m_gate->open();
  ASSERT_TRUE(waitFor([&] { return ended(id); }, std::chrono::seconds(60)));
  const std::vector<CardState> states = statesOf(id);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0], CardState::failed("Drive disconnected"));
  // The mount folder left behind lies on the system disk: nothing was written there.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_TRUE(notices().empty());
  ASSERT_TRUE(waitFor([&] { return m_logind.heldCount() == 0; }));
  ASSERT_TRUE(waitFor([&] { return !model().destinationInfo().at(1).isConnected; }));
}

TEST_F(OffloadTest, ACardPulledMidCopyEndsAsCardDisconnected) {
  model(kClips[1]);
  const Uuid id = openWithCard(m_card->path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(waitFor([&] { return m_gate->reached(); }));
  m_card->unmount();
  m_gate->open();
  ASSERT_TRUE(waitFor([&] { return ended(id); }, std::chrono::seconds(60)));
  EXPECT_EQ(statesOf(id).at(0), CardState::failed("Card disconnected"));
  // Started, so it stays listed, disconnected, and cannot be retried until it is back.
  ASSERT_TRUE(waitFor([&] { return !model().source(id)->isConnected; }));
  model().offloads().retry(id);
  EXPECT_EQ(statesOf(id).at(0), CardState::failed("Card disconnected"));
}

TEST_F(OffloadTest, OnlyAVerifiedCardIsEjectedAndARefusalSaysWhy) {
  model(kClips[1]);
  const Uuid id = openWithCard(m_card->path());
  const QString device = QString::fromStdString(m_card->device());
  m_udisks.addDrive(QStringLiteral("CardReader"), true, true);
  m_udisks.addBlock(device, QStringLiteral("CardReader"));
  m_udisks.onUnmount = [&](const QString&) { m_card->unmount(); };
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(waitFor([&] { return m_gate->reached(); }));
  model().eject(id);  // copying: a card that is not safe to take out stays
  QTest::qWait(200);
  EXPECT_TRUE(m_udisks.calls().isEmpty());
  m_gate->open();
  ASSERT_TRUE(waitFor([&] { return verified(id); }, std::chrono::seconds(60)));

  m_udisks.refuse(
      QStringLiteral("Unmount"), QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"),
      QStringLiteral("Error unmounting ") + device + QStringLiteral(": target is busy"));
  model().eject(id);
  // A loaded machine may leave the GUI thread unscheduled past a call's timeout; the disk
  // service answers meanwhile, as its own process would.
  std::this_thread::sleep_for(std::chrono::milliseconds(DesktopBus::kCallTimeoutMs + 1000));
  ASSERT_TRUE(waitFor([&] { return model().presentedError().has_value(); }));
  EXPECT_EQ(model().presentedError()->title(), QStringLiteral("Couldn't eject C70_CARD."));
  // What to do about it; the system's own words go to the log.
  EXPECT_EQ(model().presentedError()->message(),
            DriveEjector::sentence(DriveEjector::Problem::busy));
  EXPECT_TRUE(model().source(id)->isConnected);

  m_udisks.allow(QStringLiteral("Unmount"));
  model().setPresentedError(std::nullopt);
  model().eject(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(DesktopBus::kCallTimeoutMs + 1000));
  // Unmounted, then the reader ejects the card; the started card stays listed, disconnected.
  ASSERT_TRUE(waitFor([&] { return !model().source(id)->isConnected; }));
  ASSERT_TRUE(waitFor([&] { return m_udisks.calls().size() == 5; }));
  EXPECT_EQ(
      m_udisks.calls(),
      (QStringList{QStringLiteral("ResolveDevice ") + device, QStringLiteral("Unmount ") + device,
                   QStringLiteral("ResolveDevice ") + device, QStringLiteral("Unmount ") + device,
                   QStringLiteral("Eject CardReader")}));
  EXPECT_FALSE(model().presentedError());
}

// Before anything is queued: every card needs its camera, then the start check asks its
// questions. Both roots here lie on one disk, which counts once with both roots.
TEST(OffloadStartTest, TheCameraQuestionThenTheStartCheckComeFirst) {
  TempTree tree;
  testing::ModelServices services(tree.makeFolder("config"));
  ProjectDrives drives(tree);
  AppModel model(services.settings(), services.recents());
  model.setSessionSetup(testing::ownDrives(tree.makeFolder("mounted")));
  Access::show(model, drives.project());
  const std::vector<DestinationSpace> spaces = model.destinationSpaces();
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0].rootCount, 2);
  EXPECT_EQ(spaces[0].name, model.destinationInfo().at(0).name);

  const fs::path first = tree.makeFolder("cards/First");
  const fs::path second = tree.makeFolder("cards/Second");
  fs::create_directories(first / "CLIP");
  fs::create_directories(second / "CLIP");
  testing::makeClip(first / "CLIP/C0001.MP4");
  testing::makeClip(second / "CLIP/C0001.MP4");
  model.addSourceFolder(first);
  model.addSourceFolder(second);
  ASSERT_TRUE(waitFor([&] { return model.sources().size() == 2 && model.pickerSource(); }));
  ASSERT_TRUE(waitFor([&] {
    return std::none_of(model.sources().begin(), model.sources().end(),
                        [](const DetectedSource& source) { return source.isScanning; });
  }));
  const Uuid firstId = model.sources()[0].id();
  const Uuid secondId = model.sources()[1].id();
  model.assign("A", firstId);
  model.setPickerSource(std::nullopt);
  model.offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model));
  EXPECT_EQ(model.pickerSource(), secondId);
  EXPECT_FALSE(model.pendingAlert());
  EXPECT_TRUE(model.source(firstId)->halves.empty());

  // One drive whose space is short of what both roots need together.
  model.assign("B", secondId);
  const std::int64_t free = spaces[0].available;
  std::vector<DetectedSource> sources = model.sources();
  sources[1].setFiles({{"CLIP/C0001.MP4", free / 2 + 1, {}}});
  model.setSources(sources);
  model.offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model));
  ASSERT_TRUE(model.pendingAlert());
  EXPECT_TRUE(std::holds_alternative<PendingAlert::InsufficientSpace>(model.pendingAlert()->value));
  EXPECT_TRUE(model.source(firstId)->halves.empty());
}

// The program killed in the middle of a copy: a child process (this test program again) runs the
// offload and is killed while it holds before the second clip; started again, the model
// resumes the card into its own folder.
constexpr const char* kChildVariable = "ARDENTWICK_OFFLOAD_CHILD";

TEST_F(OffloadTest, AnOffloadKilledMidCopyResumesIntoItsFolder) {
  QProcess child;
  QProcessEnvironment environment = m_buses.environment();
  environment.insert(
      QString::fromUtf8(kChildVariable),
      QString::fromStdString(m_drives->root(0).string() + "\n" + m_drives->root(1).string() + "\n" +
                             m_card->path().string() + "\n" + m_mounts.root().string() + "\n" +
                             m_tree.at("child").string()));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=OffloadChild.DISABLED_OffloadsUntilKilled"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(child.waitForStarted());
  // The first clip is in place on both drives before the child holds at the second.
  const fs::path marker = m_tree.at("child/holding");
  ASSERT_TRUE(waitFor([&] { return fs::exists(marker); }, std::chrono::seconds(60)));
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished());

  const Uuid id = openWithCard(m_card->path());
  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  EXPECT_TRUE(model().offloads().resumedSources().count(id) > 0);
  ASSERT_TRUE(waitFor([&] { return ended(id); }, std::chrono::seconds(60)));
  EXPECT_TRUE(verified(id));
  for (std::size_t drive = 0; drive < 2; ++drive) {
    SCOPED_TRACE(drive);
    EXPECT_EQ(filesBelow(captured(drive, MediaKind::video, "Card01")), kClips);
    EXPECT_FALSE(fs::exists(captured(drive, MediaKind::video, "Card02")));
  }
  ASSERT_TRUE(waitFor([&] { return notices().size() == 1; }));
  EXPECT_EQ(notices()[0], "A-Cam Card01 is safe to format");
}

// The child of the test above: opens the project on the parent's drives, offloads the card and
// holds before the second clip until it is killed.
TEST(OffloadChild, DISABLED_OffloadsUntilKilled) {
  const char* setup = std::getenv(kChildVariable);
  if (setup == nullptr) GTEST_SKIP() << "run by AnOffloadKilledMidCopyResumesIntoItsFolder";
  std::vector<fs::path> paths;
  std::string text = setup;
  for (std::size_t start = 0, end = 0; start <= text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    paths.emplace_back(text.substr(start, end - start));
  }
  ASSERT_EQ(paths.size(), 5u);
  const fs::path holding = paths[4] / "holding";
  fs::create_directories(paths[4]);

  TempTree tree;
  testing::ModelServices services(tree.makeFolder("config"));
  OpenProject project;
  project.roots = {paths[0], paths[1]};
  std::optional<ProjectState> state = ProjectStore::load(project.roots);
  ASSERT_TRUE(state);
  project.state = *state;
  project.name = state->name;

  AppModel model(services.settings(), services.recents());
  AppModel::SessionSetup childSetup;
  childSetup.driveFolders = {paths[3]};
  childSetup.copyEngine.beforeSourceRead = [&](const std::string& path) {
    if (path != kClips[1]) return;
    std::ofstream(holding) << "holding";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  model.setSessionSetup(std::move(childSetup));
  Access::show(model, project);
  std::optional<Uuid> card;
  ASSERT_TRUE(waitFor([&] {
    for (const DetectedSource& source : model.sources()) {
      if (source.root == paths[2] && !source.isScanning && model.pickerSource() == source.id()) {
        card = source.id();
      }
    }
    return card.has_value();
  }));
  model.assign("A", *card);
  model.offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model));
  waitFor([] { return false; }, std::chrono::seconds(120));
  FAIL() << "the test should have killed this process";
}

}  // namespace
}  // namespace ardentwick
