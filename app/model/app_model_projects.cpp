// Which project is open: creating, continuing, opening and closing projects, a further project
// drive, and the editor panel installer behind its menu command.

#include <QString>

#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "app/model/app_model.h"
#include "app/model/reader_alert.h"
#include "app/model/record_save_alert.h"
#include "app/services/app_settings.h"
#include "engine/offload/source_list.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"
#include "engine/platform/volumes.h"
#include "engine/project/project_naming.h"
#include "engine/project/project_setup.h"
#include "engine/project/project_template.h"
#include "engine/reports/report_writer.h"
#include "engine/sources/card_volume.h"
#include "engine/sync_output/premiere_panel.h"

namespace ardentwick {

namespace fs = std::filesystem;

// A project read or built off the GUI thread, or what stopped it.
struct AppModel::Built {
  std::optional<OpenProject> project;
  std::exception_ptr thrown;
};

namespace {

QString quoted(const std::string& name) {
  return QStringLiteral("\u201C") + QString::fromStdString(name) + QStringLiteral("\u201D");
}

QString pathText(const fs::path& path) { return StoredPaths::text(path); }

PresentedError cardError(const std::string& name, const char* message) {
  return PresentedError(quoted(name) + QStringLiteral(" is a card."), QString::fromUtf8(message));
}

constexpr const char* kStartedCardMessage =
    "A project can't be put on a card that's being offloaded. Choose another drive.";
constexpr const char* kListedCardMessage =
    "A project can't be put on a card. Choose another drive, or remove the card from the list "
    "first.";
constexpr const char* kCardVolumeMessage =
    "A project can't be put on a card. Choose another drive.";

// The template could not be unpacked because the reader cannot run: that is the reader's
// failure, not a missing template.
bool readerStopped(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const TemplateError& error) {
    return error.kind() == TemplateError::Kind::readerMissing;
  } catch (...) {
    return false;
  }
}

// The reader alert, for a project it stopped: what could not be done and, as the reader alert
// says, what else cannot.
PresentedError readerCreationAlert() {
  return PresentedError(
      ReaderAlert::alert().title(),
      QStringLiteral("The project couldn\u2019t be created: the project template is unpacked by "
                     "it. Camera models, proxies and syncs can\u2019t read any clip without it "
                     "either. Reinstall Ardentwick."));
}

}  // namespace

// --- Card refusals and the template ------------------------------------------------------------

void AppModel::cardRefusal(const fs::path& folder, Refusal answered) {
  // What the folder lies on and whether that looks like a card: read off the GUI thread, since
  // looking at a hung drive never answers.
  struct Looked {
    std::optional<ProtectedFolder> folder;
    std::optional<std::string> cardName;
  };
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder](std::stop_token) {
        Looked looked{ProtectedFolder::of(folder), std::nullopt};
        std::optional<fs::path> root = CardVolume::volumeRoot(folder);
        if (!root || !CardVolume::looksLikeCard(*root)) return looked;
        std::optional<Volume> volume = Volumes().holding(*root);
        looked.cardName = volume && volume->mountPoint == *root && !volume->name.empty()
                              ? volume->name
                              : paths::standardize(*root).filename().string();
        return looked;
      },
      [this, answered = std::move(answered)](Looked looked) {
        // The listed cards as they are now.
        if (std::optional<DetectedSource> card =
                SourceList::cardHolding(*looked.folder, sources())) {
          answered(cardError(card->name(),
                             card->hasStarted() ? kStartedCardMessage : kListedCardMessage));
        } else if (looked.cardName) {
          answered(cardError(*looked.cardName, kCardVolumeMessage));
        } else {
          answered(std::nullopt);
        }
      });
}

void AppModel::cardRefusal(std::vector<fs::path> folders, Refusal answered) {
  if (folders.empty()) {
    answered(std::nullopt);
    return;
  }
  fs::path first = folders.front();
  folders.erase(folders.begin());
  cardRefusal(first, [this, folders = std::move(folders), answered = std::move(answered)](
                         std::optional<PresentedError> refusal) mutable {
    if (refusal) {
      answered(std::move(refusal));
    } else {
      cardRefusal(std::move(folders), std::move(answered));
    }
  });
}

ProjectTemplate AppModel::projectTemplate(const std::optional<QString>& chosen) {
  // A chosen template folder that is gone is passed over quietly: the settings window says so.
  if (chosen) {
    fs::path folder = StoredPaths::path(*chosen);
    if (!folder.empty() && !ProjectTemplate::problem(folder)) return ProjectTemplate{folder};
  }
  fs::path support = ProjectTemplate::supportFolder();
  std::error_code error;
  fs::create_directories(support, error);
  if (error) throw std::system_error(error, "Could not create " + support.string());
  return ProjectTemplate{ProjectTemplate::installDefault(support)};
}

