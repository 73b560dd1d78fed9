// Quitting while a real sync runs: the stop question, its two answers, and the order of the
// stop and the quit.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/model/app_model.h"
#include "app/shell/app_delegate.h"
#include "tests/app/model/sync_day_fixture.h"
#include "tests/app/shell/shell_fixture.h"

namespace ardentwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Status = SyncController::Status;

// One held sync goes through both answers in turn. The script is replaced before each request to
// quit, and every wait pumps the event loop, because ScriptedAsker delivers its answers in a later
// turn.
TEST(QuitWhileSyncing, KeepSyncingChangesNothingAndStopEndsTheDayStoppedThenQuits) {
  TempTree tree;
  ModelServices services(tree.makeFolder("services"));
  ScriptedAsker asker;
  AppModel model(services.settings(), services.recents());
  model.setSessionSetup(ownDrives(tree.makeFolder("mounted")));
  model.setAsker(&asker);
  CountingReaders readers;
  model.sync().setReaders(&readers);
  ProjectDrives drives(tree);
  writeDay(drives.root(0), kDay1);
  AppModelTestAccess::show(model, drives.project());
  ASSERT_TRUE(waitUntil([&] { return model.sync().days().size() == 1; }));

  // The session holds at its first sound until it is asked to stop.
  readers.holdUntilStopped();
  model.sync().sync({kDay1});
  // The quit must arrive while the session is inside its first load. The progress is tested before
  // it is dereferenced, since it may still be empty just after the sync is asked for.
  ASSERT_TRUE(waitUntil([&] {
    return model.sync().progress() && model.sync().progress()->phase == "Loading reference audio";
  }));

  AppDelegate delegate(model);
  QSignalSpy terminated(&delegate, &AppDelegate::terminate);
  asker.script({{0, false}});  // "Keep Syncing"
  delegate.applicationShouldTerminate();
  ASSERT_TRUE(waitUntil([&] { return asker.asked().size() == 1; }));
  // The question is recorded before its answer is delivered, so checking the phase straight after
  // the wait above could pass without the answer having had any effect.
  QTest::qWait(100);  // the answer comes in a later turn
  EXPECT_EQ(delegate.phase(), AppDelegate::Phase::idle);
  ASSERT_EQ(asker.titles(), std::vector<QString>{QStringLiteral("Sync is still running")});
  EXPECT_EQ(asker.asked()[0].buttons,
            (QStringList{QStringLiteral("Keep Syncing"), QStringLiteral("Stop")}));
  EXPECT_EQ(terminated.count(), 0);
  EXPECT_TRUE(model.sync().isRunning());
  EXPECT_EQ(model.sync().days().at(0).status, Status::syncing());

  asker.script({{1, false}});  // "Stop"
  // The flag is set inside the signal itself, so it records the state at the moment of quitting.
  // Looking after the wait would not show whether the stop or the quit came first.
  bool stoppedBeforeQuit = false;
  QObject::connect(&delegate, &AppDelegate::terminate, [&] {
    stoppedBeforeQuit =
        !model.sync().isRunning() && model.sync().days().at(0).status == Status::stopped();
  });
  delegate.applicationShouldTerminate();
  ASSERT_TRUE(waitUntil([&] { return terminated.count() == 1; }, std::chrono::seconds(60)));
  // Setting a new script leaves the recorded questions alone, so two titles mean one question for
  // each request.
  EXPECT_EQ(asker.titles().size(), 2U);
  EXPECT_TRUE(stoppedBeforeQuit) << "the day ends stopped, then the application quits";
  EXPECT_FALSE(fs::exists(drives.root(0) / "00_Docs/.qova-offload/sync/Day01/Synced.xml"));
  readers.beforeLoad = nullptr;
}

}  // namespace
}  // namespace ardentwick
