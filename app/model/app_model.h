#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <deque>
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
#include "app/model/model_task.h"
#include "app/model/model_values.h"
#include "app/model/presented_error.h"
#include "app/model/project_session.h"
#include "app/model/proxy_controller.h"
#include "app/model/sync_controller.h"
#include "app/services/background_work.h"
#include "app/services/desktop_bus.h"
#include "app/services/drive_ejector.h"
#include "app/services/notifier.h"
#include "app/services/recent_projects.h"
#include "app/services/sleep_assertion.h"
#include "engine/copy/copy_engine.h"
#include "engine/copy/copy_types.h"
#include "engine/copy/space_check.h"
#include "engine/media/media_kind.h"
#include "engine/offload/duplicate_prompt.h"
#include "engine/offload/offload_history.h"
#include "engine/offload/offload_queue.h"
#include "engine/offload/queued_card.h"
#include "engine/offload/source_list.h"
#include "engine/platform/date.h"
#include "engine/platform/uuid.h"
#include "engine/platform/volume_info.h"
#include "engine/platform/volumes.h"
#include "engine/project/layout.h"
#include "engine/project/project_recorder.h"
#include "engine/project/project_state.h"
#include "engine/project/project_template.h"
#include "engine/reports/report_list.h"
#include "engine/sources/card_halves.h"
#include "engine/sources/card_state.h"
#include "engine/sources/detected_source.h"
#include "engine/sources/failed_file.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

class AppSettings;
class RecentProjects;

// The one model behind every window: the open project and its session, the listed sources, the
// per-half copy states, the destinations, the questions and errors, the proxies and the report
// list. Views read it and call one operation per user action.
//
// Everything here runs on the GUI thread. Blocking engine work runs on threads the model owns
// and comes back through queued calls; a result of work that belongs to a project session is
// applied only while the recorder of that session is still the model's.
//
// Observed fields have a changed signal each. Assigning a whole new value to one of the fields
// compared on assignment notifies only when the value differs: recents, the three sheet
// flags, cardStates, currentDay, usePreviousDay, pickerSource, lastFraction, failures,
// missingReports, resumedSources and reports. Assigning project, sources,
// destinationInfo, pendingAlert or presentedError always notifies, and so does every change in
// place (one entry of a map, one element of a list).
//
// The model's operations are split by concern over several files: app_model.cpp (fields and
// notification), app_model_queries.cpp (state queries), app_model_destinations.cpp
// (destinations and reports), app_model_session.cpp (starting and ending a session),
// app_model_sources.cpp (volume events, probing, adding and scanning sources),
// app_model_letters.cpp (camera letters), app_model_offload.cpp (the start, the duplicate
// questions and queuing halves), app_model_finish.cpp (the queue's states and the finish step),
// app_model_retry.cpp (retry and eject). Proxies have their own controller, reached through
// proxies() as the sync controller is through sync().
class AppModel : public QObject {
  Q_OBJECT

 public:
  // A source whose duplicate question waits for its turn.
  struct WaitingDuplicates {
    Uuid id;
    std::vector<CardHalf> halves;
    std::vector<DuplicateReport> reports;
    friend bool operator==(const WaitingDuplicates&, const WaitingDuplicates&) = default;
  };

  static constexpr const char* kSleepReason = "Offloading camera cards";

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

  const std::optional<OpenProject>& project() const { return m_project; }
  void setProject(std::optional<OpenProject> project);

  const std::vector<RecentProject>& recents() const { return m_recents; }
  void setRecents(std::vector<RecentProject> recents);

  bool isShowingNewProject() const { return m_isShowingNewProject; }
  void setShowingNewProject(bool showing);
  bool isShowingOpenFolder() const { return m_isShowingOpenFolder; }
  void setShowingOpenFolder(bool showing);
  bool isShowingPanelInstalled() const { return m_isShowingPanelInstalled; }
  void setShowingPanelInstalled(bool showing);

  const std::vector<DetectedSource>& sources() const { return m_sources; }
  void setSources(std::vector<DetectedSource> sources);

  const std::map<Uuid, CardState>& cardStates() const { return m_cardStates; }
  void setCardStates(std::map<Uuid, CardState> states);

