/*
 * Checks that the application model keeps its own fields, its open session and its sync, offload
 * and proxy controllers consistent. The fixture builds one model per test over temporary folders
 * that stand for drives; a test opens a project on it, changes settings, folders or card states,
 * and reads back fields and signal counts. Reading drives and listing reports happens on worker
 * threads and comes back through the event loop, so tests wait for that work before they check its
 * results. The last two tests need no model: they cover the ids of alerts and which project roots
 * count as available.
 */
#include "app/model/app_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/copy/copy_types.h"
#include "engine/project/card_plan.h"
#include "engine/project/project_store.h"
#include "tests/app/model/model_fixture.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::ModelServices;
using testing::ProjectDrives;
using testing::TempTree;
using testing::waitUntil;
using Access = AppModelTestAccess;

// A source with one 100-byte clip, a fresh random id and no halves. Two calls with the same root
// therefore give different sources, and a test that needs halves has to fill them in itself.
DetectedSource listedSource(const fs::path& root) {
  return DetectedSource(Uuid::random(), std::nullopt, root, CardType::sony,
                        {{"CLIP/C0001.MP4", 100, {}}}, MediaKind::video,
                        DetectedSource::Role::card);
}

QueuedCard queuedHalf(const Uuid& id, std::vector<SourceFile> files,
                      std::vector<fs::path> destinations) {
  // The plan has to be built before the job: it takes the destinations as they are, while the job
  // moves the same vector away. In the other order the plan would be given a moved-from list.
  CardPlan plan({1, "2024-05-01"}, "A-Cam", "Card01", destinations, MediaKind::video);
  CopyJob job("/media/card", std::move(files), std::move(destinations));
  return QueuedCard(id, "CARD", CardType::sony, std::move(plan), std::move(job));
}

// Each call draws a new id, so a test that assigns the same entry twice must keep one object
// instead of calling this again with the same name.
RecentProject recent(const QString& name) {
  return RecentProject{QUuid::createUuid(), name, {QStringLiteral("/media/a/") + name}, {}};
}

// Holds the folders, the services and the model for one test. The model is made on the first call
// of model(), so a test can change settings before it exists, and later calls return that same
// instance.
class AppModelTest : public ::testing::Test {
 protected:
  AppModelTest() : m_services(m_tree.makeFolder("config")) {}

  AppModel& model() {
    if (!m_model) {
      m_model.emplace(m_services.settings(), m_services.recents());
      // Replaced before the model is handed out, so that no session can open with the default
      // setup.
      m_model->setSessionSetup(testing::ownDrives(m_tree.makeFolder("mounted")));
    }
    return *m_model;
  }

