#include "app/model/app_model.h"

#include <QPointer>

#include <utility>

#include "app/services/app_settings.h"

namespace ardentwick {

namespace {

// What the desktop is told while the model keeps it awake.
constexpr const char* kSleepReason = "Offloading camera cards";

}  // namespace

AppModel::AppModel(AppSettings& settings, RecentProjects& recentStore, QObject* parent)
    : AppModel(settings, recentStore,
               DesktopConnections{DesktopBus::session(), DesktopBus::system()}, parent) {}

AppModel::AppModel(AppSettings& settings, RecentProjects& recentStore, DesktopConnections desktop,
                   QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_recentStore(recentStore),
      m_sleep(QString::fromUtf8(kSleepReason), desktop.system, desktop.session),
      m_ejector(desktop.system),
      m_offload(*this, desktop.session) {
  m_recents = m_recentStore.all();
  m_settings.onMakeProxiesChanged = [this](bool makeProxies) {
    if (!makeProxies) m_proxies.stopQueued();
  };
  // Held weakly: once the model is gone they answer nothing and do nothing.
  const QPointer<AppModel> model(this);
  m_sync.isCopying = [model] { return model && model->isBusy(); };
  m_sync.currentProject = [model]() -> const OpenProject* {
    return model && model->m_project ? &*model->m_project : nullptr;
  };
  m_sync.currentRecord = [model]() -> std::shared_ptr<const ProjectState> {
    return model ? model->record() : nullptr;
  };
  m_sync.onDayWritten = [model] {
    if (model) model->reloadReports();
  };
  connect(&m_offload, &OffloadController::cardStatesChanged, this, &AppModel::followCopying);
  // The finish steps read the report settings off the GUI thread, from the session.
  for (auto changed : {&AppSettings::saveReportsChanged, &AppSettings::writePDFChanged,
                       &AppSettings::writeMHLChanged}) {
    connect(&m_settings, changed, &m_offload, &OffloadController::updateReportChoice);
  }
}

AppModel::~AppModel() {
  // The settings outlive the model; the sync controller goes with it.
  m_settings.onMakeProxiesChanged = nullptr;
}

void AppModel::setProject(std::optional<OpenProject> project) {
  const bool otherDrives =
      project.has_value() != m_project.has_value() ||
      (project && (project->roots != m_project->roots || project->volumes != m_project->volumes));
  m_project = std::move(project);
  emit projectChanged();
  // What was read of the drives belongs to the roots it was read for.
  if (otherDrives) refreshDestinations();
}

void AppModel::setRecents(std::vector<RecentProject> recents) {
  assignCompared(m_recents, std::move(recents), &AppModel::recentsChanged);
}

void AppModel::setShowingNewProject(bool showing) {
  assignCompared(m_isShowingNewProject, showing, &AppModel::isShowingNewProjectChanged);
}

void AppModel::setShowingOpenFolder(bool showing) {
  assignCompared(m_isShowingOpenFolder, showing, &AppModel::isShowingOpenFolderChanged);
}

void AppModel::setShowingPanelInstalled(bool showing) {
  assignCompared(m_isShowingPanelInstalled, showing, &AppModel::isShowingPanelInstalledChanged);
}

void AppModel::setSources(std::vector<DetectedSource> sources) {
  auto readyIds = [](const std::vector<DetectedSource>& list) {
    std::vector<Uuid> ids;
    for (const DetectedSource& source : SourceList::toCopy(list)) ids.push_back(source.id());
    return ids;
  };
  std::vector<DetectedSource>& listed = m_session->state().sources;
  const bool readyChanged = readyIds(listed) != readyIds(sources);
  listed = std::move(sources);
  emit sourcesChanged();
  // What a card that resumes holds already on each drive is taken off the space it needs.
  if (readyChanged && m_project) refreshDestinations();
}

void AppModel::setDestinationInfo(std::vector<DestinationInfo> info) {
  m_destinationInfo = std::move(info);
  emit destinationInfoChanged();
  followDrives();
}

void AppModel::followCopying() {
  const bool busy = isBusy();
  bool& wasBusy = m_session->state().wasBusy;
  const bool ended = wasBusy && !busy;
  wasBusy = busy;
  // The copies are in their card folders by now; a session that ended reads nothing more.
  if (ended && m_session->isOpen() && m_sync.isOpen()) m_sync.reload();
}

void AppModel::followDrives() {
  std::vector<bool> connected;
  for (const DestinationInfo& row : m_destinationInfo) connected.push_back(row.isConnected);
  std::vector<bool>& known = m_session->state().connectedDrives;
  if (connected == known) return;
  // The session's first rows change nothing: opening read the sync rows already.
  const bool first = known.empty();
  known = std::move(connected);
  if (!first && m_session->isOpen() && m_sync.isOpen()) m_sync.reload();
}

void AppModel::setCurrentDay(std::optional<Layout::DayFolder> day) {
  assignCompared(m_currentDay, std::move(day), &AppModel::currentDayChanged);
}

void AppModel::setUsePreviousDay(bool use) {
  assignCompared(m_usePreviousDay, use, &AppModel::usePreviousDayChanged);
  refreshDestinations();
}

void AppModel::setPendingAlert(std::optional<PendingAlert> alert) {
  m_session->state().pendingAlert = std::move(alert);
  emit pendingAlertChanged();
}

void AppModel::setPickerSource(std::optional<Uuid> id) {
  assignCompared(m_session->state().pickerSource, id, &AppModel::pickerSourceChanged);
}

void AppModel::setPresentedError(std::optional<PresentedError> error) {
  m_presentedError = std::move(error);
  emit presentedErrorChanged();
}

void AppModel::setReports(std::vector<ReportEntry> reports) {
  assignCompared(m_session->state().reports, std::move(reports), &AppModel::reportsChanged);
}

}  // namespace ardentwick
