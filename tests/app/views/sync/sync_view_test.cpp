// The Sync tab's widgets over a real model, its controller and the sync engine: a day made by
// the ffmpeg command synced from the tab onto two drives.

#include "app/views/sync/sync_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/views/common/elided_label.h"
#include "app/views/sync/sync_day_row.h"
#include "app/views/sync/sync_report_detail.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/model/sync_day_fixture.h"
#include "tests/app/support/qt_printers.h"

namespace ardentwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using Access = AppModelTestAccess;

class RecordingActions : public SyncReportActions {
 public:
  std::vector<fs::path> opened;
  std::vector<fs::path> revealed;
  void openReport(const fs::path& pdf) override { opened.push_back(pdf); }
  void revealFolder(const fs::path& folder) override { revealed.push_back(folder); }
};

class SyncViewTest : public ::testing::Test {
 protected:
  SyncViewTest()
      : m_services(m_tree.makeFolder("services")),
        m_model(m_services.settings(), m_services.recents()) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_model.sync().setReaders(&m_readers);
  }
  ~SyncViewTest() override {
    Access::close(m_model);
    QLocale::setDefault(QLocale::system());
  }

  // Opens a project of two drives holding the days, and a Sync tab showing it.
  SyncView& open(const std::vector<std::string>& days) {
    m_drives.emplace(m_tree);
    for (const std::string& day : days) writeDay(m_drives->root(0), day);
    Access::show(m_model, m_drives->project());
    m_view = std::make_unique<SyncView>(m_model, m_actions);
    m_view->resize(960, 720);
    m_view->show();
    EXPECT_TRUE(waitUntil([&] { return m_model.sync().days().size() == days.size(); }));
    return *m_view;
  }

  template <typename Widget>
  Widget* find(QWidget* in, const char* name) {
    auto* found = in->findChild<Widget*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  static QScrollArea* scrollArea(SyncView& view) {
    QWidget* rows = view.findChild<QWidget*>(QStringLiteral("dayRows"));
    for (QWidget* up = rows; up != nullptr; up = up->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
    }
    return nullptr;
  }
  QString statusOf(const std::string& day) {
    return find<QLabel>(m_view->rowOf(day), "dayStatus")->text();
  }

  // Saves what the tab shows when ARDENTWICK_SCREENSHOTS names a folder.
  void screenshot(const char* name) {
    const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
    if (folder == nullptr) return;
    m_view->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
  }

  TempTree m_tree;
  ModelServices m_services;
  AppModel m_model;
  CountingReaders m_readers;
  RecordingActions m_actions;
  std::optional<ProjectDrives> m_drives;
  std::unique_ptr<SyncView> m_view;
};

