#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/model/asker.h"
#include "app/model/folder_asker.h"
#include "app/model/model_values.h"
#include "app/model/model_work.h"
#include "app/model/offload_controller.h"
#include "app/model/presented_error.h"
#include "app/model/project_session.h"
#include "app/model/proxy_controller.h"
#include "app/model/reader_alert.h"
#include "app/model/sync_controller.h"
#include "app/services/desktop_bus.h"
#include "app/services/drive_ejector.h"
#include "app/services/recent_projects.h"
#include "app/services/sleep_assertion.h"
#include "engine/copy/copy_engine.h"
#include "engine/copy/space_check.h"
#include "engine/platform/uuid.h"
#include "engine/platform/volume_info.h"
#include "engine/platform/volumes.h"
#include "engine/project/layout.h"
#include "engine/project/project_recorder.h"
#include "engine/project/project_template.h"
#include "engine/reports/report_list.h"
#include "engine/sources/detected_source.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

class AppSettings;
class RecentProjects;

// The one model behind every window, a facade the views observe: the open project and what its
// drives were last read to hold, the listed sources, the questions and errors, the report list,
// and one controller per feature, each owning its work: offloads() (the start, the duplicate
// questions, queuing, the finish step, retry, and every half's state), proxies() and sync().
// Views read it and call one operation per user action.
//
// Everything here runs on the GUI thread. Blocking work runs on the model's threads (work())
// and comes back on the GUI thread; a result of work that belongs to a project session is
// applied only while that session is still the model's. What exists only while a project is
// open is its ProjectSession's: ending the session drops it.
//
// Observed fields have a changed signal each. Assigning a whole new value to one of the fields
// compared on assignment notifies only when the value differs: recents, the three sheet flags,
// currentDay, usePreviousDay, pickerSource and reports. Assigning project, sources,
// destinationInfo, pendingAlert or presentedError always notifies, and so does every change in
// place (one element of a list).
//
// The model's operations are split by concern over several files: app_model.cpp (fields and
// notification), app_model_queries.cpp (state queries), app_model_destinations.cpp
// (destinations and reports), app_model_session.cpp (starting and ending a session),
// app_model_sources.cpp (volume events, probing, adding and scanning sources, eject),
// app_model_letters.cpp (camera letters), app_model_projects.cpp (projects) and
// app_model_guards.cpp (the quit, close and stop questions).
class AppModel : public QObject, public OffloadController::Model, public ProxyController::Model {
  Q_OBJECT

 public:
  // The desktop's buses the model's services talk over: notices and the desktop's sleep
  // inhibitor on the session bus, logind's and ejecting on the system bus. Tests hand in private
  // buses.
  struct DesktopConnections {
    QDBusConnection session;
    QDBusConnection system;
  };

  // Loads the recent projects, and wires the settings' make-proxies switch and the sync
  // controller's questions to this model. No project is open; nothing watches volumes. The
  // first form talks to the desktop's own buses.
  AppModel(AppSettings& settings, RecentProjects& recentStore, QObject* parent = nullptr);
  AppModel(AppSettings& settings, RecentProjects& recentStore, DesktopConnections desktop,
           QObject* parent = nullptr);
  // Releases what it holds, stopping and saving nothing; waits for the threads it owns.
  ~AppModel() override;
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  // --- Observed fields -----------------------------------------------------------------------

  // The open project. While its session runs, its record is kept without the file records:
  // the session's recorder holds them once, and record() lends the whole record.
  const std::optional<OpenProject>& project() const override { return m_project; }
  void setProject(std::optional<OpenProject> project);
  // The open project's whole record, borrowed from the session's recorder: hold it only while
  // it is read (ProjectRecorder). None without a project.
  std::shared_ptr<const ProjectState> record() const;

  const std::vector<RecentProject>& recents() const { return m_recents; }
  void setRecents(std::vector<RecentProject> recents);

  bool isShowingNewProject() const { return m_isShowingNewProject; }
  void setShowingNewProject(bool showing);
  bool isShowingOpenFolder() const { return m_isShowingOpenFolder; }
  void setShowingOpenFolder(bool showing);
  bool isShowingPanelInstalled() const { return m_isShowingPanelInstalled; }
  void setShowingPanelInstalled(bool showing);

