#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "engine/project/layout.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_store.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/support/fake_logind.h"
#include "tests/app/support/fake_notifications.h"
#include "tests/app/support/fake_udisks.h"
#include "tests/app/support/private_bus.h"
#include "tests/support/mounts.h"
#include "tests/support/temp_tree.h"

// The road of cards through the model end to end: cards and project drives on loop-mounted
// images, the real watcher, queue, copy engine, recorder and report writer, and fake desktop
// services on private buses.
namespace ardentwick::testing {

// Runs the event loop until `done` holds; false when it did not within the time.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return waitUntil(done, timeout);
}

// Holds the copy before it reads one file of the card until the test opens it.
class Gate {
 public:
  explicit Gate(std::string file) : m_file(std::move(file)) {}
  void pass(const std::string& relativePath) {
    if (relativePath != m_file) return;
    std::unique_lock lock(m_mutex);
    m_reached = true;
    m_changed.wait(lock, [&] { return m_open; });
  }
  bool reached() {
    std::lock_guard lock(m_mutex);
    return m_reached;
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::string m_file;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_reached = false;
  bool m_open = false;
};

// Every regular file below `folder`, as sorted paths relative to it.
inline std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) found.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

inline bool isFinal(const CardState& state) {
  return std::holds_alternative<CardState::Verified>(state.value) ||
         std::holds_alternative<CardState::Failed>(state.value);
}

// A model over mounted drives and cards; each test mounts what it needs in SetUp and makes
// the project.
class OffloadFixture : public ::testing::Test {
 protected:
  using Access = AppModelTestAccess;

  OffloadFixture()
      : m_services(m_tree.makeFolder("config")),
        m_notifications(m_buses.session),
        m_logind(m_buses.system),
        m_udisks(m_buses.system) {}
  ~OffloadFixture() override {
    if (m_gate) m_gate->open();
  }

  // The model, its copy engine holding before `holdBefore` when given. It looks for cards
  // below the test's own mount folder only.
  AppModel& model(std::optional<std::string> holdBefore = std::nullopt) {
    if (!m_model) {
      m_model.emplace(
          m_services.settings(), m_services.recents(),
          AppModel::DesktopConnections{m_buses.session.connect(), m_buses.system.connect()});
      AppModel::SessionSetup setup = ownDrives(m_mounts.root());
      if (holdBefore) {
        m_gate = std::make_shared<Gate>(*holdBefore);
        setup.copyEngine.beforeSourceRead = [gate = m_gate](const std::string& path) {
          gate->pass(path);
        };
      }
      m_model->setSessionSetup(std::move(setup));
    }
    return *m_model;
  }
  // The model goes as when the program ends: its threads are joined first.
  void endModel() {
    if (m_gate) m_gate->open();
    m_model.reset();
    m_gate.reset();
  }

  // Opens the project with the record its drives hold now, as opening it does, and waits for
  // the card to be listed and scanned; gives it the letter A.
  Uuid openWithCard(const std::filesystem::path& cardRoot) {
    OpenProject project = m_drives->project();
    if (ProjectStore::load(project.roots)) {
      ProjectSetup::OpenedProject opened = ProjectSetup::openWithBehind(project.roots, false);
      project.state = std::move(opened.state);
      project.behind = std::move(opened.behind);
    }
    Access::show(model(), project);
    return cardListed(cardRoot);
  }
  Uuid cardListed(const std::filesystem::path& cardRoot) {
    const DetectedSource* card = nullptr;
    EXPECT_TRUE(waitFor([&] {
      card = nullptr;
      for (const DetectedSource& source : model().sources()) {
        if (source.isConnected && source.root == cardRoot && !source.isScanning) card = &source;
      }
      return card != nullptr && model().pickerSource() == card->id();
    }));
    if (card == nullptr) return Uuid{};
    const Uuid id = card->id();
    EXPECT_EQ(model().suggestedLetter(id), "A");
    model().assign("A", id);
    return id;
  }

  std::vector<CardState> statesOf(const Uuid& source) {
    std::vector<CardState> states;
    const DetectedSource* listed = model().source(source);
    if (listed == nullptr) return states;
    const std::map<Uuid, CardState> cardStates = model().offloads().cardStates();
    for (const Uuid& half : listed->halves) {
      auto state = cardStates.find(half);
      if (state != cardStates.end()) states.push_back(state->second);
    }
    return states;
  }
  bool ended(const Uuid& source) {
    std::vector<CardState> states = statesOf(source);
    return !states.empty() && std::all_of(states.begin(), states.end(), isFinal) &&
           !model().isBusy();
  }
  bool verified(const Uuid& source) {
    std::vector<CardState> states = statesOf(source);
    return !states.empty() && std::all_of(states.begin(), states.end(), [](const CardState& s) {
      return std::holds_alternative<CardState::Verified>(s.value);
    });
  }

  // A card folder of today's day on a project root.
  std::filesystem::path captured(std::size_t drive, MediaKind kind, const std::string& card,
                                 const std::string& group = "A-Cam") {
    const std::filesystem::path base = Layout::capturedRoot(m_drives->root(drive), kind);
    std::error_code error;
    for (const auto& day : std::filesystem::directory_iterator(base, error)) {
      if (day.is_directory()) return day.path() / group / card;
    }
    return base / "missing";
  }

  std::vector<std::string> notices() {
    std::vector<std::string> summaries;
    for (const auto& notice : m_notifications.notices()) {
      summaries.push_back(notice.summary.toStdString());
    }
    return summaries;
  }

  TempTree m_tree;
  ModelServices m_services;
  PrivateBuses m_buses;
  FakeNotifications m_notifications;
  FakeLogind m_logind;
  FakeUDisks m_udisks;
  Mounts m_mounts;
  std::optional<Mount> m_main;
  std::optional<Mount> m_backup;
  std::optional<Mount> m_card;
  std::optional<ProjectDrives> m_drives;
  std::shared_ptr<Gate> m_gate;
  std::optional<AppModel> m_model;
};

}  // namespace ardentwick::testing