  const std::vector<DestinationInfo>& destinationInfo() const { return m_destinationInfo; }
  void setDestinationInfo(std::vector<DestinationInfo> info);

  // The day folder new cards go to.
  const std::optional<Layout::DayFolder>& currentDay() const { return m_currentDay; }
  void setCurrentDay(std::optional<Layout::DayFolder> day);

  // "Add Card to Previous Day". Setting it always recomputes the destinations and the day.
  bool usePreviousDay() const { return m_usePreviousDay; }
  void setUsePreviousDay(bool use);

  const std::optional<PendingAlert>& pendingAlert() const { return m_pendingAlert; }
  void setPendingAlert(std::optional<PendingAlert> alert);

  // The source whose camera letter is being chosen; the camera picker shows while it is set.
  const std::optional<Uuid>& pickerSource() const { return m_pickerSource; }
  void setPickerSource(std::optional<Uuid> id);

  // The error the window's error alert shows.
  const std::optional<PresentedError>& presentedError() const { return m_presentedError; }
  void setPresentedError(std::optional<PresentedError> error);

  const std::map<Uuid, double>& lastFraction() const { return m_lastFraction; }
  void setLastFraction(std::map<Uuid, double> fractions);

  const std::map<Uuid, std::vector<FailedFile>>& failures() const { return m_failures; }
  void setFailures(std::map<Uuid, std::vector<FailedFile>> failures);

  // Halves whose reports were not written on every drive.
  const std::set<Uuid>& missingReports() const { return m_missingReports; }
  void setMissingReports(std::set<Uuid> halves);

  // Sources one of whose halves resumes an unfinished card.
  const std::set<Uuid>& resumedSources() const { return m_resumedSources; }
  void setResumedSources(std::set<Uuid> sources);

  // The project's saved card reports, newest first.
  const std::vector<ReportEntry>& reports() const { return m_reports; }
  void setReports(std::vector<ReportEntry> reports);
  // The reports folder on the reports root, as the last listing found it; none when it is not
  // there. A change is told with reportsChanged.
  const std::optional<std::filesystem::path>& reportsFolder() const { return m_reportsFolder; }

  // --- Plain fields --------------------------------------------------------------------------

  AppSettings& settings() const { return m_settings; }
  SyncController& sync() { return m_sync; }
  ProxyController& proxies() { return m_proxies; }
  const ProxyController& proxies() const { return m_proxies; }
  RecentProjects& recentStore() const { return m_recentStore; }
  const std::map<Uuid, QueuedCard>& queuedCards() const { return m_queuedCards; }
  bool singleDriveConfirmed() const { return m_singleDriveConfirmed; }
  void setSingleDriveConfirmed(bool confirmed) { m_singleDriveConfirmed = confirmed; }

  // --- Queries -------------------------------------------------------------------------------

  // True while any half is queued, copying or verifying.
  bool isBusy() const;
  // The first project root that was there when the drives were last read; none without a
  // project or when none was.
  std::optional<std::filesystem::path> reportsRoot() const;
  // The project folders on the destination drives, main first, as last read; empty without a
  // project.
  const std::vector<ProtectedFolder>& protectedFolders() const { return m_protectedFolders; }
  // The project roots that were there when the drives were last read (in the background).
  const std::vector<std::filesystem::path>& availableRoots() const { return m_availableRoots; }
  // Whether no step of disk work waits or runs.
  bool diskStepsIdle() const { return !m_stepRunning && m_steps.empty(); }

  // One entry per queued half of the source, in the order of its halves.
  std::vector<HalfState> halfStates(const DetectedSource& source) const;
  // True when some half of the source misses reports on some drive.
  bool reportMissing(const DetectedSource& source) const;
  // The drives the source's copy goes to: its first half's, else the project's present roots.
  std::int64_t destinationCount(const DetectedSource& source) const;

  // The display name of every root's drive; a root listed twice keeps its first name.
  static std::map<std::filesystem::path, std::string> destinationNames(
      const std::vector<std::filesystem::path>& roots);

