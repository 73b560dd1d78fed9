/*
 * Opens and closes a window-modal sheet with simulated key presses and clicks, and checks that its
 * visibility and the model's flag stay in step in both directions. Setting the flag makes the
 * binding create a sheet over the parent window, and dismissing that sheet clears the flag, so the
 * next set starts afresh. The layout test builds the sheet directly, without binding or model,
 * because it only measures the text.
 */
#include "app/views/sheets/panel_installed_sheet_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/recent_projects.h"
#include "tests/app/support/qt_printers.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

class PanelInstalledSheetTest : public ::testing::Test {
 protected:
  PanelInstalledSheetTest()
      : m_store(std::make_shared<SettingsStore>(m_tree.at("settings.json"))),
        m_settings(m_store),
        m_recents(m_store),
        m_model(m_settings, m_recents) {
    m_window.resize(900, 560);
    m_window.show();
  }

  // Declaration order matters here: the store's path comes from the tree, the settings and recents
  // share that store, and the model is built from both. Destruction runs in reverse, so the window
  // goes first.
  testing::TempTree m_tree;
  std::shared_ptr<SettingsStore> m_store;
  AppSettings m_settings;
  RecentProjects m_recents;
  AppModel m_model;
  QWidget m_window;
};

TEST_F(PanelInstalledSheetTest, ShownWhileTheFlagIsSet_ReturnIsDone_ShownAgainNextTime) {
  PanelInstalledSheetBinding binding(m_model, &m_window);
  EXPECT_EQ(binding.sheet(), nullptr);

  for (int installation = 0; installation < 2; ++installation) {
    m_model.setShowingPanelInstalled(true);
    // QPointer turns null by itself once the sheet is deleted, which lets the wait below observe
    // the deletion without touching a dangling pointer.
    QPointer<PanelInstalledSheet> sheet = binding.sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->findChild<QLabel*>("panelHeadline")->text(),
              "The Premiere panel is installed.");
    EXPECT_EQ(sheet->findChild<QLabel*>("panelRestartText")->text(),
              "Restart Premiere, then choose Window \u25B8 Extensions \u25B8 Ardentwick Sync.");
    auto* done = sheet->findChild<QPushButton*>("doneButton");
    EXPECT_EQ(done->text(), "Done");
    EXPECT_TRUE(done->isDefault());
    if (installation == 0) {
      QTest::keyClick(sheet, Qt::Key_Return);
    } else {
      QTest::mouseClick(done, Qt::LeftButton);
    }
    EXPECT_FALSE(m_model.isShowingPanelInstalled());
    // The flag is already false when the input call returns, but deletion may need the event loop,
    // hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }));
  }

  // Closed another way (Escape), the flag goes back too.
  m_model.setShowingPanelInstalled(true);
  ASSERT_NE(binding.sheet(), nullptr);
  QTest::keyClick(binding.sheet(), Qt::Key_Escape);
  EXPECT_FALSE(m_model.isShowingPanelInstalled());
}

TEST_F(PanelInstalledSheetTest, TheTextWrapsInsideTheWidthAndGrowsTheSheet) {
  PanelInstalledSheet sheet(&m_window);
  sheet.open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isVisible(); }));
  EXPECT_EQ(sheet.width(), PanelInstalledSheet::kWidth);
  auto* text = sheet.findChild<QLabel*>("panelRestartText");
  EXPECT_TRUE(text->wordWrap());
  EXPECT_LE(text->geometry().right(), PanelInstalledSheet::kWidth - 20);
  // A label shorter than its wrapped text needs would cut off lines.
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));
  QPixmap shot = sheet.grab();
  ASSERT_FALSE(shot.isNull());
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    shot.save(QString::fromUtf8(folder) + QStringLiteral("/panel_installed_sheet.png"));
  }
}

}  // namespace
}  // namespace ardentwick
