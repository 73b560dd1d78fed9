/*
 * Builds the File menu on the given menu bar and keeps it in step with the model. The constructor
 * creates the actions, ties them to the passed commands, subscribes to the model's signals and
 * ends with refresh(), which gets the wanted state from MenuState::of() and copies it onto the
 * actions. state() reads the same structure back from the actions. Only the check mark goes both
 * ways: a toggle writes to the model, and a refresh writes the model's value to the action.
 */
#include "app/shell/app_menus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <utility>

#include "app/model/app_model.h"

namespace ardentwick {

// The panel, settings and quit fields aren't set here and keep their default of true, so those
// entries stay usable during a copy. With a project open and cards copying, closeProject is true
// && !true, so false, while addSourceFolder stays true.
MenuState MenuState::of(bool hasProject, bool isBusy, bool usePreviousDay) {
  MenuState state;
  state.newProject = !isBusy;
  state.openProjectFolder = !isBusy;
  state.closeProject = hasProject && !isBusy;
  state.addSourceFolder = hasProject;
  state.addCardToPreviousDay = hasProject;
  state.addCardToPreviousDayChecked = usePreviousDay;
  return state;
}

namespace {

// The menu owns the new action, which is why action() can find it by object name among the menu's
// children. The default empty key sequence leaves the action without a shortcut.
QAction* addAction(QMenu* menu, const char* objectName, const QString& title,
                   const QKeySequence& shortcut = {}) {
  QAction* action = menu->addAction(title);
  action->setObjectName(QString::fromLatin1(objectName));
  action->setShortcut(shortcut);
  return action;
}

}  // namespace

AppMenus::AppMenus(AppModel& model, Commands commands, QMenuBar* bar)
    : QObject(bar), m_model(model) {
  m_file = bar->addMenu(QStringLiteral("&File"));
  m_file->setObjectName(QStringLiteral("fileMenu"));

  m_newProject = addAction(m_file, "newProjectAction", QStringLiteral("New Project…"),
                           QKeySequence(Qt::CTRL | Qt::Key_N));
  m_openProjectFolder =
      addAction(m_file, "openProjectFolderAction", QStringLiteral("Open Project Folder…"),
                QKeySequence(Qt::CTRL | Qt::Key_O));
  m_file->addSeparator();
  m_closeProject = addAction(m_file, "closeProjectAction", QStringLiteral("Close Project"),
                             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
  m_file->addSeparator();
  m_addSourceFolder =
      addAction(m_file, "addSourceFolderAction", QStringLiteral("Add Source Folder…"),
                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  m_addCardToPreviousDay =
      addAction(m_file, "addCardToPreviousDayAction", QStringLiteral("Add Card to Previous Day"));
  m_addCardToPreviousDay->setCheckable(true);
  m_file->addSeparator();
  m_settings = addAction(m_file, "settingsAction", QStringLiteral("Settings…"),
                         QKeySequence(Qt::CTRL | Qt::Key_Comma));
  // On macOS, Qt uses this role and QuitRole below to move the entries into the application menu.
  m_settings->setMenuRole(QAction::PreferencesRole);
  m_installPremierePanel =
      addAction(m_file, "installPremierePanelAction", QStringLiteral("Install Premiere Panel…"));
  m_file->addSeparator();
  m_quit =
      addAction(m_file, "quitAction", QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
  m_quit->setMenuRole(QAction::QuitRole);

  // An empty command is allowed: its entry then does nothing when triggered.
  auto wire = [this](QAction* action, std::function<void()> command) {
    connect(action, &QAction::triggered, this, [command = std::move(command)] {
      if (command) command();
    });
  };
  wire(m_newProject, std::move(commands.newProject));
  wire(m_openProjectFolder, std::move(commands.openProjectFolder));
  wire(m_closeProject, std::move(commands.closeProject));
  wire(m_addSourceFolder, std::move(commands.addSourceFolder));
  wire(m_installPremierePanel, std::move(commands.installPremierePanel));
  wire(m_settings, std::move(commands.showSettings));
  wire(m_quit, std::move(commands.quit));
  // toggled also fires when code changes the check mark, so the model is written only when its
  // value really differs.
  connect(m_addCardToPreviousDay, &QAction::toggled, this, [this](bool on) {
    if (on != m_model.usePreviousDay()) m_model.setUsePreviousDay(on);
  });

  connect(&m_model, &AppModel::projectChanged, this, &AppMenus::refresh);
  // Whether the model is busy depends on the cards, so their changes must refresh the menu too.
  connect(&m_model.offloads(), &OffloadController::cardStatesChanged, this, &AppMenus::refresh);
  connect(&m_model, &AppModel::usePreviousDayChanged, this, &AppMenus::refresh);
  // The signals report later changes only, so the first state is set here, once all actions exist.
  refresh();
}

// Returns null when no action of the menu has this name.
QAction* AppMenus::action(const char* objectName) const {
  return m_file->findChild<QAction*>(QString::fromLatin1(objectName));
}

MenuState AppMenus::state() const {
  MenuState state;
  state.newProject = m_newProject->isEnabled();
  state.openProjectFolder = m_openProjectFolder->isEnabled();
  state.closeProject = m_closeProject->isEnabled();
  state.addSourceFolder = m_addSourceFolder->isEnabled();
  state.addCardToPreviousDay = m_addCardToPreviousDay->isEnabled();
  state.addCardToPreviousDayChecked = m_addCardToPreviousDay->isChecked();
  state.installPremierePanel = m_installPremierePanel->isEnabled();
  state.settings = m_settings->isEnabled();
  state.quit = m_quit->isEnabled();
  return state;
}

// Recomputes the whole state each time, so it doesn't matter which signal came or in what order.
void AppMenus::refresh() {
  MenuState state =
      MenuState::of(m_model.project().has_value(), m_model.isBusy(), m_model.usePreviousDay());
  m_newProject->setEnabled(state.newProject);
  m_openProjectFolder->setEnabled(state.openProjectFolder);
  m_closeProject->setEnabled(state.closeProject);
  m_addSourceFolder->setEnabled(state.addSourceFolder);
  m_addCardToPreviousDay->setEnabled(state.addCardToPreviousDay);
  {
    // Without the blocker, setChecked() would emit toggled and run the handler that writes to the
    // model.
    QSignalBlocker quiet(m_addCardToPreviousDay);
    m_addCardToPreviousDay->setChecked(state.addCardToPreviousDayChecked);
  }
  m_installPremierePanel->setEnabled(state.installPremierePanel);
  m_settings->setEnabled(state.settings);
  m_quit->setEnabled(state.quit);
}

}  // namespace ardentwick