  // The cards of the project record not offloaded in this session, in the record's order.
  std::vector<OffloadedCard> earlierCards() const;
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
  static Question stopProxiesQuestion();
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
  void reloadReports();
  // While cards copy: stores the busy error and returns true. Otherwise changes nothing.
  bool blockedWhileCopying();
  // Reads the drives in the background, then rebuilds the destination rows and the day, and
  // drops listed sources that have not started and now overlap a project folder.
  void refreshDestinations();
  // The volume UUIDs of the project's present roots, which the volume watcher leaves out.
  std::set<std::string> destinationVolumeUUIDs() const;

  // The busy error: "Cards are still copying." / "Wait until every card has finished before
  // opening or creating another project."
  static PresentedError busyError();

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
  // The first listed source with this id; null when none. Valid until the sources change.
  const DetectedSource* source(const Uuid& id) const;
  // A folder's overlap with a project folder: that folder, and whether the folder holds it
  // (else it lies inside it).
  struct Overlap {
    std::filesystem::path projectFolder;
    bool holds = false;
  };
  // The overlap of the folder at `url` with the first of `projectFolders` it meets. Resolving
  // the paths asks their drives: called off the GUI thread.
  static std::optional<Overlap> overlapOf(const std::filesystem::path& url,
                                          const std::vector<std::filesystem::path>& projectFolders);
  // The project folders' paths, to compare folders with on a thread of the model.
  std::vector<std::filesystem::path> protectedUrls() const;
  // Stores the error for a folder that overlaps a project folder; `name` is what the error's
  // title calls it.
  void refuseOverlap(const std::string& name, const Overlap& overlap);
  // The name of the drive holding a project folder, as its row shows it.
  std::string rowDriveName(const std::filesystem::path& projectFolder) const;
  // The status a source shows: ready while its duplicate question waits, else its halves'.
  TransferStatus status(const DetectedSource& source) const;

  static constexpr const char* kChooseSourcePrompt = "Add";
  static constexpr const char* kChooseSourceMessage =
      "Choose a card or folder to offload. It's only read, never changed.";
  static constexpr const char* kChooseSubfolderPrompt = "Use Folder";

  // --- Camera letters (app_model_letters.cpp) ------------------------------------------------

  // The letter the camera picker preselects for the source.
  std::string suggestedLetter(const Uuid& id) const;
  // Makes a source that has not started a camera card with this letter.
  void assign(const std::string& letter, const Uuid& id);
  // Makes a card of unknown family that has not started an audio recorder's card.
  void assignAudio(const Uuid& id);

  // --- Offload (app_model_offload.cpp, app_model_finish.cpp, app_model_retry.cpp) -------------

  // The start button: the camera question, the start check's alerts, then every ready source
  // split into halves and queued, or its duplicate question put in line.
  void offload();
  // Bytes still to copy: the ready sources whole and what the listed sources' halves have left.
  std::int64_t bytesToCopy() const;
  // The connected project drives with their free space; roots on one drive are one entry,
  // named after the first, that counts each root. What ready cards that resume have copied
  // there already is counted as held: the start check and the footer ask this same figure.
  // Reads the markers and card folders of the ready sources that resume.
  std::vector<DestinationSpace> destinationSpaces() const;
  // Shows the oldest waiting duplicate question unless an alert is shown.
  void showNextDuplicatePrompt();
  // The answer to the duplicate question of a source.
  void resolveDuplicates(DuplicateChoice choice, const Uuid& id);
  // Sends the failed halves of a connected source back to the queue.
  void retry(const Uuid& sourceId);
  // Unmounts and ejects the volume of a verified or untouched card, in the background.
  void eject(const Uuid& sourceId);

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
  void cardStatesChanged();
  void destinationInfoChanged();
  void currentDayChanged();
  void usePreviousDayChanged();
  void pendingAlertChanged();
  void pickerSourceChanged();
  void presentedErrorChanged();
  void lastFractionChanged();
  void failuresChanged();
  void missingReportsChanged();
  void resumedSourcesChanged();
  void reportsChanged();
  // The user chose "Quit" while closing the window: the application should terminate.
  void quitRequested();

 private:
  friend class AppModelTestAccess;
  // It reads the sources' halves, runs on the model's threads and holds the sleep assertion.
  friend class ProxyController;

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

