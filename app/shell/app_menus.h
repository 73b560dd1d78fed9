#pragma once

#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace ardentwick {

class AppModel;

// Which menu commands can be used, from what the model holds.
struct MenuState {
  bool newProject = false;
  bool openProjectFolder = false;
  bool closeProject = false;
  bool addSourceFolder = false;
  bool addCardToPreviousDay = false;
  bool addCardToPreviousDayChecked = false;
  bool installPremierePanel = true;
  bool settings = true;
  bool quit = true;

  friend bool operator==(const MenuState&, const MenuState&) = default;

  // Opening, creating and closing wait while any half is queued, copying or verifying;
  // adding sources needs an open project.
  static MenuState of(bool hasProject, bool isBusy, bool usePreviousDay);
};

// The File menu: the project commands, then what the application menu holds elsewhere
// (Settings…, Install Premiere Panel…, Quit). Each command calls one operation; the enabled
// states follow the model's project and card states.
//
// Object names: fileMenu, newProjectAction, openProjectFolderAction, closeProjectAction,
// addSourceFolderAction, addCardToPreviousDayAction, settingsAction,
// installPremierePanelAction, quitAction.
class AppMenus : public QObject {
  Q_OBJECT

 public:
  // What each command calls: a model operation, or the shell's own (settings, quit).
  struct Commands {
    std::function<void()> newProject;
    std::function<void()> openProjectFolder;
    std::function<void()> closeProject;
    std::function<void()> addSourceFolder;
    std::function<void()> installPremierePanel;
    std::function<void()> showSettings;
    std::function<void()> quit;
  };

  AppMenus(AppModel& model, Commands commands, QMenuBar* bar);

  QAction* action(const char* objectName) const;
  MenuState state() const;

 private:
  void refresh();

  AppModel& m_model;
  QMenu* m_file = nullptr;
  QAction* m_newProject = nullptr;
  QAction* m_openProjectFolder = nullptr;
  QAction* m_closeProject = nullptr;
  QAction* m_addSourceFolder = nullptr;
  QAction* m_addCardToPreviousDay = nullptr;
  QAction* m_settings = nullptr;
  QAction* m_installPremierePanel = nullptr;
  QAction* m_quit = nullptr;
};

}  // namespace ardentwick