  // Waits until the model's background threads have finished, without running the event loop,
  // so their results are still on their way.
  void waitForWorkers() {
    // Polls with a sleep and deliberately processes no events. Waiting through the event loop
    // would deliver the results at once, and the test that needs a finished but undelivered
    // listing would lose its case.
    while (Access::work(model()).running() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The order of these three matters. The services are built from a folder in the tree, and
  // members are destroyed in reverse, so the model goes first, then the services it was given, and
  // the folders on disk last.
  TempTree m_tree;
  ModelServices m_services;
  std::optional<AppModel> m_model;
};

// Queued, copying and verifying count as work in progress, verified and failed as finished. One
// unfinished half is enough, even beside a finished one, and the sync controller must give the
// same answer as the model.
TEST_F(AppModelTest, IsBusyWhileAnyHalfIsQueuedCopyingOrVerifying) {
  const Uuid first = Uuid::random();
  const Uuid second = Uuid::random();
  struct Case {
    const char* name;
    std::map<Uuid, CardState> states;
    bool busy;
  };
  const std::vector<Case> cases = {
      {"no halves", {}, false},
      {"finished only", {{first, CardState::verified()}, {second, CardState::failed("x")}}, false},
      {"one queued", {{first, CardState::verified()}, {second, CardState::queued()}}, true},
      {"one copying", {{first, CardState::copying(0.5, 10, 5, 10)}}, true},
      {"one verifying",
       {{first, CardState::failed("x")}, {second, CardState::verifying(0.1)}},
       true},
  };
  for (const Case& entry : cases) {
    // The cases run on one model, so each starts from the states the case before it left behind.
    model().offloads().setCardStates(entry.states);
    EXPECT_EQ(model().isBusy(), entry.busy) << entry.name;
    EXPECT_EQ(model().sync().isCopying(), entry.busy) << entry.name;
  }
}

// Each field is assigned a first value, the same value again, then a different one.
TEST_F(AppModelTest, FieldsNotifyByTheirRule) {
  const Uuid id = Uuid::random();
  const PresentedError error(QStringLiteral("Title"), QStringLiteral("Message"));
  const DetectedSource source = listedSource("/media/card");
  // Gives the earlier-info case below a value that differs from its second one in nothing but
  // whether this part is present.
  ProxyPlanner::Missing missing;
  missing.clips = 3;
  const RecentProject recentA = recent(QStringLiteral("A"));
  const RecentProject recentB = recent(QStringLiteral("B"));
  struct Case {
    const char* name;
    // Null for a field that lives in a controller; the matching controller pointer below is then
    // set and picks both the object and the signal to watch.
    void (AppModel::*changed)();
    // Called twice per case, so it must assign an equal value on each call. That is why the ids,
    // error, source and recents are created once above and captured.
    std::function<void(AppModel&)> first;
    std::function<void(AppModel&)> other;
    // True for a setter that stays silent when the new value equals the old one, false for one
    // that signals on every assignment.
    bool compared;
    void (ProxyController::*proxiesChanged)() = nullptr;     // the proxy controller's, instead
    void (OffloadController::*offloadsChanged)() = nullptr;  // the offload controller's, instead
  };
  const std::vector<Case> cases = {
      {"project", &AppModel::projectChanged,
       [](AppModel& m) {
         m.setProject(OpenProject{"A", {"/a"}, {}});
         // Setting a project starts further steps, which are waited for here so that they do not
         // run on into the assignments that follow.
         EXPECT_TRUE(testing::stepsDone(m));
       },
       [](AppModel& m) { m.setProject(std::nullopt); }, false},
      {"recents", &AppModel::recentsChanged, [&](AppModel& m) { m.setRecents({recentA}); },
       [&](AppModel& m) {
         m.setRecents({recentA, recentB});
       },
       true},
      {"isShowingNewProject", &AppModel::isShowingNewProjectChanged,
       [](AppModel& m) { m.setShowingNewProject(true); },
       [](AppModel& m) { m.setShowingNewProject(false); }, true},
      {"isShowingOpenFolder", &AppModel::isShowingOpenFolderChanged,
       [](AppModel& m) { m.setShowingOpenFolder(true); },
       [](AppModel& m) { m.setShowingOpenFolder(false); }, true},
      {"isShowingPanelInstalled", &AppModel::isShowingPanelInstalledChanged,
       [](AppModel& m) { m.setShowingPanelInstalled(true); },
       [](AppModel& m) { m.setShowingPanelInstalled(false); }, true},
      {"sources", &AppModel::sourcesChanged, [&](AppModel& m) { m.setSources({source}); },
       [](AppModel& m) { m.setSources({}); }, false},
      {"cardStates", nullptr,
       [&](AppModel& m) {
         m.offloads().setCardStates({{id, CardState::queued()}});
       },
       [&](AppModel& m) {
         m.offloads().setCardStates({{id, CardState::verifying(0.5)}});
       },
       true, nullptr, &OffloadController::cardStatesChanged},
      {"destinationInfo", &AppModel::destinationInfoChanged,
       [](AppModel& m) {
         m.setDestinationInfo({{"/a", "A", true, 1, 2}});
       },
       [](AppModel& m) {
         m.setDestinationInfo({{"/a", "A", true, 1, 3}});
       },
       false},
      {"currentDay (date)", &AppModel::currentDayChanged,
       [](AppModel& m) {
         // Two cases share this signal because a day has two parts: this one changes the date and
         // keeps index 2, the next changes the index and keeps the date. A comparison of one part
         // alone would miss one of them.
         m.setCurrentDay(Layout::DayFolder{2, "2024-05-01"});
       },
       [](AppModel& m) {
         m.setCurrentDay(Layout::DayFolder{2, "2024-05-02"});
       },
       true},
      {"currentDay (index)", &AppModel::currentDayChanged,
       [](AppModel& m) {
         m.setCurrentDay(Layout::DayFolder{2, "2024-05-01"});
       },
       [](AppModel& m) {
         m.setCurrentDay(Layout::DayFolder{3, "2024-05-01"});
       },
       true},
      {"usePreviousDay", &AppModel::usePreviousDayChanged,
       [](AppModel& m) { m.setUsePreviousDay(true); },
       [](AppModel& m) { m.setUsePreviousDay(false); }, true},
      {"pendingAlert", &AppModel::pendingAlertChanged,
       [](AppModel& m) { m.setPendingAlert(PendingAlert{PendingAlert::SingleDrive{}}); },
       [](AppModel& m) { m.setPendingAlert(PendingAlert{PendingAlert::NoDestinations{}}); }, false},
      {"pickerSource", &AppModel::pickerSourceChanged, [&](AppModel& m) { m.setPickerSource(id); },
       [](AppModel& m) { m.setPickerSource(std::nullopt); }, true},
      {"pickerSource (both empty)", &AppModel::pickerSourceChanged,
       [](AppModel& m) { m.setPickerSource(std::nullopt); },
       [&](AppModel& m) { m.setPickerSource(id); }, true},
      {"presentedError", &AppModel::presentedErrorChanged,
       [&](AppModel& m) { m.setPresentedError(error); },
       [](AppModel& m) { m.setPresentedError(std::nullopt); }, false},
      {"lastFraction", nullptr,
       [&](AppModel& m) {
         Access::setLastFraction(m, {{id, 0.25}});
       },
       [&](AppModel& m) {
         Access::setLastFraction(m, {{id, 0.5}});
       },
       true, nullptr, &OffloadController::lastFractionChanged},
      {"failures", nullptr,
       [&](AppModel& m) {
         Access::setFailures(m, {{id, {FailedFile("a.MOV", {"B"}, "Write failed")}}});
       },
       [&](AppModel& m) {
         Access::setFailures(m, {{id, {FailedFile("a.MOV", {"C"}, "Write failed")}}});
       },
       true, nullptr, &OffloadController::failuresChanged},
      {"missingReports", nullptr, [&](AppModel& m) { Access::setMissingReports(m, {id}); },
       [](AppModel& m) { Access::setMissingReports(m, {}); }, true, nullptr,
       &OffloadController::missingReportsChanged},
      {"resumedSources", nullptr, [&](AppModel& m) { m.offloads().setResumedSources({id}); },
       [](AppModel& m) { m.offloads().setResumedSources({}); }, true, nullptr,
       &OffloadController::resumedSourcesChanged},
      {"reports", &AppModel::reportsChanged,
       [](AppModel& m) {
         m.setReports({{"/a/r.pdf", {}, 10}});
       },
       [](AppModel& m) {
         m.setReports({{"/a/r.pdf", {}, 11}});
       },
       true},
      {"proxies' earlierInfo", nullptr,
       [&](AppModel& m) {
         m.proxies().setEarlierInfo({{id, {CardType::sony, std::nullopt, missing}}});
       },
       [&](AppModel& m) {
         m.proxies().setEarlierInfo({{id, {CardType::sony, std::nullopt, std::nullopt}}});
       },
       true, &ProxyController::earlierInfoChanged},
  };
  for (const Case& entry : cases) {
    entry.first(model());
    // Created after the first assignment, so that one is not counted whatever the field held
    // before. The proxy pointer is looked at first, then the offload pointer, and the model's own
    // signal is the fallback.
    auto spy = entry.proxiesChanged
                   ? std::make_unique<QSignalSpy>(&model().proxies(), entry.proxiesChanged)
               : entry.offloadsChanged
                   ? std::make_unique<QSignalSpy>(&model().offloads(), entry.offloadsChanged)
                   : std::make_unique<QSignalSpy>(&model(), entry.changed);
    entry.first(model());
    // A comparing field has 0 signals here and 1 after the other value. A field that does not
    // compare has 1 here and 2 after it.
    EXPECT_EQ(spy->count(), entry.compared ? 0 : 1) << entry.name << ": the same value again";
    entry.other(model());
    EXPECT_EQ(spy->count(), entry.compared ? 1 : 2) << entry.name << ": another value";
  }
}

// The flag is a comparing field, yet its setter has a second effect that must not depend on the
// comparison: assigning the value it already has still rebuilds the destination rows.
TEST_F(AppModelTest, UsePreviousDayAlwaysRecomputesTheDestinations) {
  ProjectDrives drives(m_tree);
  Access::show(model(), drives.project());
  // Both spies are made after the project is opened, so the signals of opening it are not counted.
  QSignalSpy own(&model(), &AppModel::usePreviousDayChanged);
  QSignalSpy rows(&model(), &AppModel::destinationInfoChanged);
  model().setUsePreviousDay(false);
  EXPECT_TRUE(testing::stepsDone(model()));
  // No signal, because the flag was already false; the single rows signal below can only come from
  // the recomputation.
  EXPECT_EQ(own.count(), 0);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(model().destinationInfo().size(), 2U);
}

// Drives come and go on a machine all day; only one that held a project drive or a listed source
// has the drives read again.
TEST_F(AppModelTest, AnUnmountReadsTheDrivesAgainOnlyWhenItTookAProjectDrive) {
  ProjectDrives drives(m_tree);
  Access::show(model(), drives.project());
  QSignalSpy rows(&model(), &AppModel::destinationInfoChanged);
  QSignalSpy reports(&model(), &AppModel::reportsChanged);

  Access::volumeUnmounted(model(), m_tree.makeFolder("elsewhere"));
  // This path begins with every character of the first root but names a folder beside it, so a
  // plain text prefix must not be taken for the drive.
  Access::volumeUnmounted(model(), drives.root(0).string() + "-other");
  // The drives would be read on a worker thread. Without this wait the counts below could be zero
  // merely because the work had not finished yet.
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_EQ(rows.count(), 0);
  EXPECT_EQ(reports.count(), 0);

  // A root is lost both when the folder above it is unmounted and when the root is itself the
  // mount point, so each form is tried once.
  for (const fs::path& mountPoint : {drives.root(1).parent_path(), drives.root(0)}) {
    // Cleared on each pass so that the expected count of 1 belongs to one unmount alone.
    rows.clear();
    Access::volumeUnmounted(model(), mountPoint);
    ASSERT_TRUE(testing::workDone(model()));
    EXPECT_EQ(rows.count(), 1) << mountPoint;
  }
}

// Takes the drives away one after the other and then closes the project. A missing drive keeps its
// row with zero sizes, while the current day and the reports root depend on at least one drive
// being there.
TEST_F(AppModelTest, DestinationRowsFollowTheDrivesThatAreThere) {
  ProjectDrives drives(m_tree);
  const fs::path main = drives.root(0);
  const fs::path backup = drives.root(1);
  // Renaming the folder makes the root's path vanish, which is all the model can see of a drive
  // being pulled out.
  fs::rename(main, main.string() + ".unplugged");  // the main drive is gone

  Access::show(model(), drives.project());
  const std::vector<DestinationInfo>& rows = model().destinationInfo();
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].root, main);
  EXPECT_EQ(rows[0].name, "main");
  EXPECT_FALSE(rows[0].isConnected);
  EXPECT_EQ(rows[0].available, 0);
  EXPECT_EQ(rows[0].capacity, 0);
  EXPECT_EQ(rows[1].root, backup);
  EXPECT_EQ(rows[1].name, "backup");
  EXPECT_TRUE(rows[1].isConnected);
  EXPECT_GT(rows[1].available, 0);
  EXPECT_GE(rows[1].capacity, rows[1].available);
  // The main root is listed first but is gone, so the reports root falls to the next one that is
  // there.
  EXPECT_EQ(model().reportsRoot(), backup);
  ASSERT_TRUE(model().currentDay().has_value());
  EXPECT_EQ(model().currentDay()->index, 1);
  // This source has no halves and so no job of its own; it is counted against the connected
  // drives, which is one of the two.
  EXPECT_EQ(model().offloads().destinationCount(listedSource("/media/card")), 1);