  // The listed cards, folders and other drives of the session, in list order.
  const std::vector<DetectedSource>& sources() const override { return m_session->state().sources; }
  void setSources(std::vector<DetectedSource> sources);

  const std::vector<DestinationInfo>& destinationInfo() const { return m_destinationInfo; }
  void setDestinationInfo(std::vector<DestinationInfo> info);

  // The day folder new cards go to.
  const std::optional<Layout::DayFolder>& currentDay() const { return m_currentDay; }
  void setCurrentDay(std::optional<Layout::DayFolder> day);

  // "Add Card to Previous Day". Setting it always recomputes the destinations and the day.
  bool usePreviousDay() const override { return m_usePreviousDay; }
  void setUsePreviousDay(bool use);

  const std::optional<PendingAlert>& pendingAlert() const override {
    return m_session->state().pendingAlert;
  }
  void setPendingAlert(std::optional<PendingAlert> alert) override;

  // The source whose camera letter is being chosen; the camera picker shows while it is set.
  const std::optional<Uuid>& pickerSource() const { return m_session->state().pickerSource; }
  void setPickerSource(std::optional<Uuid> id) override;

  // The error the window's error alert shows.
  const std::optional<PresentedError>& presentedError() const { return m_presentedError; }
  void setPresentedError(std::optional<PresentedError> error) override;

  // The project's saved card reports, newest first.
  const std::vector<ReportEntry>& reports() const { return m_session->state().reports; }
  void setReports(std::vector<ReportEntry> reports);
  // The reports folder on the reports root, as the last listing found it; none when it is not
  // there. A change is told with reportsChanged.
  const std::optional<std::filesystem::path>& reportsFolder() const {
    return m_session->state().reportsFolder;
  }

  // --- What it holds -------------------------------------------------------------------------

  AppSettings& settings() const override { return m_settings; }
  RecentProjects& recentStore() const { return m_recentStore; }
  OffloadController& offloads() { return m_offload; }
  const OffloadController& offloads() const override { return m_offload; }
  ProxyController& proxies() { return m_proxies; }
  const ProxyController& proxies() const { return m_proxies; }
  SyncController& sync() { return m_sync; }

  // --- Queries -------------------------------------------------------------------------------

  // True while any half is queued, copying or verifying.
  bool isBusy() const override { return m_offload.isBusy(); }
  // The first listed source with this id; null when none. Valid until the sources change.
  const DetectedSource* source(const Uuid& id) const override;
  // The project roots that were there when the drives were last read (in the background).
  const std::vector<std::filesystem::path>& availableRoots() const override {
    return m_availableRoots;
  }
  // The project folders on the destination drives, main first, as last read; empty without a
  // project.
  const std::vector<ProtectedFolder>& protectedFolders() const override {
    return m_protectedFolders;
  }
  // The first project root that was there when the drives were last read; none without a
  // project or when none was.
  std::optional<std::filesystem::path> reportsRoot() const;
  // The connected project drives as the drives were last read, as the start check and the
  // footer see them (SpaceCheck::destinations): roots on one drive are one entry, named after
  // the first, that counts each root, and what ready cards that resume have copied there
  // already is counted as held.
  const std::vector<DestinationSpace>& destinationSpaces() const override {
    return m_destinationSpaces;
  }
  // Whether no step of disk work waits or runs.
  bool diskStepsIdle() const { return m_work.stepsIdle(); }

  // The cards of the project record not offloaded in this session, in the record's order.
  std::vector<OffloadedCard> earlierCards() const override;
  using FolderFound = ProxyController::FolderFound;
  // The earlier card's folder on the first project drive there now, once it exists there:
  // looked for on a thread of the model, since a drive may hang; `found` gets it on the GUI
  // thread. Nothing without a project.
  void earlierFolder(const OffloadedCard& card, FolderFound found);
  // What "Reveal in File Manager" shows: today's day folder on the first available root once
  // it exists there, else that root; none without one. Looked for on a thread of the model.
  void revealTarget(FolderFound found);
  using FoldersFound = std::function<void(std::vector<std::optional<NamedFolder>>)>;
  // Each folder given, with its name, where something is there now, none in its place
  // otherwise: looked at and named on a thread of the model; `found` gets them in the same
  // order on the GUI thread.
  void foldersThere(std::vector<std::optional<std::filesystem::path>> folders, FoldersFound found);

