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
#include "app/views/sheets/camera_picker_view.h"
#include "app/views/sheets/duplicate_sheet_view.h"
#include "app/views/transfers/transfer_row_view.h"
#include "app/views/transfers/transfers_view.h"
#include "tests/app/shell/project_window_on_drives.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::TempTree;
using testing::waitFor;
using Kind = TransferRow::Trailing::Kind;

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

class TransfersOffloadTest : public testing::ProjectWindowOnDrives {
 protected:
  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
    // Room for the start check's headroom of 512 MB; tmpfs takes only what is written.
    m_main.emplace(m_mounts.mountTmpfs(1ull << 30));
    m_backup.emplace(m_mounts.mountTmpfs(1ull << 30));
    openWindow({m_main->path(), m_backup->path()});
  }

  AppModel& model() { return *m_model; }
  TransfersView& transfers() {
    return *qobject_cast<TransfersView*>(m_window->tabWidget(MainTab::transfers));
  }
  FooterBarView& footer() { return *m_window->findChild<FooterBarView*>(); }

  // Adds the folder as the model's drop does and confirms its camera beside the sidebar row;
  // the card's id.
  std::optional<Uuid> addCard(const fs::path& root) {
    std::optional<Uuid> id = pickCamera(root);
    if (id) {
      EXPECT_FALSE(model().pickerSource());
    }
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

  std::optional<Mount> m_main;
  std::optional<Mount> m_backup;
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
