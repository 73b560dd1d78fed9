#pragma once

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "engine/platform/date.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_store.h"
#include "engine/project/project_template.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {

// What the model's tests drive and read beyond what the views do: the model's protected
// operations, reached through classes of the tests' own that derive from the model and the proxy
// controller (a member named through them is a member of every model and controller), and the
// session, the threads and the proxies' cards, reached through the controllers' view of the
// model.
class AppModelTestAccess {
 public:
  static void startSession(AppModel& model, const OpenProject& project) {
    (model.*&ModelSeam::startSession)(project);
  }
  static void endSession(AppModel& model) { (model.*&ModelSeam::endSession)(); }
  // What show does: the volumes of its drives are learned, the project becomes current, then
  // its session starts.
  static void show(AppModel& model, const OpenProject& project) {
    if (offloadSide(model).session().isOpen()) endSession(model);
    OpenProject shown = project;
    shown.learnVolumes();
    model.setProject(shown);
    startSession(model, shown);
    // The drives are read in the background.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.diskStepsIdle(); }, 30'000));
  }
  // The open project with this record, as when a drive joins it: the session's recorder takes
  // the record (and saves it on the drives), the model's project the rest of it.
  static void setRecord(AppModel& model, const OpenProject& project) {
    recorder(model)->replaceState(project.state);
    OpenProject shown = project;
    shown.state = withoutFileRecords(project.state);
    model.setProject(shown);
  }
  // What closeProject does.
  static void close(AppModel& model) {
    endSession(model);
    model.setProject(std::nullopt);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.diskStepsIdle(); }, 30'000));
  }
  // The session of the open project; none while no project is open.
  static ProjectSession* session(AppModel& model) {
    ProjectSession& current = offloadSide(model).session();
    return current.isOpen() ? &current : nullptr;
  }
  static std::shared_ptr<ProjectRecorder> recorder(AppModel& model) {
    return offloadSide(model).recorder();
  }
  static ModelWork& work(AppModel& model) { return offloadSide(model).work(); }
  static void volumeUnmounted(AppModel& model, const std::filesystem::path& url) {
    (model.*&ModelSeam::volumeUnmounted)(url);
  }
  static void removeSources(AppModel& model, const std::set<Uuid>& ids) {
    (model.*&ModelSeam::removeSources)(ids);
  }
  static std::set<std::string> destinationVolumeUUIDs(const AppModel& model) {
    return (model.*&ModelSeam::destinationVolumeUUIDs)();
  }

  // What the session holds.
  static SessionState& state(AppModel& model) { return offloadSide(model).session().state(); }
  // The entry of a half, made when it has none.
  static HalfEntry& half(AppModel& model, const Uuid& id) { return state(model).halves[id]; }
  static std::set<Uuid>& notified(AppModel& model) { return state(model).notified; }
  static std::vector<WaitingDuplicates>& duplicateQueue(AppModel& model) {
    return state(model).duplicateQueue;
  }
  static std::map<Uuid, ProxyJob>& proxyJobs(AppModel& model) { return state(model).proxies.jobs; }
  static std::set<Uuid>& proxyDecided(AppModel& model) { return state(model).proxies.decided; }
  static std::int64_t& appliedRevision(AppModel& model) { return state(model).appliedRevision; }
  static ProxyOrder& proxyOrder(AppModel& model) { return state(model).proxies.order; }

  // The halves' fields the queue and the finish step set, as a whole map each: halves left out
  // lose the field; the controller tells of a change only when some half's value differs.
  static void setLastFraction(AppModel& model, const std::map<Uuid, double>& fractions) {
    assignColumn(model, &HalfEntry::lastFraction, fractions,
                 &OffloadController::lastFractionChanged);
  }
  static std::map<Uuid, double> lastFraction(AppModel& model) {
    return column(model, &HalfEntry::lastFraction);
  }
  static void setFailures(AppModel& model,
                          const std::map<Uuid, std::vector<FailedFile>>& failures) {
    assignColumn(model, &HalfEntry::failures, failures, &OffloadController::failuresChanged);
  }
  static std::map<Uuid, std::vector<FailedFile>> failures(AppModel& model) {
    return column(model, &HalfEntry::failures);
  }
  static void setMissingReports(AppModel& model, const std::set<Uuid>& halves) {
    if (missingReports(model) == halves) return;
    std::map<Uuid, HalfEntry>& all = state(model).halves;
    for (auto& [id, half] : all) half.reportMissing = false;
    for (const Uuid& id : halves) all[id].reportMissing = true;
    std::erase_if(all, [](const auto& entry) { return entry.second.isEmpty(); });
    emit model.offloads().missingReportsChanged();
  }
  static std::set<Uuid> missingReports(AppModel& model) {
    std::set<Uuid> missing;
    for (const auto& [id, half] : state(model).halves) {
      if (half.reportMissing) missing.insert(id);
    }
    return missing;
  }

  // Proxies.
  // Sets the proxy states as a whole; told only when they differ.
  static void setProxyStates(AppModel& model, std::map<Uuid, ProxyState> states) {
    std::map<Uuid, ProxyState>& kept = state(model).proxies.states;
    if (kept == states) return;
    kept = std::move(states);
    emit model.proxies().statesChanged();
  }
  // Sets a card's tally as the proxy loop does.
  static void setProxyTally(AppModel& model, const Uuid& card, const ProxyTally& tally) {
    (model.proxies().*&ProxiesSeam::setTally)(card, tally);
  }
  static std::shared_ptr<ModelTask>& proxyTask(AppModel& model) {
    return (model.proxies().*&ProxiesSeam::task)();
  }
  static void queueProxies(AppModel& model, const DetectedSource& source, bool asked) {
    (model.proxies().*&ProxiesSeam::queue)(source, asked);
  }
  static void refreshEarlierProxies(AppModel& model) { model.proxies().refreshEarlier(); }
  static void setPipelineMaker(AppModel& model,
                               std::function<ProxyPipeline(ProxyScale, ProxyCodec)> make) {
    (model.proxies().*&ProxiesSeam::setPipelineMaker)(std::move(make));
  }

 private:
  // Never made: they only name the protected members.
  struct ModelSeam : AppModel {
    using AppModel::destinationVolumeUUIDs;
    using AppModel::endSession;
    using AppModel::removeSources;
    using AppModel::startSession;
    using AppModel::volumeUnmounted;
  };
  struct ProxiesSeam : ProxyController {
    using ProxyController::queue;
    using ProxyController::setPipelineMaker;
    using ProxyController::setTally;
    using ProxyController::task;
  };

  static OffloadController::Model& offloadSide(AppModel& model) { return model; }

  template <typename Value>
  static std::map<Uuid, Value> column(AppModel& model, std::optional<Value> HalfEntry::*field) {
    std::map<Uuid, Value> values;
    for (const auto& [id, half] : state(model).halves) {
      if (half.*field) values.emplace(id, *(half.*field));
    }
    return values;
  }
  template <typename Value>
  static void assignColumn(AppModel& model, std::optional<Value> HalfEntry::*field,
                           const std::map<Uuid, Value>& values,
                           void (OffloadController::*changed)()) {
    if (column(model, field) == values) return;
    std::map<Uuid, HalfEntry>& all = state(model).halves;
    for (auto& [id, half] : all) (half.*field).reset();
    for (const auto& [id, value] : values) all[id].*field = value;
    std::erase_if(all, [](const auto& entry) { return entry.second.isEmpty(); });
    emit(model.offloads().*changed)();
  }
};