  // --- Quit, close and stop guards (app_model_guards.cpp) -----------------------------------
  //
  // The questions are asked through the asker and answered in a later turn of the event loop;
  // nothing here waits. Without an asker every question gets its safe answer (nothing stops).

  using Confirmed = std::function<void(bool)>;
  using Then = std::function<void()>;

  // Not owned; it must outlive the model's questions. Nothing: no questions are shown.
  void setAsker(Asker* asker) {
    m_asker = asker;
    m_sync.setAsker(asker);
  }

  // "Cards are still copying": true for "Quit".
  void confirmQuitWhileCopying(Confirmed answered);
  // "Proxies are still being made": true for "Stop".
  void confirmStopProxies(Confirmed answered);
  // "Proxies and a sync are still running": true for "Stop".
  void confirmStopProxiesAndSync(Confirmed answered);
  // "Quit Ardentwick?", unless the confirmQuit setting is off: true when the application may
  // quit. "Don't ask again" turns the setting off only together with "Quit".
  void confirmQuitWhenIdle(Confirmed answered);
  // The main window's close question: false while any half is queued, copying or verifying,
  // after asking "Cards are still copying" (whose "Quit" confirms the quit and emits
  // quitRequested); true otherwise, without a question.
  bool windowShouldClose();
  // Set once the user chose "Quit" in the close question; never reset.
  bool quitConfirmed() const { return m_quitConfirmed; }

  // Stops the session's queue, then the proxies, then a running sync, each finished before
  // the next starts; `stopped` runs on the GUI thread afterwards. The queue is stopped on a
  // thread of the model: its running halves' finish steps may need the GUI thread.
  void stopForQuit(Then stopped);
  // Stops a running sync, then `then` (in a later turn also when none ran).
  void afterStoppingSync(Then then);

  static Question quitWhileCopyingQuestion();
  static Question stopProxiesAndSyncQuestion();
  // The message names the project open now, if any.
  static Question quitWhenIdleQuestion(const std::optional<OpenProject>& project);

  // --- Opening, creating and closing projects; destinations (app_model_projects.cpp) ------

  // Answers once, on the GUI thread: what the operation threw (a PresentedError refusal, the
  // project setup's errors), or nothing when it returned. A refusal because cards copy is no
  // throw: it is stored in presentedError.
  using Finished = std::function<void(std::exception_ptr)>;

  // Builds the project on the main parent folder and, when given, the backup one, and shows it.
  void createProject(const std::string& name, const std::filesystem::path& main,
                     const std::optional<std::filesystem::path>& backup, BackupScope scope,
                     Finished finished);
  // Opens the project folders named like the sanitised name on the parents, adopting them.
  void continueProject(const std::string& name, const std::filesystem::path& main,
                       const std::optional<std::filesystem::path>& backup, Finished finished);
  // Opens the project of the roots (main first); `finished` gets the setup's errors, which are
  // presented when no `finished` is given.
  void open(const std::vector<std::filesystem::path>& roots, bool adoptIfNeeded,
            Finished finished = {});
  // Opens the project in a chosen folder, never adopting it.
  void openFolder(const std::filesystem::path& folder, Finished finished);
  void showNewProject();
  void showOpenFolder();
  void closeProject();
  void installPremierePanel();

  // Adds parent/<project folder> (or parent itself when it is the project folder) as a further
  // project drive, building the folder when it is missing.
  void addDestination(const std::filesystem::path& parent);

  // --- Small operations ----------------------------------------------------------------------

  // Lists the reports of the first present root again, in the background.
  void reloadReports() override;
  // While cards copy: stores the busy error (OffloadController::busyError) and returns true.
  // Otherwise changes nothing.
  bool blockedWhileCopying();
  // Reads the drives in the background, then rebuilds the destination rows and the day, and
  // drops listed sources that have not started and now overlap a project folder.
  void refreshDestinations() override;

  // --- Sources (app_model_sources.cpp) -------------------------------------------------------