TEST_F(SyncViewTest, ADaySyncedFromTheTab) {
  SyncView& view = open({kDay1});
  SyncDayRow* row = view.rowOf(kDay1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(find<QLabel>(row, "dayTitle")->text(), QStringLiteral("Day01 \u00b7 Wed, May 1"));
  EXPECT_EQ(find<QLabel>(row, "cameraCounts")->text(), QStringLiteral("A-Cam 2 clips"));
  EXPECT_EQ(find<QLabel>(row, "audioCounts")->text(), QStringLiteral("F8n 1 clip"));
  EXPECT_EQ(statusOf(kDay1), QStringLiteral("Not synced"));
  auto* syncButton = find<QPushButton>(row, "daySyncButton");
  EXPECT_EQ(syncButton->text(), QStringLiteral("Sync"));
  EXPECT_TRUE(find<QPushButton>(&view, "syncButton")->isEnabled());
  EXPECT_FALSE(find<QToolButton>(row, "reportToggle")->isVisible()) << "no report yet";

  // One day: nothing to scroll, so no scroll bar; a tab too short for it scrolls.
  QScrollArea* list = scrollArea(view);
  ASSERT_NE(list, nullptr);
  // (Once the tab has laid out the row it was given.)
  EXPECT_TRUE(waitUntil([&] { return !list->verticalScrollBar()->isVisible(); }));
  view.resize(960, 160);
  QCoreApplication::processEvents();
  EXPECT_TRUE(list->verticalScrollBar()->isVisible());
  view.resize(960, 720);
  QCoreApplication::processEvents();
  EXPECT_FALSE(list->verticalScrollBar()->isVisible());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());

  // While it runs: the pickers are off, the progress and Cancel show (but not while saving).
  bool sawRunning = false;
  bool cancelWhileSaving = false;
  QObject::connect(&m_model.sync(), &SyncController::progressChanged, &view, [&] {
    const auto& progress = m_model.sync().progress();
    if (!progress) return;
    sawRunning = true;
    EXPECT_FALSE(find<QComboBox>(&view, "dayPicker")->isEnabled());
    EXPECT_FALSE(find<QComboBox>(&view, "ratePicker")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(&view, "syncButton")->isEnabled());
    EXPECT_EQ(find<ElidedLabel>(&view, "progressText")->text(), progress->text());
    if (progress->phase == "Saving") {
      cancelWhileSaving = find<QPushButton>(&view, "cancelButton")->isVisibleTo(&view);
    }
  });
  QTest::mouseClick(syncButton, Qt::LeftButton);
  ASSERT_TRUE(m_model.sync().isRunning());
  EXPECT_EQ(statusOf(kDay1), QStringLiteral("Waiting"));
  ASSERT_TRUE(waitUntil([&] { return !m_model.sync().isRunning(); }, std::chrono::seconds(120)));
  EXPECT_TRUE(sawRunning);
  EXPECT_FALSE(cancelWhileSaving);

  // The row reads synced once the refresh after the day is in, and its report opens.
  ASSERT_TRUE(
      waitUntil([&] { return statusOf(kDay1).startsWith(QStringLiteral("Synced \u00b7 ")); }));
  EXPECT_EQ(syncButton->text(), QStringLiteral("Sync Again"));
  auto* toggle = find<QToolButton>(row, "reportToggle");
  ASSERT_TRUE(toggle->isVisible());
  QTest::mouseClick(toggle, Qt::LeftButton);
  ASSERT_TRUE(row->isShowingReport());
  auto* detail = find<QWidget>(row, "reportDetail");
  ASSERT_TRUE(detail->isVisible());
  QStringList texts;
  for (QLabel* label : find<QWidget>(detail, "groupsTable")->findChildren<QLabel*>())
    texts << label->text();
  EXPECT_EQ(texts, (QStringList{"Timecode", "Audio", "At end", "A-Cam", "2", "0", "0", "F8n", "1",
                                "0", "0"}));
  auto* showReport = find<QPushButton>(detail, "showReportButton");
  ASSERT_TRUE(showReport->isEnabled());
  QTest::mouseClick(showReport, Qt::LeftButton);
  QTest::mouseClick(find<QPushButton>(detail, "revealButton"), Qt::LeftButton);
  // Copies: a refresh may replace the rows while the waits below run.
  const SyncController::DayRow synced = m_model.sync().days().at(0);
  ASSERT_TRUE(synced.reportPDF && synced.syncFolder);
  EXPECT_EQ(m_actions.opened, std::vector<fs::path>{*synced.reportPDF});
  EXPECT_EQ(m_actions.revealed, std::vector<fs::path>{*synced.syncFolder});

  // Both drives hold the sequences, and the Reports tab's list holds the sync PDF.
  for (std::size_t drive : {0, 1}) {
    EXPECT_TRUE(fs::exists(m_drives->root(drive) / "00_Docs/.qova-offload/sync/Day01/Synced.xml"));
  }
  ASSERT_TRUE(waitUntil([&] {
    for (const ReportEntry& entry : m_model.reports()) {
      if (entry.url == *synced.reportPDF) return true;
    }
    return false;
  }));

  // A new refresh keeps the open report open.
  m_model.sync().reload();
  ASSERT_TRUE(waitUntil([&] { return !m_model.sync().days().empty(); }));
  QTest::qWait(300);
  EXPECT_EQ(view.rowOf(kDay1), row);
  EXPECT_TRUE(row->isShowingReport());
  screenshot("sync-tab-synced");
}

TEST_F(SyncViewTest, TheHeaderPickers) {
  SyncView& view = open({kDay1, kDay2});
  auto* days = find<QComboBox>(&view, "dayPicker");
  ASSERT_EQ(days->count(), 4);  // "All Days", a divider and two days
  EXPECT_EQ(days->itemText(0), QStringLiteral("All Days"));
  days->setCurrentIndex(3);
  emit days->activated(3);
  EXPECT_EQ(view.selectedDay(), kDay2);

  auto* rates = find<QComboBox>(&view, "ratePicker");
  EXPECT_EQ(rates->itemText(0), QStringLiteral("23.976 fps"));
  EXPECT_FALSE(m_model.sync().rateChosen());
  emit rates->activated(0);  // the rate already shown still counts as chosen
  EXPECT_TRUE(m_model.sync().rateChosen());
  EXPECT_EQ(m_model.sync().rate(), FrameRate::fps23_976);
  emit rates->activated(2);
  EXPECT_EQ(m_model.sync().rate(), FrameRate::fps25);

  // The chosen day goes from the drive: back to "All Days".
  fs::remove_all(m_drives->root(0) / "01_Footage/01_Captured" / kDay2);
  fs::remove_all(m_drives->root(0) / "02_Audio/01_Captured" / kDay2);
  m_model.sync().reload();
  ASSERT_TRUE(waitUntil([&] { return m_model.sync().days().size() == 1; }));
  EXPECT_FALSE(view.selectedDay());
  EXPECT_EQ(days->currentIndex(), 0);
}