  fs::rename(backup, backup.string() + ".unplugged");
  model().refreshDestinations();
  EXPECT_TRUE(testing::stepsDone(model()));
  // The rows are fetched again here instead of through the reference taken above, since a refresh
  // may have replaced what it referred to.
  EXPECT_FALSE(model().destinationInfo()[1].isConnected);
  EXPECT_EQ(model().destinationInfo()[1].available, 0);
  EXPECT_FALSE(model().currentDay().has_value());
  EXPECT_FALSE(model().reportsRoot().has_value());

  Access::close(model());
  QSignalSpy changed(&model(), &AppModel::destinationInfoChanged);
  // With no project open a refresh still signals once and leaves an empty list, not rows of the
  // closed project.
  model().refreshDestinations();
  EXPECT_TRUE(testing::stepsDone(model()));
  EXPECT_TRUE(model().destinationInfo().empty());
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(AppModelTest, OneRowPerRootInRootsOrderWithDistinctNames) {
  // Both drive folders end in the same name, so the last path part alone could not tell the two
  // rows apart.
  ProjectDrives drives(m_tree, "Shoot", {"a/Drive", "b/Drive"});
  OpenProject project = drives.project();
  project.roots.push_back(project.roots[0]);  // a root listed twice keeps its first name
  Access::show(model(), project);

  const std::vector<DestinationInfo>& rows = model().destinationInfo();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].root, project.roots[0]);
  EXPECT_EQ(rows[1].root, project.roots[1]);
  EXPECT_NE(rows[0].name, rows[1].name);
  // A result of 0 from rfind with start position 0 means the name begins with that text: names are
  // made distinct by adding to the end of the folder name, not by replacing it.
  EXPECT_EQ(rows[0].name.rfind("Drive", 0), 0U) << rows[0].name;
  EXPECT_EQ(rows[1].name.rfind("Drive", 0), 0U) << rows[1].name;
  EXPECT_EQ(rows[2].name, rows[0].name);

  std::map<fs::path, std::string> names = destinationNames(project.roots);
  // The names are keyed by path, so the three roots give two entries and the repeated root finds
  // the name of its first appearance.
  EXPECT_EQ(names.size(), 2U);
  EXPECT_EQ(names[project.roots[0]], rows[0].name);
}

