#include "app/services/file_manager.h"

#include <gtest/gtest.h>

#include <QTest>

#include <vector>

#include "tests/app/support/fake_file_manager.h"
#include "tests/app/support/private_bus.h"

namespace ardentwick {
namespace {

using testing::FakeFileManager;
using testing::PrivateBus;
using testing::waitUntil;

TEST(DesktopFileManager, ShowItemsAsksTheFileManagerForEveryItemAsAFileUri) {
  PrivateBus sessionBus;
  FakeFileManager fileManager(sessionBus);
  std::vector<std::filesystem::path> opened;
  DesktopFileManager manager(sessionBus.connect(), [&](const std::filesystem::path& folder) {
    opened.push_back(folder);
    return true;
  });

  // Names are bytes: a space, a "#", a "%" and a byte that is not UTF-8 all come through.
  manager.showItems({"/media/crew/Card A/Night #1", std::string("/mnt/B/50%/caf\xe9")});
  ASSERT_TRUE(waitUntil([&] { return fileManager.shownItems().size() == 1; }));
  EXPECT_EQ(fileManager.shownItems()[0],
            QStringList({QStringLiteral("file:///media/crew/Card%20A/Night%20%231"),
                         QStringLiteral("file:///mnt/B/50%25/caf%E9")}));

  // Nothing to show is still asked for, as an empty list.
  manager.showItems({});
  ASSERT_TRUE(waitUntil([&] { return fileManager.shownItems().size() == 2; }));
  EXPECT_TRUE(fileManager.shownItems()[1].isEmpty());
  EXPECT_TRUE(opened.empty());
}

TEST(DesktopFileManager, WithoutAFileManagerTheFirstItemsFolderOpensInstead) {
  std::vector<std::filesystem::path> opened;
  auto record = [&](const std::filesystem::path& folder) {
    opened.push_back(folder);
    return true;
  };

  // A bus with no file manager on it: the call fails, and the parent folder is opened.
  PrivateBus sessionBus;
  DesktopFileManager noService(sessionBus.connect(), record);
  noService.showItems({"/media/crew/Card A/Night Shoot", "/mnt/B/Night Shoot"});
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0], "/media/crew/Card A");

  // No bus at all (the test programs' session bus leads nowhere): at once.
  DesktopFileManager noBus(DesktopBus::session(), record);
  noBus.showItems({"/mnt/B/Show/../Night Shoot"});
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "/mnt/B");

  // Nothing to show, nothing to open.
  noBus.showItems({});
  noService.showItems({});
  QTest::qWait(100);
  EXPECT_EQ(opened.size(), 2u);
}

// With no application for folders either, the window is told which item could not be shown.
TEST(DesktopFileManager, WhenNothingCanShowTheItemsTheWindowIsTold) {
  std::vector<std::filesystem::path> notShown;
  for (bool bus : {true, false}) {
    SCOPED_TRACE(bus ? "no file manager on the bus" : "no bus");
    PrivateBus sessionBus;
    DesktopFileManager manager(bus ? sessionBus.connect() : DesktopBus::session(),
                               [](const std::filesystem::path&) { return false; });
    manager.onNothingShown = [&](const std::filesystem::path& item) { notShown.push_back(item); };
    notShown.clear();
    manager.showItems({"/media/crew/MAIN/Shoot/00_Docs/Offload Reports/Day01.pdf", "/mnt/B/x"});
    ASSERT_TRUE(waitUntil([&] { return !notShown.empty(); }));
    EXPECT_EQ(notShown, std::vector<std::filesystem::path>{
                            "/media/crew/MAIN/Shoot/00_Docs/Offload Reports/Day01.pdf"});
  }
}

}  // namespace
}  // namespace ardentwick