TEST_F(SyncViewTest, TheContentWithoutADrive) {
  SyncView& view = open({kDay1});
  // The drives go: the refresh that follows finds none to read.
  fs::rename(m_drives->root(0), m_tree.at("away-main"));
  fs::rename(m_drives->root(1), m_tree.at("away-backup"));
  m_model.refreshDestinations();  // the tab reloads when a drive's connection changes
  ASSERT_TRUE(waitUntil([&] { return !m_model.sync().readableRoot(); }));
  EXPECT_EQ(find<QLabel>(&view, "unavailableTitle")->text(),
            QStringLiteral("Connect the project drive to sync."));
  EXPECT_TRUE(find<QLabel>(&view, "unavailableTitle")->isVisible());
  auto* sync = find<QPushButton>(&view, "syncButton");
  EXPECT_FALSE(sync->isEnabled());
  EXPECT_EQ(sync->toolTip(), QStringLiteral("Connect the project drive to sync."));
}

// Three days: one synced with its report open, one failed, one syncing.
TEST_F(SyncViewTest, ShowsSyncedFailedAndRunningDays) {
  SyncView& view = open({kDay1, kDay2, kDay3});
  QTest::mouseClick(find<QPushButton>(view.rowOf(kDay1), "daySyncButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !m_model.sync().isRunning(); }, std::chrono::seconds(120)));
  m_readers.failingDay = kDay2;
  QTest::mouseClick(find<QPushButton>(view.rowOf(kDay2), "daySyncButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !m_model.sync().isRunning(); }, std::chrono::seconds(120)));
  EXPECT_EQ(statusOf(kDay2), QStringLiteral("Couldn't sync"));
  auto* note = find<QLabel>(view.rowOf(kDay2), "dayNote");
  EXPECT_TRUE(note->isVisible());
  EXPECT_TRUE(note->text().startsWith(QStringLiteral("Couldn't read")));
  EXPECT_TRUE(note->textInteractionFlags() & Qt::TextSelectableByMouse);

  ASSERT_TRUE(waitUntil(
      [&] { return view.rowOf(kDay1)->findChild<QToolButton*>("reportToggle")->isVisible(); }));
  QTest::mouseClick(find<QToolButton>(view.rowOf(kDay1), "reportToggle"), Qt::LeftButton);

  // Where the header's parts are, and how narrow the tab can be (what the sidebar beside it
  // gives way to), before the sync starts.
  auto geometry = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    std::vector<QRect> places;
    for (const char* name : {"syncHeader", "dayPicker", "ratePicker", "syncButton"}) {
      places.push_back(find<QWidget>(&view, name)->geometry());
    }
    places.emplace_back(QPoint(), view.minimumSizeHint());
    return places;
  };
  const std::vector<QRect> idle = geometry();
  // At the window's minimum size the tab has 680 pixels beside the narrowest sidebar.
  EXPECT_LE(view.minimumSizeHint().width(), 680);

  // Day03's session waits at its first sound until the tab has been seen running.
  std::mutex mutex;
  std::condition_variable seen;
  bool shown = false;
  m_readers.failingDay.clear();
  m_readers.beforeLoad = [&](const fs::path&, std::stop_token) {
    std::unique_lock lock(mutex);
    seen.wait(lock, [&] { return shown; });
  };
  QTest::mouseClick(find<QPushButton>(view.rowOf(kDay3), "daySyncButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    return m_model.sync().progress() &&
           m_model.sync().progress()->phase == "Loading reference audio";
  }));
  EXPECT_EQ(statusOf(kDay3), QStringLiteral("Syncing\u2026"));
  EXPECT_TRUE(find<QPushButton>(&view, "cancelButton")->isVisible());
  EXPECT_TRUE(find<QProgressBar>(&view, "progressBar")->isVisible());
  // Nothing moved or grew when the progress and Cancel came.
  EXPECT_EQ(geometry(), idle);
  screenshot("sync-tab-three-days");
  {
    std::lock_guard lock(mutex);
    shown = true;
  }
  seen.notify_all();
  // Cancel: the day ends stopped.
  QTest::mouseClick(find<QPushButton>(&view, "cancelButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !m_model.sync().isRunning(); }, std::chrono::seconds(120)));
  EXPECT_EQ(statusOf(kDay3), QStringLiteral("Stopped"));
  m_readers.beforeLoad = nullptr;
}

}  // namespace
}  // namespace ardentwick