// Reopening even the same project makes a new recorder: a listing started before is dropped,
// though it lists the same folder.
TEST_F(AppModelTest, AReportListingOfAnEndedSessionIsDropped) {
  ProjectDrives drives(m_tree);
  drives.addReport(0, "Day01_2024-05-01_A-Cam_Card01.pdf");
  Access::show(model(), drives.project());
  ASSERT_EQ(model().reports().size(), 1U) << "opening a project lists its reports";
  std::vector<std::size_t> shown;
  // Records the length of the list at every change. A stale list that was shown briefly and then
  // overwritten would not be visible in the final state, but it leaves a 1 in here.
  QObject::connect(&model(), &AppModel::reportsChanged,
                   [&] { shown.push_back(model().reports().size()); });

  model().reloadReports();
  waitForWorkers();  // the first session's new list (one report) is on its way
  // Added only after the old listing has finished reading, so the two lists can be told apart: the
  // old one holds one report, the new session's holds two.
  drives.addReport(0, "Day01_2024-05-01_A-Cam_Card02.pdf");
  Access::close(model());
  Access::show(model(), drives.project());

  ASSERT_TRUE(waitUntil([&] { return model().reports().size() == 2; }));
  // Runs the event loop a little longer, so that an old result arriving after the new one would
  // also be caught by the checks below.
  QTest::qWait(50);
  EXPECT_EQ(model().reports().size(), 2U);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 1U), 0) << "the old session's list was shown";
}