  // The current session's recorder, the mark of the session; none without a session.
  std::shared_ptr<ProjectRecorder> recorder() const;
  // Runs blocking work on a thread of the model and applies its result on the GUI thread
  // only while the session that was current when it started still is (or still none is).
  template <typename Work, typename Apply>
  void runForSession(BackgroundWork::Ending ending, BackgroundWork::Priority priority, Work work,
                     Apply apply) {
    m_work.run(ending, priority, std::move(work),
               [this, session = recorder(), apply = std::move(apply)](auto result) mutable {
                 if (recorder() != session) return;
                 apply(std::move(result));
               });
  }

  // Work that writes, joined.
  template <typename Work, typename Apply>
  void runForSession(BackgroundWork::Priority priority, Work work, Apply apply) {
    runForSession(BackgroundWork::Ending::joined, priority, std::move(work), std::move(apply));
  }

  // Runs steps of disk work one after another, in the order asked, so that each reads the
  // model as the earlier ones left it: once every earlier step is applied, `start` runs on the
  // GUI thread and returns the work; the work runs on a thread of the model; `apply` gets its
  // result on the GUI thread. A step asked in another session than the current one is passed
  // over. The GUI thread never waits for a drive.
  template <typename Start, typename Apply>
  void inOrder(BackgroundWork::Ending ending, Start start, Apply apply) {
    m_steps.push_back([this, ending, session = recorder(), start = std::move(start),
                       apply = std::move(apply)]() mutable {
      if (recorder() != session) {
        nextStep();
        return;
      }
      m_work.run(ending, BackgroundWork::Priority::userInitiated, start(),
                 [this, session, apply = std::move(apply)](auto result) mutable {
                   if (recorder() == session) apply(std::move(result));
                   nextStep();
                 });
    });
    if (!m_stepRunning) nextStep();
  }
  // Runs `then` on the GUI thread once every step asked before is applied.
  void afterSteps(std::function<void()> then);
  // Starts the next step, if any.
  void nextStep();

  // What the drives said when last read: the rows, the roots there, the protected folders and
  // the day. Read off the GUI thread.
  struct DestinationsRead {
    std::vector<DestinationInfo> rows;
    std::vector<std::filesystem::path> available;
    std::vector<ProtectedFolder> protectedFolders;
    std::optional<Layout::DayFolder> day;
    std::map<std::filesystem::path, std::uint64_t> devices;  // of the connected roots
    // Per available root, the bytes the ready cards that resume hold there already.
    std::map<std::filesystem::path, std::int64_t> copied;
    // The sources asked about that overlap a project folder.
    std::vector<Uuid> overlapping;
  };
  struct DestinationsAsked {
    std::vector<std::filesystem::path> roots;
    ProjectRoots::KnownVolumes volumes;
    bool usePreviousDay = false;
    // The cards ready to offload, with what resuming them needs; empty when none is ready.
    std::vector<DetectedSource> ready;
    std::vector<FileRecord> records;
    std::set<std::filesystem::path> reserved;
    // The listed sources that have not started (without their files), to compare with the
    // project folders: comparing paths asks the drives.
    std::vector<DetectedSource> unstarted;
  };
  // What to read of the current project; none without one.
  std::optional<DestinationsAsked> destinationsAsked() const;
  static DestinationsRead readDestinations(const std::optional<DestinationsAsked>& asked);
  void applyDestinations(DestinationsRead read);

  // Projects (app_model_projects.cpp).
  using Refusal = std::function<void(std::optional<PresentedError>)>;
  // Whether the folder lies on a card: a listed one, or a removable volume that looks like one
  // (asked in the background). `answered` may run before this returns.
  void cardRefusal(const std::filesystem::path& folder, Refusal answered);
  // The first refusal of the folders, checked one after another.
  void cardRefusal(std::vector<std::filesystem::path> folders, Refusal answered);
  // The settings' template folder when usable, else the built-in one. Throws.
  // The chosen template folder (from the settings) or the default one; reads and may write
  // the disk, so it runs off the GUI thread.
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
  void show(const OpenProject& project);