// --- Creating, continuing and opening ----------------------------------------------------------

void AppModel::createProject(const std::string& name, const fs::path& main,
                             const std::optional<fs::path>& backup, BackupScope scope,
                             Finished finished) {
  if (blockedWhileCopying()) {
    finished(nullptr);
    return;
  }
  std::vector<fs::path> parents{main};
  if (backup) parents.push_back(*backup);
  cardRefusal(parents, [this, name, main, backup, scope,
                        finished = std::move(finished)](std::optional<PresentedError> refusal) {
    if (refusal) {
      finished(std::make_exception_ptr(*refusal));
      return;
    }
    // A card may have started copying while the card was looked at.
    if (blockedWhileCopying()) {
      finished(nullptr);
      return;
    }
    // Unpacking the template and writing the record go to the drives: not on the GUI thread.
    // Joined: a project folder left half unpacked would stand in the way of the next try.
    buildAndShow(
        BackgroundWork::Ending::joined,
        [name, main, backup, scope, chosen = m_settings.templatePath()] {
          ProjectSetup::CreatedProject made = ProjectSetup::create(
              name, main, backup, scope, projectTemplate(chosen), dates::now());
          return OpenProject{made.state.name, std::move(made.roots), std::move(made.state)};
        },
        [this, name, main, backup] { rememberCreated(name, main, backup); },
        [this, finished = std::move(finished)](std::exception_ptr thrown) {
          if (thrown && readerStopped(thrown)) {
            // One alert says it: the sheet's, over the sheet, which names what could not be
            // done. The reader alert the pool's news put up a moment before is taken down.
            if (m_presentedError && m_presentedError->title() == ReaderAlert::alert().title()) {
              setPresentedError(std::nullopt);
            }
            thrown = std::make_exception_ptr(readerCreationAlert());
          }
          finished(thrown);
        });
  });
}

void AppModel::rememberCreated(const std::string& name, const fs::path& main,
                               const std::optional<fs::path>& backup) {
  m_settings.setDefaultMainFolder(pathText(main));
  m_settings.setDefaultBackupFolder(backup ? std::optional<QString>(pathText(*backup))
                                           : std::nullopt);
  if (m_settings.projectNaming() == ProjectNamingStyle::jobNumber) {
    std::optional<std::int64_t> number =
        ProjectNaming::jobNumber(name, m_settings.jobPrefix().toStdString());
    // The largest number is not kept: the next job's number could not follow it.
    if (number && *number > m_settings.lastJobNumber() &&
        *number < std::numeric_limits<std::int64_t>::max()) {
      m_settings.setLastJobNumber(*number);
    }
  }
}

void AppModel::continueProject(const std::string& name, const fs::path& main,
                               const std::optional<fs::path>& backup, Finished finished) {
  std::vector<fs::path> roots;
  try {
    const std::string folderName = Layout::sanitizeProjectName(name);
    roots.push_back(main / folderName);
    if (backup) roots.push_back(*backup / folderName);
  } catch (...) {
    finished(std::current_exception());
    return;
  }
  cardRefusal(roots,
              [this, roots, finished = std::move(finished)](std::optional<PresentedError> refusal) {
                if (refusal) {
                  finished(std::make_exception_ptr(*refusal));
                  return;
                }
                open(roots, true, finished);
              });
}

void AppModel::open(const std::vector<fs::path>& roots, bool adoptIfNeeded, Finished finished) {
  if (!finished) {
    finished = [this](std::exception_ptr thrown) {
      if (!thrown) return;
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& error) {
        setPresentedError(PresentedError(QStringLiteral("Couldn't open the project."),
                                         PresentedError::messageFor(error)));
      }
    };
  }
  if (blockedWhileCopying()) {
    finished(nullptr);
    return;
  }
  // Reading the record and the volumes asks the drives: not on the GUI thread. Left behind at
  // quit: it reads, and an adopted folder's first record is saved through a temporary file
  // and a rename on each drive, so a quit leaves what a kill would.
  buildAndShow(
      BackgroundWork::Ending::abandonable,
      [roots, adoptIfNeeded] {
        ProjectSetup::OpenedProject opened = ProjectSetup::openWithBehind(roots, adoptIfNeeded);
        std::string name = opened.state.name;
        return OpenProject{
            std::move(name), roots, std::move(opened.state), {}, std::move(opened.behind)};
      },
      nullptr, std::move(finished));
}