TEST_F(AppModelTest, AReportListingIsAppliedWhileItsSessionIsOpen) {
  ProjectDrives drives(m_tree);
  Access::show(model(), drives.project());
  // Lets the listing started by opening the project arrive while the folder is still empty; the
  // report that shows up later must then come from the reload.
  ASSERT_TRUE(testing::workDone(model()));
  EXPECT_TRUE(model().reports().empty());

  fs::path report = drives.addReport(0, "Day01_2024-05-01_A-Cam_Card01.pdf", "%PDF-1.4\n%%EOF\n");
  model().sync().onDayWritten();  // a synced day reloads the list
  ASSERT_TRUE(waitUntil([&] { return model().reports().size() == 1; }));
  EXPECT_EQ(model().reports()[0].url, report);
  // The size is that of the text written above: 9 bytes for the first line and 6 for the second,
  // each with its line break.
  EXPECT_EQ(model().reports()[0].size, 15);

  Access::close(model());
  // Checked without any wait, because with no project there is no folder to read and the list is
  // cleared within the call.
  model().reloadReports();  // no project: emptied at once
  EXPECT_TRUE(model().reports().empty());
}

// Gives each piece of session state a value first, since an empty check after the end proves
// nothing for a field that was never filled. A new per-session field should be filled and checked
// here too.
TEST_F(AppModelTest, EndingASessionEmptiesEverythingOfTheSession) {
  ProjectDrives drives(m_tree);
  Access::show(model(), drives.project());
  const Uuid half = Uuid::random();
  const Uuid other = Uuid::random();
  DetectedSource source = listedSource("/media/card");
  source.halves = {half};

  model().setUsePreviousDay(true);
  // The flag's recomputation of the destinations is finished before the values below are set by
  // hand.
  EXPECT_TRUE(testing::stepsDone(model()));
  model().setShowingPanelInstalled(true);
  model().setPresentedError(PresentedError(QStringLiteral("T"), QStringLiteral("M")));
  model().setSources({source});
  model().offloads().setCardStates({{half, CardState::verified()}});
  Access::setLastFraction(model(), {{half, 1.0}});
  Access::setFailures(model(), {{half, {FailedFile("a", {"B"}, "r")}}});
  Access::setMissingReports(model(), {half});
  model().offloads().setResumedSources({source.id()});
  model().setReports({{"/a/r.pdf", {}, 1}});
  model().proxies().setEarlierInfo({{other, {}}});
  model().setPendingAlert(PendingAlert{PendingAlert::SingleDrive{}});
  model().setPickerSource(source.id());
  // These accesses all reach the record of the same half, so its card, start time, reserved folder
  // and planned roots build up in one entry.
  Access::half(model(), half).card = queuedHalf(half, {}, {});
  Access::half(model(), half).startedAt = dates::now();
  Access::half(model(), half).reserved.insert("/a/Card01");
  Access::notified(model()).insert(source.id());
  Access::duplicateQueue(model()).push_back({source.id(), {}, {}});
  Access::proxyJobs(model()).emplace(other, ProxyJob("/a", "/b", "/m", {}, CardType::sony));
  Access::proxyDecided(model()).insert(source.id());
  Access::half(model(), half).plannedRoots = std::vector<fs::path>{"/a"};
  ASSERT_TRUE(model().sync().isOpen());

  // Ends the session alone and leaves the project set, unlike close, after which the model has no
  // project.
  Access::endSession(model());

  EXPECT_EQ(Access::session(model()), nullptr);
  EXPECT_EQ(Access::recorder(model()), nullptr);
  EXPECT_TRUE(model().sources().empty());
  EXPECT_TRUE(model().offloads().cardStates().empty());
  EXPECT_TRUE(Access::lastFraction(model()).empty());
  EXPECT_TRUE(Access::failures(model()).empty());
  EXPECT_TRUE(Access::missingReports(model()).empty());
  EXPECT_TRUE(model().offloads().resumedSources().empty());
  EXPECT_TRUE(model().reports().empty());
  EXPECT_TRUE(model().proxies().earlierInfo().empty());
  EXPECT_FALSE(model().pendingAlert().has_value());
  EXPECT_FALSE(model().pickerSource().has_value());
  EXPECT_TRUE(model().offloads().halves().empty());
  EXPECT_TRUE(model().offloads().reserved().empty());
  EXPECT_TRUE(Access::notified(model()).empty());
  EXPECT_TRUE(Access::duplicateQueue(model()).empty());
  EXPECT_TRUE(Access::proxyJobs(model()).empty());
  EXPECT_TRUE(Access::proxyDecided(model()).empty());
  EXPECT_FALSE(model().sync().isOpen());

  // What outlives the session.
  EXPECT_TRUE(model().project().has_value());
  // The flag, the panel notice, the error and the destination rows belong to the project or the
  // window, not to the session, so ending it must leave them as they are.
  EXPECT_TRUE(model().usePreviousDay());
  EXPECT_TRUE(model().isShowingPanelInstalled());
  EXPECT_TRUE(model().presentedError().has_value());
  EXPECT_EQ(model().destinationInfo().size(), 2U);
}

