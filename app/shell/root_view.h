#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/presented_error.h"
#include "app/views/common/folder_chooser.h"

class QVBoxLayout;

namespace ardentwick {

class AppModel;
class ErrorAlert;
class ErrorAlertPresenter;
struct OpenProject;

// The main window's content: the start screen while no project is open and the project window
// while one is, switched as soon as the model's project changes (a new project window for
// another project; the same one while only the open project's record changes). It shows the
// folder chooser of "Open Project Folder…" while the model asks for it, and the error alerts of
// the model and of its own (a folder that could not be opened).
//
// Object names: rootView; the view shown is its only child widget in the layout.
class RootView : public QWidget {
  Q_OBJECT

 public:
  // Makes the views the root shows; each is made afresh when it is shown.
  struct Views {
    std::function<QWidget*(QWidget* parent)> startView;
    std::function<QWidget*(const OpenProject& project, QWidget* parent)> projectWindow;
  };

  // The presenters and the chooser outlive the view: one presenter for the model's errors, one
  // for the root's own.
  RootView(AppModel& model, Views views, ErrorAlertPresenter& modelAlerts,
           ErrorAlertPresenter& ownAlerts, FolderChooser& chooser, QWidget* parent = nullptr);
  ~RootView() override;

  // The view shown now.
  QWidget* current() const { return m_current; }
  // Whether the project window is shown.
  bool showsProject() const { return m_shownRoots.has_value(); }

  // The root's own error, shown by its own alert until dismissed.
  const std::optional<PresentedError>& error() const { return m_error; }
  void setError(std::optional<PresentedError> error);

  // What the folder chooser of "Open Project Folder…" asks.
  static FolderRequest openFolderRequest();

 private:
  void projectChanged();
  void show(QWidget* view);
  void openFolderFlagChanged();

  AppModel& m_model;
  Views m_views;
  FolderChooser& m_chooser;
  bool m_choosingFolder = false;
  QVBoxLayout* m_layout = nullptr;
  QWidget* m_current = nullptr;
  std::optional<std::vector<std::filesystem::path>> m_shownRoots;  // of the project shown
  std::optional<PresentedError> m_error;
  std::unique_ptr<ErrorAlert> m_ownAlert;
  std::unique_ptr<ErrorAlert> m_modelAlert;
};

}  // namespace ardentwick