void AppModel::buildAndShow(BackgroundWork::Ending ending, std::function<OpenProject()> build,
                            std::function<void()> built, Finished finished) {
  const std::uint64_t ask = ++m_projectAsk;
  m_work.run(
      ending, BackgroundWork::Priority::userInitiated,
      [build = std::move(build)](std::stop_token) {
        Built result;
        try {
          OpenProject project = build();
          project.learnVolumes();
          // Report files a killed program left half written.
          ReportWriter::removeAbandonedTemporaries(project.availableRoots());
          result.project = std::move(project);
        } catch (...) {
          result.thrown = std::current_exception();
        }
        return result;
      },
      [this, ask, built = std::move(built), finished = std::move(finished)](Built result) {
        if (result.thrown) {
          finished(result.thrown);
          return;
        }
        if (built) built();
        showAsked(ask, std::move(*result.project));
        finished(nullptr);
      });
}

void AppModel::showAsked(std::uint64_t ask, OpenProject project) {
  if (ask != m_projectAsk) return;
  show(std::move(project));
}

void AppModel::openFolder(const fs::path& folder, Finished finished) {
  cardRefusal(folder, [this, folder,
                       finished = std::move(finished)](std::optional<PresentedError> refusal) {
    if (refusal) {
      finished(std::make_exception_ptr(*refusal));
      return;
    }
    open({folder}, false, finished);
  });
}

// --- Showing and closing ------------------------------------------------------------------------

void AppModel::show(OpenProject project) {
  if (m_sync.isRunning()) {
    m_sync.confirmStop([this, project](bool stop) {
      if (stop) afterStoppingSync([this, project] { show(project); });
    });
    return;
  }
  if (m_proxies.isMaking()) {
    confirmStopProxies([this, project](bool stop) {
      if (stop) m_proxies.stop([this, project] { show(project); });
    });
    return;
  }
  // Cards may have started copying while the sync or the proxies stopped.
  if (blockedWhileCopying()) return;
  endSession();
  // The volumes were learnt where the project was read or built, off the GUI thread. The file
  // records go to the session's recorder, not copied: the open project keeps the rest.
  OpenProject shown{project.name, project.roots, withoutFileRecords(project.state),
                    project.volumes};
  setProject(shown);
  m_recentStore.add(QString::fromStdString(shown.name), shown.roots, dates::now());
  setRecents(m_recentStore.all());
  startSession(std::move(project));
}

void AppModel::closeProject() {
  if (blockedWhileCopying()) return;
  auto close = [this] {
    // Checked again: cards may have started copying while the sync or the proxies stopped.
    if (blockedWhileCopying()) return;
    endSession();
    setProject(std::nullopt);
  };
  auto afterSync = [this, close] {
    if (!m_proxies.isMaking()) {
      close();
      return;
    }
    confirmStopProxies([this, close](bool stop) {
      if (stop) m_proxies.stop(close);
    });
  };
  if (!m_sync.isRunning()) {
    afterSync();
    return;
  }
  m_sync.confirmStop([this, afterSync](bool stop) {
    if (stop) afterStoppingSync(afterSync);
  });
}

void AppModel::showNewProject() {
  if (blockedWhileCopying()) return;
  setShowingNewProject(true);
}

void AppModel::showOpenFolder() {
  if (blockedWhileCopying()) return;
  setShowingOpenFolder(true);
}

// --- The editor panel ---------------------------------------------------------------------------

void AppModel::installPremierePanel() {
  // Off the GUI thread, since the home folder may lie on a drive that hangs; joined, since it
  // writes. The message of the failure, or none.
  m_work.run(
      BackgroundWork::Priority::userInitiated,
      [](std::stop_token) -> std::optional<QString> {
        std::optional<fs::path> panel = PremierePanel::bundledPanel();
        if (!panel) {
          return PresentedError::messageFor(PremierePanel::InstallError::panelMissing());
        }
        try {
          PremierePanel::UserPreferences preferences;
          PremierePanel::install(*panel, PremierePanel::extensionsFolder(paths::homeFolder()),
                                 preferences);
        } catch (const std::exception& error) {
          return PresentedError::messageFor(error);
        }
        return std::nullopt;
      },
      [this](std::optional<QString> failure) {
        if (failure) {
          setPresentedError(
              PresentedError(QStringLiteral("Couldn't install the Premiere panel."), *failure));
          return;
        }
        setShowingPanelInstalled(true);
      });
}

// --- The project record ------------------------------------------------------------------------