  // Adds a dropped or chosen folder as a card and scans it. Nothing when it is not a folder or
  // is listed as a card already; a listed other drive there becomes a card. A folder that
  // overlaps a project folder is refused with an error.
  void addSourceFolder(const std::filesystem::path& url);
  // Asks for a folder through the folder asker and adds the chosen one; without an asker
  // nothing is asked.
  void chooseSourceFolder();
  // Not owned; it must outlive the questions the model asks.
  void setFolderAsker(FolderAsker* asker) { m_folderAsker = asker; }
  // Turns a listed other drive into a card and scans it, asking for its camera.
  void useAsCard(const Uuid& id);
  // Takes a listed source that has not started off the list; a started one stays.
  void removeFromList(const Uuid& id);
  // Asks for a folder on the card's volume, opened at its root, and narrows the card to it:
  // the same entry, rooted there and scanned again. Nothing for a card that has started, waits
  // for its duplicate answer or has no volume; without an asker nothing is asked.
  void chooseSubfolder(const Uuid& id);
  // Unmounts and ejects the volume of a verified or untouched card, in the background.
  void eject(const Uuid& sourceId);

  // --- Camera letters (app_model_letters.cpp) ------------------------------------------------

  // The letter the camera picker preselects for the source.
  std::string suggestedLetter(const Uuid& id) const;
  // Makes a source that has not started a camera card with this letter.
  void assign(const std::string& letter, const Uuid& id);
  // Makes a card of unknown family that has not started an audio recorder's card.
  void assignAudio(const Uuid& id);

  // --- What a session is made with -----------------------------------------------------------

  struct SessionSetup {
    static CopyEngine::Configuration copyBuffer() {
      CopyEngine::Configuration configuration;
      configuration.bufferSize = ProjectSession::kCopyBufferSize;
      return configuration;
    }
    // Where users' drives appear: the watcher lists volumes mounted below these only.
    std::vector<std::filesystem::path> driveFolders = Volumes::defaultBrowsableRoots();
    // The offload queue's copy engine; tests add their hooks.
    CopyEngine::Configuration copyEngine = copyBuffer();
  };
  // Takes effect with the next session.
  void setSessionSetup(SessionSetup setup) { m_sessionSetup = std::move(setup); }

 signals:
  void projectChanged();
  void recentsChanged();
  void isShowingNewProjectChanged();
  void isShowingOpenFolderChanged();
  void isShowingPanelInstalledChanged();
  void sourcesChanged();
  void destinationInfoChanged();
  void currentDayChanged();
  void usePreviousDayChanged();
  void pendingAlertChanged();
  void pickerSourceChanged();
  void presentedErrorChanged();
  void reportsChanged();
  // The user chose "Quit" while closing the window: the application should terminate.
  void quitRequested();

 protected:
  // What only the model's own machinery calls: the session's start and end (by show and
  // closeProject, app_model_session.cpp), the volume watcher's unmount and the volume UUIDs it
  // leaves out (any thread), and taking sources off the list with their camera question and
  // duplicate questions. Tests reach them through a class of their own.
  // The session's recorder takes the project's record; the open project then keeps it without
  // the file records.
  void startSession(OpenProject project);
  void endSession();
  void volumeUnmounted(const std::filesystem::path& url);
  std::set<std::string> destinationVolumeUUIDs() const;
  void removeSources(const std::set<Uuid>& ids);

 private:
  using Changed = void (AppModel::*)();