TEST_F(AppModelTest, TheConcurrencySettingIsReadOncePerSessionAndIsAtLeastOne) {
  ProjectDrives drives(m_tree);
  // Values below 1 are raised to 1, so -5 and 0 both give 1; the others come through unchanged, up
  // to the 20 tried here.
  const std::vector<std::pair<std::int64_t, int>> cases = {{-5, 1}, {0, 1}, {1, 1},
                                                           {2, 2},  {8, 8}, {20, 20}};
  for (const auto& [setting, expected] : cases) {
    m_services.settings().setMaxConcurrent(setting);
    Access::show(model(), drives.project());
    ASSERT_NE(Access::session(model()), nullptr);
    EXPECT_EQ(Access::session(model())->maxConcurrent(), expected) << setting;
    // None of the expected values is 3, so a session that read the setting again would fail the
    // next check in every case.
    m_services.settings().setMaxConcurrent(3);  // taken at the next session only
    EXPECT_EQ(Access::session(model())->maxConcurrent(), expected) << setting;
    Access::close(model());
  }
}

// A template path that is missing or names a plain file is treated as no template at all, and the
// sync controller opens in each case regardless.
TEST_F(AppModelTest, TheSyncControllerGetsTheTemplateFolderOnlyWhenItIsAFolder) {
  ProjectDrives drives(m_tree);
  const fs::path folder = m_tree.makeFolder("My Template");
  const fs::path file = m_tree.writeFile("template.txt", "not a folder");
  struct Case {
    const char* name;
    std::optional<QString> setting;
    std::optional<fs::path> opened;
  };
  const std::vector<Case> cases = {
      {"no template", std::nullopt, std::nullopt},
      {"a folder", QString::fromStdString(folder.string()), folder},
      {"missing", QString::fromStdString(m_tree.at("gone").string()), std::nullopt},
      {"a file", QString::fromStdString(file.string()), std::nullopt},
  };
  for (const Case& entry : cases) {
    m_services.settings().setTemplatePath(entry.setting);
    Access::show(model(), drives.project());
    // The template folder is looked at off the GUI thread.
    ASSERT_TRUE(testing::workDone(model())) << entry.name;
    EXPECT_TRUE(model().sync().isOpen()) << entry.name;
    EXPECT_EQ(model().sync().templateFolder(), entry.opened) << entry.name;
    Access::close(model());
    EXPECT_FALSE(model().sync().isOpen()) << entry.name;
  }
}

// The controller's answers follow the model as it changes: the project appears once one is open,
// and a copying card shows without the controller being told.
TEST_F(AppModelTest, TheSyncControllerAsksTheModel) {
  EXPECT_EQ(model().sync().currentProject(), nullptr);
  ProjectDrives drives(m_tree);
  Access::show(model(), drives.project());
  ASSERT_NE(model().sync().currentProject(), nullptr);
  EXPECT_EQ(model().sync().currentProject()->name, "Shoot");
  EXPECT_FALSE(model().sync().isCopying());
  model().offloads().setCardStates({{Uuid::random(), CardState::copying(0.1, 1, 1, 10)}});
  EXPECT_TRUE(model().sync().isCopying());
}

TEST_F(AppModelTest, ARunningSyncIsStoppedByClosingTheSession) {
  ProjectDrives drives(m_tree);
  Access::show(model(), drives.project());
  model().sync().runForTesting(false);
  ASSERT_TRUE(model().sync().isRunning());
  // Three outcomes have to be told apart: no answer yet, no, and yes. An empty optional is the
  // first of these.
  std::optional<bool> answer;
  model().sync().confirmStop([&](bool stop) { answer = stop; });
  EXPECT_FALSE(answer.has_value()) << "the answer comes in a later turn";
  ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);

  QSignalSpy running(&model().sync(), &SyncController::isRunningChanged);
  // The sync is still running at this point, as the answer above was no. Closing ends it within
  // the call, with exactly one change of the running flag.
  Access::close(model());
  EXPECT_FALSE(model().sync().isRunning());
  EXPECT_EQ(running.count(), 1);
}

TEST_F(AppModelTest, HalfStatesComeFromEachHalfsOwnJob) {
  ProjectDrives drives(m_tree);
  Access::show(model(), drives.project());
  const Uuid queued = Uuid::random();
  const Uuid unknown = Uuid::random();
  DetectedSource source = listedSource("/media/card");
  // One half has a queued card and the other has no record, so the results below show both the
  // figures of a job and the defaults.
  source.halves = {queued, unknown};
  Access::half(model(), queued).card =
      queuedHalf(queued, {{"A.MOV", 100, {}}, {"B.MOV", 250, {}}}, {"/d1/Card01", "/d2/Card01"});
  model().offloads().setCardStates({{queued, CardState::copying(0.5, 10, 175, 350)}});
  Access::setLastFraction(model(), {{queued, 0.5}});

  std::vector<HalfState> states = model().offloads().halfStates(source);
  ASSERT_EQ(states.size(), 2U);
  EXPECT_EQ(states[0].state, CardState::copying(0.5, 10, 175, 350));
  // The sum of the job's two files, 100 and 250; the 2 below is the number of destination folders
  // given to that job.
  EXPECT_EQ(states[0].bytes, 350);
  EXPECT_EQ(states[0].destinationCount, 2);
  EXPECT_EQ(states[0].lastFraction, 0.5);
  // A half without a record still gets its entry, in its place in the order, with no state and the
  // defaults instead of being left out.
  EXPECT_EQ(states[1], (HalfState{std::nullopt, 0, 1, 0}));

  DetectedSource fresh = listedSource("/media/other");
  EXPECT_TRUE(model().offloads().halfStates(fresh).empty());
  EXPECT_EQ(TransferStatus::combine(model().offloads().halfStates(fresh)), TransferStatus{});

  // A started source keeps the drives of its own job; one that has not started counts the
  // project's drives that are there.
  OpenProject grown = *model().project();
  grown.roots.push_back(m_tree.makeFolder("drives/third/Shoot"));
  // The new folder needs the project's record before it counts as a drive that is there; the
  // folder alone would leave the fresh source at 2.
  ProjectStore::save(grown.state, {grown.roots.back()});
  model().setProject(grown);
  EXPECT_TRUE(testing::stepsDone(model()));
  // Stays at 2 although the project now has three drives, because the queued half's job was made
  // for two.
  EXPECT_EQ(model().offloads().destinationCount(source), 2);
  EXPECT_EQ(model().offloads().destinationCount(fresh), 3);

  EXPECT_FALSE(model().offloads().reportMissing(source));
  // Marks just the half that has no card. One marked half is enough for the whole source, and a
  // source without halves has nothing to mark.
  Access::setMissingReports(model(), {unknown});
  EXPECT_TRUE(model().offloads().reportMissing(source));
  EXPECT_FALSE(model().offloads().reportMissing(fresh));
}

