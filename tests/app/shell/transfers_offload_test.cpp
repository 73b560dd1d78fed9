// The project window as the application assembles it, over the real model, while a card is
// offloaded to two drives: the card's camera is picked beside its sidebar row, Offload starts
// it, its Transfers row goes from ready to "Safe to format", and the same clips offered again
// ask the duplicate question, whose "Done" ends that card verified as well.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/views/project_window/footer_bar_view.h"
#include "app/views/project_window/project_window_parts.h"
#include "app/views/project_window/project_window_view.h"
#include "app/views/sheets/camera_picker_view.h"
#include "app/views/sheets/duplicate_sheet_view.h"
#include "app/views/transfers/transfer_row_view.h"
#include "app/views/transfers/transfers_view.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/fake_notifications.h"
#include "tests/app/support/private_bus.h"
#include "tests/app/views/common/recording_file_manager.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::Mounts;
using testing::TempTree;
using Access = AppModelTestAccess;
using Kind = TransferRow::Trailing::Kind;

bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

void saveScreenshot(QWidget& widget, const char* name) {
  const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
  if (folder == nullptr) return;
  QTest::qWait(150);  // the views' coalesced updates and the layouts they ask for
  widget.grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name));
}

// A card of four clips of 8 MB and a photo, as a folder.
void writeCard(TempTree& tree, const fs::path& relative) {
  for (int clip = 1; clip <= 4; ++clip) {
    tree.writeFileOfSize(relative / ("PRIVATE/M4ROOT/CLIP/C000" + std::to_string(clip) + ".MP4"),
                         8u << 20);
  }
  tree.writeFileOfSize(relative / "DCIM/100MSDCF/DSC00001.JPG", 1u << 20);
}

class TransfersOffloadTest : public ::testing::Test {
 protected:
  TransfersOffloadTest()
      : m_services(m_tree.makeFolder("config")),
        m_notifications(m_buses.session),
        m_logind(m_buses.system) {}

  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
    // Room for the start check's headroom of 512 MB; tmpfs takes only what is written.
    m_main.emplace(m_mounts.mountTmpfs(1ull << 30));
    m_backup.emplace(m_mounts.mountTmpfs(1ull << 30));
    m_drives.emplace(m_tree, std::vector<fs::path>{m_main->path(), m_backup->path()});
    m_model.emplace(
        m_services.settings(), m_services.recents(),
        AppModel::DesktopConnections{m_buses.session.connect(), m_buses.system.connect()});
    AppModel::SessionSetup setup;
    setup.driveFolders = {m_mounts.root()};
    m_model->setSessionSetup(std::move(setup));
    Access::show(*m_model, m_drives->project());

    ProjectWindowServices services;
    services.fileManager = &m_files;
    m_window.emplace(*m_model, m_drives->project(), ProjectWindowOperations::of(*m_model), services,
                     ProjectWindowParts::standard(*m_model, services));
    m_window->resize(1100, 640);
    m_window->show();
  }

  AppModel& model() { return *m_model; }
  TransfersView& transfers() {
    return *qobject_cast<TransfersView*>(m_window->tabWidget(MainTab::transfers));
  }
  FooterBarView& footer() { return *m_window->findChild<FooterBarView*>(); }

  // Adds the folder as the model's drop does, waits for its picker beside the sidebar row and
  // confirms the proposed letter there; the card's id.
  std::optional<Uuid> addCard(const fs::path& root) {
    EXPECT_TRUE(m_window->drop({QUrl::fromLocalFile(QString::fromStdString(root.string()))}));
    CameraPickerView* picker = nullptr;
    if (!waitFor([&] {
          picker = m_window->findChild<CameraPickerView*>("cameraPicker");
          return picker != nullptr && picker->isVisible();
        })) {
      ADD_FAILURE() << "no picker for " << root;
      return std::nullopt;
    }
    std::optional<Uuid> id = model().pickerSource();
    QTest::mouseClick(picker->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    EXPECT_FALSE(model().pickerSource());
    return id;
  }

  void offload() {
    auto* button = m_window->findChild<QPushButton*>("offloadButton");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testing::stepsDone(model()));
  }

  std::size_t notices() const { return m_notifications.notices().size(); }

  TempTree m_tree;
  testing::ModelServices m_services;
  testing::PrivateBuses m_buses;
  testing::FakeNotifications m_notifications;
  testing::FakeLogind m_logind;
  Mounts m_mounts;
  std::optional<Mount> m_main;
  std::optional<Mount> m_backup;
  std::optional<testing::ProjectDrives> m_drives;
  std::optional<AppModel> m_model;
  testing::RecordingFileManager m_files;
  std::optional<ProjectWindow> m_window;
};

