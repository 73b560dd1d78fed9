// The Sync tab over a day's offload: a card on a loop-mounted image copied to loop-mounted
// drives by the real model, with a tab made before the copy and one made only after it.

#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/views/sync/sync_day_row.h"
#include "app/views/sync/sync_report_detail.h"
#include "app/views/sync/sync_view.h"
#include "tests/app/model/card_mounts.h"
#include "tests/app/model/offload_fixture.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::MountKind;
using testing::waitFor;

class NoActions : public SyncReportActions {
 public:
  void openReport(const fs::path&) override {}
  void revealFolder(const fs::path&) override {}
};

class SyncTabOffloadTest : public testing::OffloadFixture {
 protected:
  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::ext4);
    m_main.emplace(m_mounts.mountExt4("MAIN_SSD", "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d", 600));
    m_backup.emplace(m_mounts.mountExt4("BACKUP", "6b5c4d3e-2f1a-4b0c-9d8e-7f6a5b4c3d2e", 600));
    m_card.emplace(m_mounts.mountExt4("FX3_CARD", "7c6d5e4f-3a2b-4c1d-8e9f-0a1b2c3d4e5f", 32));
    for (const char* clip : {"C0001", "C0002"}) testing::writeSonyCard(m_card->path(), clip);
    m_drives.emplace(m_tree, std::vector<fs::path>{m_main->path(), m_backup->path()});
  }

  std::unique_ptr<SyncView> showTab() {
    auto view = std::make_unique<SyncView>(model(), m_actions);
    view->resize(960, 600);
    view->show();
    return view;
  }
  static QString shownTitle(SyncView& view) {
    auto* content = view.findChild<QStackedWidget*>(QStringLiteral("syncContent"));
    if (content == nullptr || content->currentIndex() != 1) return {};
    return view.findChild<QLabel*>(QStringLiteral("unavailableTitle"))->text();
  }
  static QString cameraLine(SyncView& view, const std::string& day) {
    SyncDayRow* row = view.rowOf(day);
    if (row == nullptr || !row->isVisible()) return {};
    return row->findChild<QLabel*>(QStringLiteral("cameraCounts"))->text();
  }

  NoActions m_actions;
};

// Whichever tab was in front while the card copied, the Sync tab shows the day's clips once the
// card is safe: one shown all along and one made after the copy ended.
TEST_F(SyncTabOffloadTest, TheDaysClipsShowOnceTheCardIsSafe) {
  const Uuid id = openWithCard(m_card->path());
  std::unique_ptr<SyncView> shownAllAlong = showTab();
  ASSERT_TRUE(waitFor([&] { return model().sync().isLoaded(); }));
  EXPECT_EQ(shownTitle(*shownAllAlong), QStringLiteral("No footage yet"));

  model().offloads().offload();
  EXPECT_TRUE(testing::stepsDone(model()));
  ASSERT_TRUE(waitFor([&] { return ended(id) && verified(id); }, std::chrono::seconds(60)));
  std::unique_ptr<SyncView> madeAfter = showTab();
  ASSERT_TRUE(waitFor([&] { return !model().sync().days().empty(); }));
  const std::string day = model().sync().days().front().name;
  for (SyncView* view : {shownAllAlong.get(), madeAfter.get()}) {
    SCOPED_TRACE(view == madeAfter.get() ? "made after" : "shown all along");
    EXPECT_TRUE(waitFor([&] { return cameraLine(*view, day) == QStringLiteral("A-Cam 2 clips"); }))
        << shownTitle(*view).toStdString();
  }
}

}  // namespace
}  // namespace ardentwick
