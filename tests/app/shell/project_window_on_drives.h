#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/shell/project_window_assembly.h"
#include "app/views/project_window/project_window_parts.h"
#include "app/views/project_window/project_window_view.h"
#include "app/views/sheets/camera_picker_view.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/fake_notifications.h"
#include "tests/app/support/private_bus.h"
#include "tests/app/views/common/recording_file_manager.h"
#include "tests/app/views/common/recording_opener.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

namespace ardentwick::testing {

// Runs the event loop until `done` holds; false when it did not within the time.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

// The project window as the application assembles it, over the real model with buses of its
// own, on drives the test mounts below `m_mounts` and hands to openWindow().
class ProjectWindowOnDrives : public ::testing::Test {
 protected:
  ProjectWindowOnDrives()
      : m_services(m_tree.makeFolder("config")),
        m_notifications(m_buses.session),
        m_logind(m_buses.system) {}

  // The window and the model go before the drives the test mounted.
  void TearDown() override {
    m_window.reset();
    m_model.reset();
  }

  // A project on the drives (the main one first), open in its window; `adjust` may change how
  // its session is made.
  void openWindow(const std::vector<std::filesystem::path>& drives,
                  const std::function<void(AppModel::SessionSetup&)>& adjust = {}) {
    m_drives.emplace(m_tree, drives);
    m_model.emplace(
        m_services.settings(), m_services.recents(),
        AppModel::DesktopConnections{m_buses.session.connect(), m_buses.system.connect()});
    AppModel::SessionSetup setup;
    setup.driveFolders = {m_mounts.root()};
    if (adjust) adjust(setup);
    m_model->setSessionSetup(std::move(setup));
    AppModelTestAccess::show(*m_model, m_drives->project());

    ProjectWindowServices services{.fileManager = m_files, .opener = m_opener};
    m_window.emplace(*m_model, m_drives->project(), ProjectWindowAssembly::operations(*m_model),
                     services, ProjectWindowAssembly::parts(*m_model, services));
    m_window->resize(1100, 640);
    m_window->show();
  }

  // Drops the folder on the window as a user does, waits for its camera picker beside the
  // sidebar row and confirms the proposed letter there; the card's id.
  std::optional<Uuid> pickCamera(const std::filesystem::path& root) {
    EXPECT_TRUE(m_window->drop({QUrl::fromLocalFile(QString::fromStdString(root.string()))}));
    CameraPickerView* picker = nullptr;
    if (!waitFor([&] {
          picker = m_window->findChild<CameraPickerView*>("cameraPicker");
          return picker != nullptr && picker->isVisible();
        })) {
      ADD_FAILURE() << "no picker for " << root;
      return std::nullopt;
    }
    std::optional<Uuid> id = m_model->pickerSource();
    QTest::mouseClick(picker->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
    return id;
  }

  TempTree m_tree;
  ModelServices m_services;
  PrivateBuses m_buses;
  FakeNotifications m_notifications;
  FakeLogind m_logind;
  Mounts m_mounts;
  std::optional<ProjectDrives> m_drives;
  std::optional<AppModel> m_model;
  RecordingFileManager m_files;
  RecordingOpener m_opener;
  std::optional<ProjectWindow> m_window;
};

}  // namespace ardentwick::testing