void AppModel::recorded(const ProjectRecorder::Outcome& outcome,
                        const std::shared_ptr<ProjectRecorder>& recorder,
                        const std::map<fs::path, std::string>& driveNames) {
  if (!recorder || this->recorder() != recorder) return;
  std::int64_t& applied = m_session->state().appliedRevision;
  if (!outcome.isNewer(applied)) return;
  applied = outcome.revision;
  if (m_project && outcome.state) {
    // The file records stay the recorder's.
    OpenProject project = *m_project;
    project.state = withoutFileRecords(*outcome.state);
    setProject(std::move(project));
  }
  if (!outcome.saved) {
    // Names as read off the GUI thread, else as the drive rows were last read, else the folder
    // the project is kept in: never a look at a drive from here.
    auto nameOf = [&](const fs::path& root) {
      if (auto named = driveNames.find(root); named != driveNames.end()) return named->second;
      for (const DestinationInfo& row : m_destinationInfo) {
        if (row.root == root && !row.name.empty()) return row.name;
      }
      return paths::standardize(root).parent_path().filename().string();
    };
    setPresentedError(RecordSaveAlert::of(outcome, nameOf));
  }
}

// --- A further project drive --------------------------------------------------------------------

void AppModel::addDestination(const fs::path& parent) {
  if (!m_project || isBusy()) return;
  const std::string name = m_project->name;
  const QString failedTitle = QStringLiteral("Couldn't add the drive.");

  // The folder a new drive gets is named as the template names it: the sanitised name. The
  // chosen folder is the project folder itself when it carries either name.
  fs::path root;
  try {
    const std::string folderName = Layout::sanitizeProjectName(name);
    const std::string chosenName = paths::standardize(parent).filename().string();
    root = (chosenName == name || chosenName == folderName) ? parent : parent / folderName;
  } catch (const std::exception& error) {
    setPresentedError(PresentedError(failedTitle, PresentedError::messageFor(error)));
    return;
  }
  for (const fs::path& existing : m_project->roots) {
    if (paths::standardize(existing) == paths::standardize(root)) return;
  }

  std::shared_ptr<ProjectRecorder> session = recorder();
  cardRefusal(parent, [this, parent, root, name, failedTitle,
                       session](std::optional<PresentedError> refusal) mutable {
    if (refusal) {
      setPresentedError(std::move(*refusal));
      return;
    }
    if (!session || recorder() != session || !m_project) return;
    if (isBusy()) return;

    // What the drive was saved to, and the volume it was saved on; or why it was not added.
    struct Added {
      fs::path root;
      ProjectRecorder::Outcome outcome;
      ProjectRoots::KnownVolumes volumes;
      std::optional<PresentedError> failure;
    };
    // Reading the drive, building its folder and saving to every drive: on a thread of the
    // model, back to back.
    m_work.runForSession(
        BackgroundWork::Priority::userInitiated,
        [session, parent, root, name, failedTitle, current = session->snapshot(),
         chosen = m_settings.templatePath()](std::stop_token) mutable {
          Added added;
          ProjectState state;
          try {
            state = ProjectSetup::stateForNewDestination(root, *current);
            current.reset();  // the recorder changes its record in place once nobody holds it
            // Something, even a dangling link, is never built over; a path that cannot be
            // looked at fails the adding.
            if (!files::existsNoFollowOrThrow(root)) {
              // The folder that was built is the one registered.
              root = projectTemplate(chosen).createProject(name, parent, TemplateLayout::full);
            }
          } catch (const std::exception& error) {
            added.failure = PresentedError(failedTitle, PresentedError::messageFor(error));
            return added;
          }
          added.root = root;
          session->add(root);
          added.outcome = session->replaceState(std::move(state));
          added.volumes = ProjectRoots::identify({root});
          return added;
        },
        [this, session](Added added) {
          if (added.failure) {
            setPresentedError(std::move(*added.failure));
            return;
          }
          if (!m_project) return;
          const fs::path& root = added.root;
          const ProjectRecorder::Outcome& outcome = added.outcome;
          OpenProject project = *m_project;
          const std::vector<fs::path> previousRoots = project.roots;
          project.roots.push_back(root);
          project.volumes.insert(added.volumes.begin(), added.volumes.end());
          setProject(project);
          recorded(outcome, session);
          // The project's recent entry takes the new set of drives: it is one project.
          m_recentStore.replace(previousRoots, QString::fromStdString(project.name), project.roots,
                                dates::now());
          setRecents(m_recentStore.all());
          refreshDestinations();
        });
  });
}

}  // namespace ardentwick
