#pragma once

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/file_manager.h"
#include "app/views/common/error_alert.h"
#include "app/views/project_window/project_window_parts.h"
#include "app/views/project_window/project_window_view.h"
#include "app/views/sidebar/sidebar_view.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/shell/shell_fixture.h"
#include "tests/app/views/common/recording_file_manager.h"
#include "tests/app/views/common/recording_opener.h"
#include "tests/app/views/common/scripted_chooser.h"
#include "tests/support/temp_tree.h"

namespace ardentwick::testing {

// Records the error alerts it is asked to show.
class RecordedAlerts : public ErrorAlertPresenter {
 public:
  void present(const PresentedError& error, std::function<void()> dismissed) override {
    shown.push_back(error);
    m_dismissed = std::move(dismissed);
  }
  void withdraw() override { m_dismissed = nullptr; }
  std::vector<PresentedError> shown;

 private:
  std::function<void()> m_dismissed;
};

// Makes the change and waits for the sidebar to draw it: the sidebar draws the model's changes
// together, on the event loop.
inline bool sidebarDrawn(const Sidebar& sidebar, const std::function<void()>& change) {
  const int before = sidebar.refreshCount();
  change();
  return waitUntil([&] { return sidebar.refreshCount() > before; });
}

// A model with a project on two drives of a temporary tree, and the operations the window
// calls, recorded: each call also runs what the test adds to it.
class ProjectWindowFixture {
 public:
  ProjectWindowFixture()
      : m_drives(m_tree),
        m_services(m_tree.makeFolder("config")),
        m_model(m_services.settings(), m_services.recents()) {
    m_model.setProject(m_drives.project());
    // The drives are read in the background: the window shows what that read found.
    testing::stepsDone(m_model);
    m_model.setDestinationInfo(
        {DestinationInfo{m_drives.root(0), "Main", true, 1'200'000'000'000, 2'000'000'000'000},
         DestinationInfo{m_drives.root(1), "Backup", true, 400'000'000'000, 1'000'000'000'000}});
  }

  ProjectWindowOperations operations() {
    ProjectWindowOperations operations;
    operations.offload = [this] {
      confirmedAtOffload.push_back(m_model.offloads().singleDriveConfirmed());
      if (onOffload) onOffload();
    };
    operations.addSourceFolder = [this](const std::filesystem::path& path) {
      added.push_back(path);
    };
    operations.resolveDuplicates = [this](DuplicateChoice choice, const Uuid& id) {
      resolved.emplace_back(choice, id);
    };
    operations.eject = [this](const Uuid& id) { calls.push_back("eject"), ids.push_back(id); };
    operations.useAsCard = [this](const Uuid& id) {
      calls.push_back("useAsCard"), ids.push_back(id);
    };
    operations.removeFromList = [this](const Uuid& id) {
      calls.push_back("removeFromList"), ids.push_back(id);
    };
    operations.chooseSubfolder = [this](const Uuid& id) {
      calls.push_back("chooseSubfolder"), ids.push_back(id);
    };
    operations.addDestination = [this](const std::filesystem::path& parent) {
      destinations.push_back(parent);
    };
    // What `onOpen` throws comes back later, as the model's reading of the drives does.
    operations.open = [this](const std::vector<std::filesystem::path>& roots,
                             std::function<void(std::exception_ptr)> finished) {
      opened.push_back(roots);
      std::exception_ptr thrown;
      try {
        if (onOpen) onOpen();
      } catch (...) {
        thrown = std::current_exception();
      }
      QTimer::singleShot(0, [finished = std::move(finished), thrown] { finished(thrown); });
    };
    operations.bytesToCopy = [this] { return bytesToCopy; };
    return operations;
  }

  ProjectWindowServices services() {
    ProjectWindowServices services{.fileManager = fileManager, .opener = opener};
    services.asker = &asker;
    services.alerts = &alerts;
    services.chooser = &chooser;
    services.showSettings = [this] { ++settingsShown; };
    return services;
  }

  // The window with the parts given and, unless one is given, the real sidebar.
  std::unique_ptr<ProjectWindow> makeWindow(ProjectWindowParts parts = {}) {
    if (!parts.sidebar) {
      parts.sidebar =
          [this](const ProjectWindowOperations& operations, const ProjectWindowServices& services,
                 const ProjectWindowParts::MakePicker& cameraPicker, QWidget* parent) -> QWidget* {
        return new Sidebar(m_model, operations, services, cameraPicker, parent);
      };
    }
    auto window = std::make_unique<ProjectWindow>(m_model, m_drives.project(), operations(),
                                                  services(), std::move(parts));
    window->resize(1120, 700);
    window->show();
    return window;
  }

  // A card of the Sony family with one clip, on a volume, lettered "A": ready to offload.
  static DetectedSource readyCard(const std::string& name, std::int64_t bytes = 1000) {
    DetectedSource source(
        Uuid::random(), VolumeInfo("/media/crew/" + name, name, "1234-" + name, false, false, true),
        "/media/crew/" + name, CardType::sony, {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", bytes, {}}},
        MediaKind::video, DetectedSource::Role::card);
    source.letter = "A";
    return source;
  }

  TempTree m_tree;
  ProjectDrives m_drives;
  ModelServices m_services;
  AppModel m_model;

  RecordingFileManager fileManager;
  RecordingOpener opener;
  ScriptedAsker asker;
  RecordedAlerts alerts;
  ScriptedChooser chooser;
  int settingsShown = 0;
  std::int64_t bytesToCopy = 0;

  std::vector<bool> confirmedAtOffload;
  std::function<void()> onOffload;
  std::vector<std::filesystem::path> added;
  std::vector<std::pair<DuplicateChoice, Uuid>> resolved;
  std::vector<std::string> calls;
  std::vector<Uuid> ids;
  std::vector<std::filesystem::path> destinations;
  std::vector<std::vector<std::filesystem::path>> opened;
  std::function<void()> onOpen;
};

}  // namespace ardentwick::testing