// The state before a project is opened: each of these queries must give zero or an empty result
// instead of relying on a project.
TEST_F(AppModelTest, WithoutAProjectNothingIsCountedOrProtected) {
  EXPECT_EQ(model().offloads().destinationCount(listedSource("/media/card")), 0);
  EXPECT_TRUE(model().protectedFolders().empty());
  EXPECT_FALSE(model().reportsRoot().has_value());
  EXPECT_TRUE(Access::destinationVolumeUUIDs(model()).empty());
}

// Protection covers every root the project lists, in the project's order, whether its drive is
// mounted or not. The unmounted one keeps its path but has no volume id.
TEST_F(AppModelTest, ProtectedFoldersAreTheProjectRootsMainFirst) {
  ProjectDrives drives(m_tree);
  OpenProject project = drives.project();
  project.roots.push_back("/media/nobody/NOT-MOUNTED/Shoot");
  Access::show(model(), project);
  std::vector<ProtectedFolder> folders = model().protectedFolders();
  ASSERT_EQ(folders.size(), 3U);
  EXPECT_EQ(folders[0].url, project.roots[0]);
  EXPECT_EQ(folders[1].url, project.roots[1]);
  EXPECT_EQ(folders[2].url, project.roots[2]);
  EXPECT_FALSE(folders[2].volumeUUID.has_value());
}

// This query has a side effect. When cards are in progress it also puts up the error that tells
// the user why; when none are, it returns false and leaves the error alone.
TEST_F(AppModelTest, ProjectsCannotChangeWhileCardsCopy) {
  EXPECT_FALSE(model().blockedWhileCopying());
  EXPECT_FALSE(model().presentedError().has_value());

  model().offloads().setCardStates({{Uuid::random(), CardState::queued()}});
  QSignalSpy spy(&model(), &AppModel::presentedErrorChanged);
  EXPECT_TRUE(model().blockedWhileCopying());
  EXPECT_EQ(spy.count(), 1);
  ASSERT_TRUE(model().presentedError().has_value());
  EXPECT_EQ(model().presentedError()->title(), QStringLiteral("Cards are still copying."));
  EXPECT_EQ(model().presentedError()->message(),
            QStringLiteral(
                "Wait until every card has finished before opening or creating another project."));
  // The second refusal has the same title and message, so the id is the only thing that marks it
  // as a new alert.
  const QUuid first = model().presentedError()->id();
  EXPECT_TRUE(model().blockedWhileCopying());
  EXPECT_NE(model().presentedError()->id(), first) << "every refusal is a new alert";
}

// "Show in File Manager" of an earlier card looks for its folder on the first project drive
// that is there, off the GUI thread.
TEST_F(AppModelTest, AnEarlierCardsFolderIsLookedForOnTheFirstAvailableRoot) {
  const fs::path main = m_tree.path() / "main/Shoot";
  const fs::path backup = m_tree.makeFolder("backup/Shoot");
  OpenProject open{"Shoot", {main, backup}, {}};
  open.state =
      ProjectState("Shoot", dates::now(), dates::now(), BackupScope::wholeProject, {},
                   {FileRecord("A.MP4", 1000, dates::now(), "0123456789abcdef", "Day01_2024-05-01",
                               "A-Cam", "Card01", true, MediaKind::video, std::nullopt)});
  // Only the backup gets the record, and the main folder does not exist yet, so the backup is the
  // first root that is there.
  ProjectStore::save(open.state, {backup});
  const OffloadedCard card = OffloadHistory::cards(open.state).front();
  auto folder = [&] {
    // The outer optional tells whether the callback has run, the inner one is its answer. A search
    // that finds nothing thus still ends the wait, and only a missing callback fails it.
    std::optional<std::optional<fs::path>> found;
    model().earlierFolder(card, [&](std::optional<fs::path> folder) { found = folder; });
    EXPECT_TRUE(waitUntil([&] { return found.has_value(); }));
    return found.value_or(std::nullopt);
  };

  EXPECT_FALSE(folder()) << "no project";
  model().setProject(open);
  // The main drive is unplugged; the backup has no folder for the card yet.
  EXPECT_FALSE(folder());
  // The path follows the record above: its day, then its camera, then its card, below the folder
  // for captured footage.
  const fs::path onBackup =
      m_tree.makeFolder("backup/Shoot/01_Footage/01_Captured/Day01_2024-05-01/A-Cam/Card01");
  EXPECT_EQ(folder(), onBackup);
  // With the main drive back, the main drive is asked first, and it lacks the folder.
  m_tree.makeFolder("main/Shoot");
  // Together with the folder made above, the record makes the main drive available again. The
  // search stops at that first drive, so the result is empty although the backup still has the
  // card's folder.
  ProjectStore::save(open.state, {main});
  EXPECT_FALSE(folder());
}

