// Opening another project or closing this one while a real sync runs: the stop question, its
// two answers, and that the day ends stopped before the project changes.

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/model/app_model.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/model/sync_day_fixture.h"
#include "tests/app/shell/shell_fixture.h"

namespace ardentwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Status = SyncController::Status;

TEST(SwitchWhileSyncing, KeepSyncingChangesNothingAndStopEndsTheDayStoppedThenChanges) {
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "opening another project");
    TempTree tree;
    ModelServices services(tree.makeFolder("services"));
    ScriptedAsker asker;
    CountingReaders readers;  // outlives the model's sessions
    AppModel model(services.settings(), services.recents());
    model.setSessionSetup(ownDrives(tree.makeFolder("mounted")));
    model.setAsker(&asker);
    model.sync().setReaders(&readers);
    ProjectDrives first(tree, "First", {"first"});
    ProjectDrives second(tree, "Second", {"second"});
    writeDay(first.root(0), kDay1);
    model.open(first.project().roots, false);
    ASSERT_TRUE(waitUntil([&] { return model.project().has_value(); }));
    ASSERT_EQ(model.project()->name, "First");
    ASSERT_TRUE(waitUntil([&] { return model.sync().days().size() == 1; }));

    // The session holds at its first sound until it is asked to stop.
    readers.holdUntilStopped();
    model.sync().sync({kDay1});
    ASSERT_TRUE(waitUntil([&] {
      return model.sync().progress() && model.sync().progress()->phase == "Loading reference audio";
    }));
    auto change = [&] {
      if (closing) {
        model.closeProject();
      } else {
        model.open(second.project().roots, false);
      }
    };

    asker.script({{0, false}});  // "Keep Syncing"
    change();
    ASSERT_TRUE(waitUntil([&] { return asker.asked().size() == 1; }));
    QTest::qWait(100);  // the answer comes in a later turn
    ASSERT_EQ(asker.titles(), std::vector<QString>{QStringLiteral("Sync is still running")});
    EXPECT_EQ(asker.asked()[0].buttons,
              (QStringList{QStringLiteral("Keep Syncing"), QStringLiteral("Stop")}));
    ASSERT_TRUE(model.project().has_value());
    EXPECT_EQ(model.project()->name, "First");
    EXPECT_TRUE(model.sync().isRunning());
    EXPECT_EQ(model.sync().days().at(0).status, Status::syncing());

    // When the sync ends, the day shows stopped and the first project is still open.
    std::optional<Status> statusAtEnd;
    std::optional<std::string> projectAtEnd;
    QObject::connect(&model.sync(), &SyncController::isRunningChanged, [&] {
      if (model.sync().isRunning() || statusAtEnd) return;
      if (!model.sync().days().empty()) statusAtEnd = model.sync().days().at(0).status;
      if (model.project()) projectAtEnd = model.project()->name;
    });
    asker.script({{1, false}});  // "Stop"
    change();
    ASSERT_TRUE(waitUntil(
        [&] {
          return closing ? !model.project().has_value()
                         : model.project() && model.project()->name == "Second";
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(asker.titles().size(), 2U);
    EXPECT_EQ(statusAtEnd, Status::stopped()) << "the day ends stopped before the project changes";
    EXPECT_EQ(projectAtEnd, "First");
    EXPECT_FALSE(model.sync().isRunning());
    EXPECT_FALSE(fs::exists(first.root(0) / "00_Docs/.qova-offload/sync/Day01/Synced.xml"));
    if (!closing) {
      EXPECT_TRUE(model.sync().isOpen());
      EXPECT_TRUE(waitUntil([&] { return model.sync().isLoaded(); }));
      EXPECT_TRUE(model.sync().days().empty()) << "the second project has no days";
    }
    readers.beforeLoad = nullptr;
  }
}

}  // namespace
}  // namespace ardentwick