namespace testing {

// What a model under test starts its sessions with: it looks for users' drives below `folder`
// alone, a folder of the test's own, so a card or drive that is plugged into the machine while
// the tests run (mounted under /media) never joins its sources.
inline AppModel::SessionSetup ownDrives(const std::filesystem::path& folder) {
  AppModel::SessionSetup setup;
  setup.driveFolders = {folder};
  return setup;
}

// Runs the event loop until `done` holds; false when it did not within the time.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

// Runs the event loop until the model's steps of disk work asked so far are applied.
inline bool stepsDone(const AppModel& model) {
  return waitUntil([&] { return model.diskStepsIdle(); });
}

// Runs the event loop until every work the model ran on its threads has been delivered,
// including work that a delivery started, and its steps of disk work are applied.
inline bool workDone(AppModel& model) {
  return waitUntil(
      [&] { return AppModelTestAccess::work(model).undelivered() == 0 && model.diskStepsIdle(); });
}

// The settings and recent projects of one test, in a store of its own.
class ModelServices {
 public:
  explicit ModelServices(const std::filesystem::path& folder)
      : m_store(std::make_shared<SettingsStore>(folder / "settings.json")),
        m_settings(m_store),
        m_recents(m_store) {}

  AppSettings& settings() { return m_settings; }
  RecentProjects& recents() { return m_recents; }