  // Stores a whole value of a compared field, telling observers only of a different value.
  template <typename Field>
  void assignCompared(Field& field, Field value, Changed changed) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*changed)();
  }
  // Changes a field in place, which always notifies.
  template <typename Field, typename Edit>
  void change(Field& field, Changed changed, Edit&& edit) {
    std::forward<Edit>(edit)(field);
    emit(this->*changed)();
  }

  // The current session; one that runs nothing while no project is open.
  ProjectSession& session() const override { return *m_session; }
  // The current session's recorder, the mark of the session; none without a project.
  std::shared_ptr<ProjectRecorder> recorder() const override { return m_session->recorder(); }
  ModelWork& work() override { return m_work; }

  // What only the controllers are told or read.
  void editSource(const Uuid& id, const std::function<void(DetectedSource&)>& edit) override {
    changeSource(id, edit);
  }
  void holdSleep(bool hold) override { m_sleep.hold(hold); }
  void sourceVerified(const DetectedSource& source) override { m_proxies.verified(source); }
  bool proxiesMaking() const override { return m_proxies.isMaking(); }
  ProxyCards& proxyCards() const override { return m_session->state().proxies; }

  // Destinations (app_model_destinations.cpp).
  // What the drives said when last read: the rows, the roots there, the protected folders and
  // the day. Read off the GUI thread.
  struct DestinationsRead {
    std::vector<DestinationInfo> rows;
    std::vector<std::filesystem::path> available;
    std::vector<ProtectedFolder> protectedFolders;
    std::optional<Layout::DayFolder> day;
    // The connected drives, with what the ready cards that resume hold there already.
    std::vector<DestinationSpace> spaces;
    // The sources asked about that overlap a project folder.
    std::vector<Uuid> overlapping;
  };
  struct DestinationsAsked {
    std::vector<std::filesystem::path> roots;
    ProjectRoots::KnownVolumes volumes;
    bool usePreviousDay = false;
    // The cards ready to offload, with what resuming them needs; empty when none is ready.
    std::vector<DetectedSource> ready;
    // Borrowed from the recorder (ProjectRecorder); none when no card is ready.
    std::shared_ptr<const std::vector<FileRecord>> records;
    std::set<std::filesystem::path> reserved;
    // The listed sources that have not started (without their files), to compare with the
    // project folders: comparing paths asks the drives.
    std::vector<DetectedSource> unstarted;
  };
  // What to read of the current project; none without one.
  std::optional<DestinationsAsked> destinationsAsked() const;
  static DestinationsRead readDestinations(const std::optional<DestinationsAsked>& asked);
  void applyDestinations(DestinationsRead read);
  // refreshDestinations, asking what the steps before it leave, then `then` once the read is
  // applied (in the same session).
  void refreshDestinations(std::function<void()> then) override;
  // Applies a project record the recorder saved: only while the recorder's session is the
  // model's, and only a newer revision than the last applied. A save that failed on some drive
  // is told in an alert naming each such drive (by `driveNames`, else as the drives were last
  // read) with why, and the drives that hold the record.
  void recorded(const ProjectRecorder::Outcome& outcome,
                const std::shared_ptr<ProjectRecorder>& recorder,
                const std::map<std::filesystem::path, std::string>& driveNames = {}) override;
  // The sync controller's rows are read again when copying ends and when a project drive
  // comes or goes, whether a Sync tab is shown or not.
  void followCopying();
  void followDrives();

  // Projects (app_model_projects.cpp).
  using Refusal = std::function<void(std::optional<PresentedError>)>;
  // Whether the folder lies on a card: a listed one, or a removable volume that looks like one
  // (asked in the background). `answered` may run before this returns.
  void cardRefusal(const std::filesystem::path& folder, Refusal answered);
  // The first refusal of the folders, checked one after another.
  void cardRefusal(std::vector<std::filesystem::path> folders, Refusal answered);
  // The chosen template folder (from the settings) or the default one; reads and may write
  // the disk, so it runs off the GUI thread. Throws.
  static ProjectTemplate projectTemplate(const std::optional<QString>& chosen);
  // Runs `build` (which asks the drives) on a thread of the model and learns the project's
  // volumes there; on the GUI thread then `built`, if any, and the project is shown unless a
  // later open or creation was asked meanwhile. `finished` gets what was thrown, or null.
  // `build` must own what it uses: abandonable work may outlive the model.
  void buildAndShow(BackgroundWork::Ending ending, std::function<OpenProject()> build,
                    std::function<void()> built, Finished finished);
  // Shows the project that a work read or built, unless a later open or creation was asked
  // meanwhile (`ask` is no longer the last).
  void showAsked(std::uint64_t ask, OpenProject project);
  struct Built;
  // Keeps the folders and the job number of a project just built in the settings.
  void rememberCreated(const std::string& name, const std::filesystem::path& main,
                       const std::optional<std::filesystem::path>& backup);
  // Switches to the project once no sync or proxies run (asking first) and no card copies.
  void show(OpenProject project);

  // Opens the sync controller with the settings' template folder when it is a usable one;
  // with a template path, once its folder is looked at off the GUI thread.
  void openSync();

  // Volume events and sources (app_model_sources.cpp).
  // A folder being added as a source, as it was found off the GUI thread.
  struct FolderLooked {
    std::filesystem::path url;
    bool isDirectory = false;
    std::optional<VolumeInfo> volume;      // when the folder is a volume's mount point
    std::optional<SourceOverlap> overlap;  // with a project folder, when it has one
  };
  void addLookedFolder(FolderLooked folder);
  void volumeMounted(const VolumeInfo& volume);
  void probe(const VolumeInfo& volume);
  // The probe once the project's folders are known.
  void probeUnprotected(const VolumeInfo& volume);
  void scan(const Uuid& id, bool askCamera);
  // A listed, disconnected card is back: the same entry, rooted on the new mount point.
  void reconnect(const Uuid& id, const VolumeInfo& volume);
  // A volume without a UUID that may bring back one of these cards: it does only when a fresh
  // scan matches the unfinished halves' fingerprints, else it is a new source.
  void checkRemount(const std::vector<Uuid>& candidates, const VolumeInfo& volume);
  DetectedSource* findSource(const Uuid& id);
  // Changes the listed source in place, which notifies; nothing when it is not listed.
  template <typename Edit>
  void changeSource(const Uuid& id, Edit&& edit) {
    if (findSource(id) == nullptr) return;
    change(m_session->state().sources, &AppModel::sourcesChanged,
           [&](std::vector<DetectedSource>&) { std::forward<Edit>(edit)(*findSource(id)); });
  }
  // The project folders' paths, to compare folders with on a thread of the model.
  std::vector<std::filesystem::path> protectedUrls() const;
  // Stores the error for a folder that overlaps a project folder; `name` is what the error's
  // title calls it.
  void refuseOverlap(const std::string& name, const SourceOverlap& overlap);
  // Stores the refusal of a source that overlaps a project folder.
  void refuseOverlap(const DetectedSource& source, const SourceOverlap& overlap) override;
  // The name of the drive holding the project folder, as its row shows it; the name read with
  // the overlap when it has no row.
  std::string rowDriveName(const SourceOverlap& overlap) const;

  // Model-long observed fields; those of the session are its state.
  std::optional<OpenProject> m_project;
  std::vector<RecentProject> m_recents;
  bool m_isShowingNewProject = false;
  bool m_isShowingOpenFolder = false;
  bool m_isShowingPanelInstalled = false;
  std::vector<DestinationInfo> m_destinationInfo;
  std::optional<Layout::DayFolder> m_currentDay;
  bool m_usePreviousDay = false;
  std::optional<PresentedError> m_presentedError;
  // Says once, in the error alert, that the file reader cannot run.
  ReaderAlert m_readerAlert{Helper::sharedPool(),
                            [this](PresentedError error) { setPresentedError(std::move(error)); }};

  // What the drives held when last read, set with the destination rows; the volume watcher
  // asks for the volume UUIDs from its own thread.
  std::vector<std::filesystem::path> m_availableRoots;
  std::vector<ProtectedFolder> m_protectedFolders;
  std::vector<DestinationSpace> m_destinationSpaces;
  mutable std::mutex m_uuidsMutex;
  std::set<std::string> m_destinationUUIDs;  // guarded by m_uuidsMutex

  // Plain; the settings store and the controllers notify of their own.
  AppSettings& m_settings;
  RecentProjects& m_recentStore;
  SleepAssertion m_sleep;
  DriveEjector m_ejector;
  bool m_quitConfirmed = false;
  Asker* m_asker = nullptr;
  FolderAsker* m_folderAsker = nullptr;
  SessionSetup m_sessionSetup;
  // Counts the opens and creations asked: only the last one asked is shown.
  std::uint64_t m_projectAsk = 0;
  SyncController m_sync;
  OffloadController m_offload;

  // Declared last, destroyed first: the threads that post to this model end before any field
  // they could reach goes.
  RetiredQueues m_retiredQueues;
  // Its card runs end before anything of the model they reach goes.
  ProxyController m_proxies{*this};
  std::unique_ptr<ProjectSession> m_session = std::make_unique<ProjectSession>();
  ModelWork m_work{this, [this] { return recorder(); }};
};

}  // namespace ardentwick
