#include "app/shell/root_view.h"

#include <QPointer>
#include <QVBoxLayout>

#include <utility>

#include "app/model/app_model.h"
#include "app/views/common/error_alert.h"

namespace ardentwick {

RootView::RootView(AppModel& model, Views views, ErrorAlertPresenter& modelAlerts,
                   ErrorAlertPresenter& ownAlerts, FolderChooser& chooser, QWidget* parent)
    : QWidget(parent), m_model(model), m_views(std::move(views)), m_chooser(chooser) {
  setObjectName(QStringLiteral("rootView"));
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  m_layout->setSpacing(0);

  connect(&m_model, &AppModel::projectChanged, this, &RootView::projectChanged);
  projectChanged();

  m_ownAlert = std::make_unique<ErrorAlert>(
      ownAlerts, [this] { return m_error; }, [this] { m_error.reset(); });
  m_modelAlert = std::make_unique<ErrorAlert>(modelAlerts, m_model);

  connect(&m_model, &AppModel::isShowingOpenFolderChanged, this, &RootView::openFolderFlagChanged);
  openFolderFlagChanged();
}

RootView::~RootView() = default;

void RootView::setError(std::optional<PresentedError> error) {
  m_error = std::move(error);
  m_ownAlert->slotChanged();
}

FolderRequest RootView::openFolderRequest() {
  FolderRequest request;
  request.prompt = QStringLiteral("Open");
  request.message = QStringLiteral("Open Project Folder");
  // No start folder: the chooser opens where drives appear, looked for off the GUI thread.
  return request;
}

void RootView::openFolderFlagChanged() {
  if (!m_model.isShowingOpenFolder() || m_choosingFolder) return;
  m_choosingFolder = true;
  QPointer<RootView> root = this;
  m_chooser.chooseFolder(
      window(), openFolderRequest(), [root](std::optional<std::filesystem::path> folder) {
        if (!root) return;
        root->m_choosingFolder = false;
        // The chooser has closed, whatever comes of the folder.
        root->m_model.setShowingOpenFolder(false);
        if (!folder) return;
        root->m_model.openFolder(*folder, [root](std::exception_ptr thrown) {
          if (root && thrown)
            root->setError(PresentedError::fromThrown(
                std::move(thrown), QStringLiteral("Couldn't open the project.")));
        });
      });
}

void RootView::projectChanged() {
  const std::optional<OpenProject>& project = m_model.project();
  if (!project) {
    if (m_current != nullptr && !m_shownRoots) return;
    m_shownRoots.reset();
    show(m_views.startView(this));
    return;
  }
  // The record of the open project changes as cards are recorded; the window stays.
  if (m_shownRoots == project->roots) return;
  m_shownRoots = project->roots;
  show(m_views.projectWindow(*project, this));
}

void RootView::show(QWidget* view) {
  if (m_current != nullptr) {
    m_layout->removeWidget(m_current);
    m_current->hide();
    m_current->deleteLater();
  }
  m_current = view;
  m_layout->addWidget(view);
  view->show();
  // The main window is called after what it shows: the open project, else the application.
  if (QWidget* top = window(); top != this) {
    top->setWindowTitle(view->windowTitle().isEmpty() ? QStringLiteral("Ardentwick")
                                                      : view->windowTitle());
  }
  // The window's minimum follows the content shown.
  updateGeometry();
}

}  // namespace ardentwick