// Both are looked for on the model's threads: the window never asks a drive itself.
TEST_F(AppModelTest, RevealShowsTodaysFolderOnceThereAndTheReportsFolderComesWithTheListing) {
  const fs::path main = m_tree.makeFolder("main/Shoot");
  const fs::path backup = m_tree.makeFolder("backup/Shoot");
  OpenProject open{"Shoot", {main, backup}, {}};
  open.state = ProjectState("Shoot", dates::now(), dates::now(), BackupScope::wholeProject, {}, {});
  ProjectStore::save(open.state, {main, backup});
  auto target = [&] {
    // Nested for the same reason as in the test above: no folder is a valid answer and must differ
    // from no answer yet.
    std::optional<std::optional<fs::path>> found;
    model().revealTarget([&](std::optional<fs::path> folder) { found = folder; });
    EXPECT_TRUE(waitUntil([&] { return found.has_value(); }));
    return found.value_or(std::nullopt);
  };

  EXPECT_FALSE(target()) << "no project";
  model().setProject(open);
  // The roots and the day arrive from the background after the project is set; both are needed
  // before the target can be checked and today's path built.
  ASSERT_TRUE(waitUntil(
      [&] { return model().availableRoots().size() == 2 && model().currentDay().has_value(); }));
  EXPECT_EQ(target(), main) << "no folder for today yet";
  const fs::path today =
      Layout::capturedRoot(main, MediaKind::video) / model().currentDay()->name();
  fs::create_directories(today);
  EXPECT_EQ(target(), today);

  model().reloadReports();
  ASSERT_TRUE(testing::workDone(model()));
  // The listing is done, but neither drive has a reports folder yet, so the model offers none.
  EXPECT_FALSE(model().reportsFolder());
  fs::create_directories(Layout::reportsDir(main));
  bool told = false;
  QObject::connect(&model(), &AppModel::reportsChanged, [&] { told = true; });
  // The new folder holds no reports, so the list is as empty as before; the signal has to come
  // from the folder's appearance.
  model().reloadReports();
  ASSERT_TRUE(waitUntil([&] { return told; })) << "a folder that appears is told, reports or none";
  EXPECT_EQ(model().reportsFolder(), Layout::reportsDir(main));
}

// The id stands for the kind of question, so the drive and amount of the space alert do not enter
// it. The duplicates alert adds its source, which keeps the questions of two cards apart.
TEST(PendingAlertTest, IdsNameTheQuestion) {
  const Uuid source = Uuid::fromBytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  // Chosen to show the letter case and the grouping: the 16 bytes are printed as upper-case hex in
  // groups of 4, 2, 2, 2 and 6 bytes, so the last byte 0xfe becomes the final FE.
  const Uuid lettered =
      Uuid::fromBytes({0xab, 0xcd, 0xef, 0x01, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xfe});
  EXPECT_EQ((PendingAlert{PendingAlert::InsufficientSpace{{{"A", 5}}}}.id()), "space");
  EXPECT_EQ((PendingAlert{PendingAlert::Duplicates{source, {}}}.id()),
            "duplicates-00000000-0000-0000-0000-000000000001");
  EXPECT_EQ((PendingAlert{PendingAlert::Duplicates{lettered, {}}}.id()),
            "duplicates-ABCDEF01-0000-4000-8000-0000000000FE");
  EXPECT_EQ(PendingAlert{PendingAlert::SingleDrive{}}.id(), "singleDrive");
  EXPECT_EQ(PendingAlert{PendingAlert::NoDestinations{}}.id(), "noDestinations");
}

// A root is there while it holds the project's record: a folder that is gone, or one that is
// empty as a mount folder left behind by its drive, is not.
TEST(OpenProjectTest, AvailableRootsAreThoseThatHoldTheProjectInOrder) {
  TempTree tree;
  OpenProject project{
      "P",
      {tree.at("gone"), tree.makeFolder("b"), tree.makeFolder("empty"), tree.makeFolder("a")},
      {}};
  // Saved to a before b, while the project lists b before a. The expected result of b, then a
  // shows that the order comes from the project's roots and not from where the record was written
  // first.
  ProjectStore::save(project.state, {tree.at("a"), tree.at("b")});
  EXPECT_EQ(project.availableRoots(), (std::vector<fs::path>{tree.at("b"), tree.at("a")}));
}

}  // namespace
}  // namespace ardentwick