TEST_F(TransfersOffloadTest, ACardCopiedToTwoDrivesEndsSafeToFormatInItsRow) {
  const fs::path first = m_tree.path() / "cards/A001";
  writeCard(m_tree, "cards/A001");
  const std::optional<Uuid> id = addCard(first);
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return transfers().row(*id) != nullptr; }));
  TransferRowView* row = transfers().row(*id);
  EXPECT_EQ(row->row().progress.leading, "Ready");
  EXPECT_TRUE(waitFor([&] { return row->row().badge.tag == std::optional<std::string>("A"); }))
      << "the letter picked shows on the badge";
  EXPECT_TRUE(waitFor([&] { return footer().summaryText().contains("to copy"); }))
      << footer().summaryText().toStdString();

  // The row follows the copy to its end.
  offload();
  ASSERT_FALSE(model().pendingAlert()) << model().pendingAlert()->id();
  ASSERT_TRUE(
      waitFor([&] { return row->row().trailing.kind == Kind::safeToFormat && !model().isBusy(); }));
  EXPECT_EQ(transfers().row(*id), row) << "the same row from ready to safe to format";
  EXPECT_TRUE(row->row().title.ends_with("Card 01")) << row->row().title;
  EXPECT_EQ(row->row().progress.leading, "Verified on 2 drives");
  EXPECT_EQ(row->row().progress.value, 1);
  EXPECT_EQ(row->row().progress.color, TransferRow::BarColor::green);
  EXPECT_TRUE(row->findChild<QWidget*>("safeToFormat")->isVisible());
  EXPECT_TRUE(waitFor([&] { return footer().summaryText() == "Nothing to copy"; }))
      << footer().summaryText().toStdString();
  EXPECT_TRUE(waitFor([&] { return notices() == 1; }));
  saveScreenshot(*m_window, "transfers_offload.png");

  // The same clips again from another folder: everything is backed up, and "Done" in the
  // sheet copies nothing new and ends the card verified with its notice.
  writeCard(m_tree, "cards/A001 again");
  // The same files as the first card, times included, as when a card comes back.
  for (const auto& entry : fs::recursive_directory_iterator(first)) {
    if (!entry.is_regular_file()) continue;
    fs::last_write_time(m_tree.path() / "cards/A001 again" / fs::relative(entry.path(), first),
                        entry.last_write_time());
  }
  const std::optional<Uuid> again = addCard(m_tree.path() / "cards/A001 again");
  ASSERT_TRUE(again);
  offload();
  DuplicateSheetView* sheet = nullptr;
  ASSERT_TRUE(waitFor([&] {
    sheet = qobject_cast<DuplicateSheetView*>(m_window->duplicateSheet());
    return sheet != nullptr && sheet->isVisible();
  }));
  EXPECT_TRUE(sheet->prompt().nothingNew);
  EXPECT_EQ(sheet->findChild<QLabel*>("duplicateTitle")->text(),
            "Everything on this card is already backed up");
  transfers().refreshNow();
  EXPECT_EQ(transfers().row(*again)->row().progress.leading, "Ready") << "waiting for the answer";
  saveScreenshot(*m_window, "duplicate_sheet_window.png");
  auto* done = sheet->findChild<QPushButton*>("choice-Done");
  ASSERT_NE(done, nullptr);
  QTest::mouseClick(done, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return m_window->duplicateSheet() == nullptr; }));
  EXPECT_FALSE(model().pendingAlert());
  EXPECT_TRUE(waitFor([&] {
    TransferRowView* view = transfers().row(*again);
    return view != nullptr && view->row().trailing.kind == Kind::safeToFormat;
  }));
  EXPECT_TRUE(waitFor([&] { return notices() == 2; }));
}

}  // namespace
}  // namespace ardentwick