  // Project session (app_model_session.cpp). Called only by show and closeProject.
  void startSession(const OpenProject& project);
  void endSession();
  // The template folder the sync controller reads the sequence format from: the settings'
  // template path when it names a folder.
  std::optional<std::filesystem::path> syncTemplateFolder() const;

  // Volume events and sources (app_model_sources.cpp).
  // A folder being added as a source, as it was found off the GUI thread.
  struct FolderLooked {
    std::filesystem::path url;
    bool isDirectory = false;
    std::optional<VolumeInfo> volume;          // when the folder is a volume's mount point
    std::optional<Overlap> overlap;            // with a project folder, when it has one
    std::shared_ptr<ProjectRecorder> session;  // the session it was added in
  };
  void addLookedFolder(FolderLooked folder);
  void volumeMounted(const VolumeInfo& volume);
  void volumeUnmounted(const std::filesystem::path& url);
  // Takes the sources off the list with their camera question and duplicate questions.
  void removeSources(const std::set<Uuid>& ids);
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
    change(m_sources, &AppModel::sourcesChanged,
           [&](std::vector<DetectedSource>&) { std::forward<Edit>(edit)(*findSource(id)); });
  }

  // Stores the refusal of a source that overlaps the project folder `conflict`.
  void refuseOverlap(const DetectedSource& source, const std::filesystem::path& conflict);
  // Retry once the source is known to overlap no project folder (app_model_retry.cpp).
  void retryFailedHalves(const DetectedSource& source);

  // The offload (app_model_offload.cpp).
  // Whether a source's halves hold files of the record, found off the GUI thread.
  struct Prepared {
    Uuid id;
    std::vector<CardHalf> halves;
    std::vector<DuplicateReport> reports;
    std::optional<std::filesystem::path> overlap;  // the project folder it overlaps: refused
  };
  static Prepared prepare(const DetectedSource& source, const std::vector<FileRecord>& records,
                          const std::vector<std::filesystem::path>& destinations);
  // Asks the duplicate question of a prepared source, or queues it whole.
  void applyPrepared(Prepared prepared);
  // Plans the halves in the background, then queues them.
  void enqueue(const Uuid& id, const std::vector<DuplicateResolution::HalfToCopy>& halves);
  // Queues the planned halves of a source: the second half of enqueue.
  void enqueuePlanned(const Uuid& id, const DetectedSource& source, std::vector<QueuedCard> cards,
                      std::map<Uuid, std::vector<UnfinishedCard>> interruptedOf,
                      std::set<std::filesystem::path> reserved, bool resumed);
  // The start check once the drives are read: an alert, or the duplicate checks.
  void startChecked(const std::vector<Uuid>& ready,
                    const std::map<std::filesystem::path, std::int64_t>& copiedByRoot);
  // destinationSpaces with, per project root, the bytes of the offload it holds already.
  std::vector<DestinationSpace> destinationSpaces(
      const std::map<std::filesystem::path, std::int64_t>& copiedByRoot) const;
  // Per project root of `roots`, the bytes that the ready sources' halves which resume have
  // copied there already. Reads the markers and the card folders: blocking.
  static std::map<std::filesystem::path, std::int64_t> alreadyCopied(
      const std::vector<DetectedSource>& ready, const std::vector<std::filesystem::path>& roots,
      const std::vector<FileRecord>& records, const std::set<std::filesystem::path>& reserved);
  // Creates the captured-media folder of a kind below a project root, one folder at a time
  // and only below a root that holds the project: a drive that went away never gets its
  // folders made on the system disk. Failures are left for planning or copying to report.
  // Blocking.
  static void makeCapturedFolder(const std::filesystem::path& root, MediaKind kind);

  // The queue's states and the finish step (app_model_finish.cpp). cardFinished runs on the
  // half's own thread and never waits for the GUI thread: what it needs of the model is in the
  // session's finish contexts, and what it tells the model is posted.
  void apply(const OffloadQueue::Snapshot& snapshot);
  void cardFinished(const QueuedCard& card, const OffloadQueue::Outcome& outcome,
                    const std::shared_ptr<ProjectRecorder>& recorder, FinishContexts& contexts);
  // Each applies only while the recorder's session is the model's.
  void noteFailures(const Uuid& half, std::vector<FailedFile> failed,
                    const std::shared_ptr<ProjectRecorder>& recorder);
  void recorded(const ProjectRecorder::Outcome& outcome,
                const std::shared_ptr<ProjectRecorder>& recorder);
  void reportFailed(const Uuid& half, const std::shared_ptr<ProjectRecorder>& recorder);
  // The report settings as the finish steps of the session see them.
  void updateReportChoice();

  // Observed.
  std::optional<OpenProject> m_project;
  std::vector<RecentProject> m_recents;
  bool m_isShowingNewProject = false;
  bool m_isShowingOpenFolder = false;
  bool m_isShowingPanelInstalled = false;
  std::vector<DetectedSource> m_sources;
  std::map<Uuid, CardState> m_cardStates;
  std::vector<DestinationInfo> m_destinationInfo;
  std::optional<Layout::DayFolder> m_currentDay;
  // Set with the destination rows; the volume watcher asks for the volume UUIDs.
  std::vector<std::filesystem::path> m_availableRoots;
  std::vector<ProtectedFolder> m_protectedFolders;
  std::map<std::filesystem::path, std::uint64_t> m_destinationDevices;
  mutable std::mutex m_uuidsMutex;
  std::set<std::string> m_destinationUUIDs;  // guarded by m_uuidsMutex
  bool m_usePreviousDay = false;
  std::optional<PendingAlert> m_pendingAlert;
  std::optional<Uuid> m_pickerSource;
  std::optional<PresentedError> m_presentedError;
  std::map<Uuid, double> m_lastFraction;
  std::map<Uuid, std::vector<FailedFile>> m_failures;
  std::set<Uuid> m_missingReports;
  std::set<Uuid> m_resumedSources;
  std::vector<ReportEntry> m_reports;
  std::optional<std::filesystem::path> m_reportsFolder;

  // Plain; the settings store and the sync and proxy controllers notify of their own.
  AppSettings& m_settings;
  SyncController m_sync;
  RecentProjects& m_recentStore;
  std::int64_t m_appliedRevision = 0;  // the newest recorder revision applied to the project
  SleepAssertion m_sleep;
  Notifier m_notifier;
  DriveEjector m_ejector;
  std::map<Uuid, QueuedCard> m_queuedCards;    // per half
  std::map<Uuid, MediaKind> m_halfKinds;       // per half
  std::map<Uuid, Date> m_startedAt;            // per half
  std::set<std::filesystem::path> m_reserved;  // card folders given to planned halves
  // What the ready cards that resume held on each drive when the drives were last read.
  std::map<std::filesystem::path, std::int64_t> m_copiedByRoot;
  std::set<Uuid> m_notified;  // per source: announced safe to format
  bool m_singleDriveConfirmed = false;
  std::vector<WaitingDuplicates> m_duplicateQueue;
  std::map<Uuid, std::vector<std::filesystem::path>> m_plannedRoots;  // per half
  bool m_quitConfirmed = false;
  FolderAsker* m_folderAsker = nullptr;
  SessionSetup m_sessionSetup;
  // Mount points whose remount check runs, with the number of that check: a later event at
  // the mount point makes the check's result stale.
  std::map<std::filesystem::path, std::uint64_t> m_remountChecks;
  std::uint64_t m_lastRemountCheck = 0;
  // The folders being added as sources, oldest first, each with what was found once found.
  std::deque<std::shared_ptr<std::optional<FolderLooked>>> m_foldersToAdd;
  Asker* m_asker = nullptr;
  // Steps of disk work waiting for the running one.
  std::deque<std::function<void()>> m_steps;
  // Counts the opens and creations asked: only the last one asked is shown.
  std::uint64_t m_projectAsk = 0;
  bool m_stepRunning = false;

  // Declared last, destroyed first: the threads that post to this model end before any field
  // they could reach goes.
  RetiredQueues m_retiredQueues;
  // Its card runs end before anything of the model they reach goes.
  ProxyController m_proxies{*this};
  std::unique_ptr<ProjectSession> m_session;
  BackgroundWork m_work{this};
};

}  // namespace ardentwick
