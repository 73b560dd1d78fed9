#pragma once

#include <QListView>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/presented_error.h"
#include "app/services/background_work.h"
#include "app/services/recent_projects.h"
#include "app/views/start/start_screen_presenter.h"

class QLabel;
class QMenu;
class QPushButton;

namespace ardentwick {

class AppModel;
class DigitalRain;
class ErrorAlert;
class ErrorAlertPresenter;
class FileManager;
class RecentProjectsListModel;

// The recent list: reports the rows a context menu is for, the row under the pointer or, from
// the keyboard, the selected row; none for the empty part of the list.
class RecentProjectsList : public QListView {
  Q_OBJECT

 public:
  using QListView::QListView;

 signals:
  void contextMenuWanted(const std::vector<QUuid>& ids, const QPoint& globalPosition);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// The model's operations the start screen calls.
struct StartViewActions {
  // Opens the project with these roots (main drive first) without adopting a folder that is
  // not a project. The drives are read off the GUI thread: `finished` gets what opening threw,
  // or null, once it is known.
  std::function<void(const std::vector<std::filesystem::path>& roots,
                     std::function<void(std::exception_ptr)> finished)>
      open;
  std::function<void()> showNewProject;
  std::function<void()> showOpenFolder;
};

// What the start screen uses beyond the model: the shell's file manager; an error alert
// presenter of the desktop's own when none is given.
struct StartViewServices {
  FileManager& fileManager;                // reveals the roots; outlives the view
  ErrorAlertPresenter* alerts = nullptr;   // shows the error alert; outlives the view
  StartScreen::DriveNamer driveName = {};  // FolderDisplay::driveName
};

// The main window's content while no project is open: the application's icon, name and line,
// "New Project" and "Open Project Folder…", the recent projects to reopen, reveal or forget,
// and the glyph rain behind everything while the animated background is switched on.
//
// Object names: startView, heroIcon, titleLabel, taglineLabel, newProjectButton,
// openFolderButton, recentPlaceholder, recentHeading, recentList, digitalRain; the context
// menu's actions openAction, showInFileManagerAction, removeAction.
class StartView : public QWidget {
  Q_OBJECT

 public:
  using Actions = StartViewActions;
  using Services = StartViewServices;

  StartView(AppModel& model, Actions actions, Services services, QWidget* parent = nullptr);
  ~StartView() override;

  // Opens the entry; a failure shows "Couldn't open <name>." and keeps the entry.
  void open(const RecentProject& recent);
  // The listed entry with the first of these ids, or none.
  std::optional<RecentProject> recent(const std::vector<QUuid>& ids) const;

  // Pops up the context menu for these rows at a screen position; none (nullptr) when it
  // would hold no items. The menu deletes itself when closed.
  QMenu* showContextMenu(const std::vector<QUuid>& ids, const QPoint& globalPosition);

  // The error the alert shows.
  const std::optional<PresentedError>& error() const { return m_error; }
  // The rain behind the content; null while the animated background is off.
  DigitalRain* rain() const;

  // True when the palette is dark: the background is then a near-black grey.
  bool isDark() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildContent();
  void recentsChanged();
  void animatedBackgroundChanged();
  void setError(std::optional<PresentedError> error);
  // Looks for the roots off the GUI thread (a drive may hang), then asks the file manager.
  void reveal(const RecentProject& recent);
  void remove(const RecentProject& recent);
  void applyPalette();

  AppModel& m_model;
  Actions m_actions;
  FileManager& m_fileManager;
  std::unique_ptr<ErrorAlertPresenter> m_ownAlerts;
  ErrorAlertPresenter* m_alerts = nullptr;
  std::optional<PresentedError> m_error;
  std::unique_ptr<ErrorAlert> m_alert;

  QPointer<DigitalRain> m_rain;
  RecentProjectsListModel* m_listModel = nullptr;
  QLabel* m_heroIcon = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_tagline = nullptr;
  QPushButton* m_newProject = nullptr;
  QPushButton* m_openFolder = nullptr;
  QLabel* m_placeholder = nullptr;
  QWidget* m_recentSection = nullptr;
  RecentProjectsList* m_list = nullptr;
  BackgroundWork m_work{this};  // last: gone, delivering nothing more, before the rest
};

}  // namespace ardentwick