 private:
  std::shared_ptr<SettingsStore> m_store;
  AppSettings m_settings;
  RecentProjects m_recents;
};

// A project made from a small template on folders of a temporary tree that stand for drives:
// "drives/<drive>/<name>".
class ProjectDrives {
 public:
  explicit ProjectDrives(TempTree& tree, const std::string& name = "Shoot",
                         const std::vector<std::string>& drives = {"main", "backup"})
      : m_tree(tree) {
    std::vector<std::filesystem::path> parents;
    for (const std::string& drive : drives) parents.push_back(tree.makeFolder("drives/" + drive));
    create(name, parents);
  }
  // The project on folders of the test's choosing (mounted drives), main first.
  ProjectDrives(TempTree& tree, const std::vector<std::filesystem::path>& parents,
                const std::string& name = "Shoot")
      : m_tree(tree) {
    create(name, parents);
  }

  // The project in folders of the test's choosing, main first, as a drive given whole to a
  // show has it at its top: each gets the template's folders and the first record.
  static ProjectDrives inFolders(TempTree& tree, const std::vector<std::filesystem::path>& roots,
                                 const std::string& name = "Shoot") {
    ProjectDrives drives(tree, Folders{});
    const ProjectState state(name, dates::now(), dates::now(), BackupScope::wholeProject);
    for (const std::filesystem::path& root : roots) {
      std::filesystem::create_directories(root / "00_Docs");
      std::filesystem::create_directories(root / "01_Footage/01_Captured");
    }
    ProjectStore::save(state, roots);
    drives.m_project = OpenProject{name, roots, state};
    return drives;
  }

  const OpenProject& project() const { return m_project; }
  const std::filesystem::path& root(std::size_t index) const { return m_project.roots.at(index); }

  // Puts a PDF report of `bytes` bytes on the drive.
  std::filesystem::path addReport(std::size_t drive, const std::string& name,
                                  std::string_view bytes = "%PDF-1.4\n") {
    return m_tree.writeFile(root(drive) / "00_Docs/Offload Reports" / name, bytes);
  }

 private:
  void create(const std::string& name, const std::vector<std::filesystem::path>& parents) {
    ProjectTemplate projectTemplate{m_tree.makeFolder("template/" + name)};
    m_tree.makeFolder("template/" + name + "/00_Docs");
    m_tree.makeFolder("template/" + name + "/01_Footage/01_Captured");
    std::optional<std::filesystem::path> backup;
    if (parents.size() > 1) backup = parents[1];
    ProjectSetup::CreatedProject created = ProjectSetup::create(
        name, parents[0], backup, BackupScope::wholeProject, projectTemplate, dates::now());
    m_project.name = created.state.name;
    m_project.roots = created.roots;
    m_project.state = created.state;
  }

  struct Folders {};
  ProjectDrives(TempTree& tree, Folders) : m_tree(tree) {}

  TempTree& m_tree;
  OpenProject m_project;
};

}  // namespace testing
}  // namespace ardentwick
