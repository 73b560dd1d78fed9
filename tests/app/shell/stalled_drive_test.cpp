// A project drive that stops answering (a failing disk, a hung network mount) while the
// window reads its free space and days, checks the cards to offload against it and plans
// their folders: the window keeps turning and can still be closed.

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/views/project_window/project_window_parts.h"
#include "app/views/project_window/project_window_view.h"
#include "app/views/sheets/camera_picker_view.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/fake_notifications.h"
#include "tests/app/support/private_bus.h"
#include "tests/app/views/common/recording_file_manager.h"
#include "tests/support/mounts.h"
#include "tests/support/stalling_drive.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::Mount;
using testing::MountKind;
using testing::Mounts;
using testing::StallingDrive;
using testing::TempTree;
using Access = AppModelTestAccess;

bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

class StalledDriveTest : public ::testing::Test {
 protected:
  StalledDriveTest()
      : m_services(m_tree.makeFolder("config")),
        m_notifications(m_buses.session),
        m_logind(m_buses.system) {}

  void SetUp() override {
    ARDENTWICK_REQUIRE_MOUNT(MountKind::tmpfs);
    // Room for the start check's headroom of 512 MB; tmpfs takes only what is written.
    m_main.emplace(m_mounts.mountTmpfs(1ull << 30));
    m_backing.emplace(m_mounts.mountTmpfs(1ull << 30));
    try {
      m_backup.emplace(m_backing->path(), m_tree.makeFolder("stalling"));
    } catch (const std::exception& error) {
      if (testing::isContinuousIntegration()) FAIL() << error.what();
      GTEST_SKIP() << error.what();
    }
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
    ASSERT_TRUE(waitFor([&] { return m_model->availableRoots().size() == 2; }));
  }
  void TearDown() override {
    if (m_backup) m_backup->answer();
    m_window.reset();
    m_model.reset();  // joins the model's threads, which the drive has answered
  }

  // Adds a card folder and confirms its picker; the card's id.
  std::optional<Uuid> addCard(const fs::path& root) {
    EXPECT_TRUE(m_window->drop({QUrl::fromLocalFile(QString::fromStdString(root.string()))}));
    CameraPickerView* picker = nullptr;
    if (!waitFor([&] {
          picker = m_window->findChild<CameraPickerView*>("cameraPicker");
          return picker != nullptr && picker->isVisible();
        })) {
      return std::nullopt;
    }
    std::optional<Uuid> id = m_model->pickerSource();
    QTest::mouseClick(picker->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    return id;
  }

  // Whether a 10 ms timer fires `turns` times while the drive holds every call it was sent.
  bool turnsWhileStalled(int turns) {
    int fired = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start();
    const bool held = waitFor([&] { return m_backup->heldCalls() > m_heldBefore; });
    const bool turned = waitFor([&] { return fired >= turns; });
    m_heldBefore = m_backup->heldCalls();
    return held && turned && m_backup->stalled();
  }

  TempTree m_tree;
  testing::ModelServices m_services;
  testing::PrivateBuses m_buses;
  testing::FakeNotifications m_notifications;
  testing::FakeLogind m_logind;
  Mounts m_mounts;
  std::optional<Mount> m_main;
  std::optional<Mount> m_backing;
  std::optional<StallingDrive> m_backup;
  std::optional<testing::ProjectDrives> m_drives;
  std::optional<AppModel> m_model;
  testing::RecordingFileManager m_files;
  std::optional<ProjectWindow> m_window;
  int m_heldBefore = 0;
};

TEST_F(StalledDriveTest, TheWindowTurnsAndClosesWhileAProjectDriveHangs) {
  m_tree.writeFileOfSize("cards/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4", 4u << 20);
  const std::optional<Uuid> id = addCard(m_tree.path() / "cards/A001");
  ASSERT_TRUE(id);
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));

  // A day change reads every drive's space and days again.
  m_backup->stall(std::chrono::seconds(10));
  m_model->setUsePreviousDay(true);
  EXPECT_TRUE(turnsWhileStalled(20)) << "the refresh of the drives";

  m_backup->answer();
  ASSERT_TRUE(waitFor([&] { return m_model->diskStepsIdle(); }));
  m_backup->stall(std::chrono::seconds(10));

  // Offload reads the drives, compares the card with them and plans its folders.
  auto* button = m_window->findChild<QPushButton*>("offloadButton");
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(turnsWhileStalled(20)) << "the offload's checks";

  // The window closes while the drive still hangs.
  EXPECT_TRUE(m_window->close());
  EXPECT_FALSE(m_window->isVisible());
  EXPECT_TRUE(m_backup->stalled());
}

}  // namespace
}  // namespace ardentwick
