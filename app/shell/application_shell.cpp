/*
 * Assembles the application around one model and routes the ways of quitting to the termination
 * decision. The constructor builds the services, then the window with its views and menu, and last
 * the connections; the destructor takes the window down before the services its views use. The
 * Quit command, the model's quit request, the window's close button and Qt's quit events all reach
 * the delegate, as do session requests and signals once attach() has run. Until the delegate emits
 * terminate(), which sets m_terminating, closing the window is refused and quit events are
 * swallowed.
 */
#include "app/shell/application_shell.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QSessionManager>
#include <QWindow>

#include <filesystem>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/model/presented_error.h"
#include "app/services/app_settings.h"
#include "app/services/document_opener.h"
#include "app/services/file_manager.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_menus.h"
#include "app/shell/model_operations.h"
#include "app/shell/project_window_assembly.h"
#include "app/shell/question_dialog.h"
#include "app/shell/termination_signals.h"
#include "app/shell/window_close_guard.h"
#include "app/views/common/error_alert.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/not_opened_alert.h"
#include "app/views/project_window/project_window_view.h"
#include "app/views/settings/settings_window_view.h"
#include "app/views/sheets/new_project_sheet_view.h"
#include "app/views/sheets/panel_installed_sheet_view.h"
#include "app/views/start/start_screen_view.h"

namespace ardentwick {

namespace {

// Puts the path between curly quotation marks; its bytes are read as UTF-8.
QString quotedPath(const std::filesystem::path& path) {
  return QStringLiteral("\u201C") + QString::fromStdString(path.string()) +
         QStringLiteral("\u201D");
}

// What the user is told when the settings file could not be kept at start-up.
PresentedError unreadableSettingsNotice(const SettingsStore::Unreadable& unreadable) {
  const QString title = QStringLiteral("Your settings couldn't be read.");
  // With movedTo set, the unreadable file is out of the way and the user need only set the
  // settings again. Without it, the file still blocks saving, so the text names it and asks the
  // user to move it.
  if (unreadable.movedTo) {
    return PresentedError(
        title, QStringLiteral("Ardentwick started with its default settings; set yours again in "
                              "Settings. The file it couldn't read is kept as ") +
                   quotedPath(*unreadable.movedTo) + QStringLiteral("."));
  }
  return PresentedError(
      title, QStringLiteral("Ardentwick started with its default settings and won't save changes "
                            "to them while ") +
                 quotedPath(unreadable.file) +
                 QStringLiteral(" is in the way. Move that file elsewhere, then open Ardentwick "
                                "again."));
}

}  // namespace

// Fills only the empty factories and leaves the caller's own as they are. The lambdas read members
// such as m_fileManager, m_opener and m_ownAlerts when they run, not when they are made here: the
// constructor calls this before those members exist, so no factory may run until they are set.
ApplicationShell::Views ApplicationShell::withDefaultViews(Views views) {
  if (!views.root.startView) {
    views.root.startView = [this](QWidget* parent) {
      StartViewActions actions;
      // A recent project is opened as it was; a folder that is not a project is not adopted.
      actions.open = [this](const std::vector<std::filesystem::path>& roots,
                            std::function<void(std::exception_ptr)> finished) {
        m_model->open(roots, false, std::move(finished));
      };
      actions.showNewProject = [this] { m_model->showNewProject(); };
      actions.showOpenFolder = [this] { m_model->showOpenFolder(); };
      StartViewServices services{.fileManager = *m_fileManager};
      services.alerts = m_ownAlerts.get();
      return new StartView(*m_model, std::move(actions), std::move(services), parent);
    };
  }
  if (!views.root.projectWindow) {
    views.root.projectWindow = [this](const OpenProject& project, QWidget* parent) {
      ProjectWindowServices services{.fileManager = *m_fileManager, .opener = *m_opener};
      services.asker = m_asker.get();
      services.alerts = m_ownAlerts.get();
      services.chooser = m_chooser;
      services.showSettings = [this] { showSettings(); };
      return new ProjectWindow(*m_model, project, ProjectWindowAssembly::operations(*m_model),
                               services, ProjectWindowAssembly::parts(*m_model, services), parent);
    };
  }
  if (!views.settingsWindow) {
    views.settingsWindow = [this](QWidget* parent) {
      return new SettingsWindow(*m_settings, *m_chooser, parent);
    };
  }
  return views;
}

// Members are initialised in the order the header declares them, which lets each one use those
// before it: the settings and recents need the store, the model needs both, and the delegate needs
// the model. The parameter `store` is empty after the move, so the later initialisers read
// m_store.
ApplicationShell::ApplicationShell(std::shared_ptr<SettingsStore> store, Views views,
                                   FolderChooser* chooser, QObject* parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_settings(std::make_unique<AppSettings>(m_store)),
      m_recents(std::make_unique<RecentProjects>(m_store)),
      m_model(std::make_unique<AppModel>(*m_settings, *m_recents)),
      m_asker(std::make_unique<DialogAsker>()),
      m_delegate(std::make_unique<AppDelegate>(*m_model)),
      m_newProjectOperations(std::make_unique<ModelNewProjectOperations>(*m_model)) {
  // The shell owns a chooser only when the caller passes none; m_chooser points to whichever is in
  // use.
  if (chooser == nullptr) {
    m_ownChooser = std::make_unique<DialogFolderChooser>();
    chooser = m_ownChooser.get();
  }
  m_chooser = chooser;
  m_model->setAsker(m_asker.get());
  views = withDefaultViews(std::move(views));
  // Taken out before the rest of `views` goes to the root view, and kept because the settings
  // window is made only on first use.
  m_makeSettingsWindow = std::move(views.settingsWindow);

  m_window = std::make_unique<QMainWindow>();
  m_window->setObjectName(QStringLiteral("mainWindow"));
  m_window->setWindowTitle(QStringLiteral("Ardentwick"));
  m_asker->setWindow(m_window.get());
  m_modelAlerts = std::make_unique<DialogErrorAlertPresenter>(m_window.get());
  m_ownAlerts = std::make_unique<DialogErrorAlertPresenter>(m_window.get());
  m_fileManager = NotOpenedAlert::desktopFileManager(m_window.get());
  m_opener = std::make_unique<DesktopDocumentOpener>();

  // The root view may call its factories from here on, so the alerts, file manager, opener, asker
  // and chooser must all be set above this line.
  m_root = new RootView(*m_model, std::move(views.root), *m_modelAlerts, *m_ownAlerts, *m_chooser,
                        m_window.get());
  m_window->setCentralWidget(m_root);
  new NewProjectSheetBinding(*m_model, *m_newProjectOperations, *m_chooser, m_window.get());
  m_folderAsker = std::make_unique<ChooserFolderAsker>(*m_chooser, m_window.get());
  m_model->setFolderAsker(m_folderAsker.get());
  new PanelInstalledSheetBinding(*m_model, m_window.get());
  m_window->resize(kDefaultWidth, kDefaultHeight);

  AppMenus::Commands commands;
  commands.newProject = [this] { m_model->showNewProject(); };
  commands.openProjectFolder = [this] { m_model->showOpenFolder(); };
  commands.closeProject = [this] { m_model->closeProject(); };
  commands.addSourceFolder = [this] { m_model->chooseSourceFolder(); };
  commands.installPremierePanel = [this] { m_model->installPremierePanel(); };
  commands.showSettings = [this] { showSettings(); };
  commands.quit = [this] { m_delegate->applicationShouldTerminate(); };
  // The menu object is a child of the menu bar, so it is destroyed with the window and m_menus is
  // a plain pointer.
  m_menus = new AppMenus(*m_model, std::move(commands), m_window->menuBar());

  new WindowCloseGuard(m_window.get(), [this] { return windowShouldClose(); });

  connect(m_model.get(), &AppModel::quitRequested, this,
          [this] { m_delegate->applicationShouldTerminate(); });
  // The flag is set before the signal goes out, so a slot of terminated() that closes the window
  // or quits the application at once is let through by windowShouldClose() and eventFilter().
  connect(m_delegate.get(), &AppDelegate::terminate, this, [this] {
    m_terminating = true;
    emit terminated();
  });
}

ApplicationShell::~ApplicationShell() {
  // The filter dereferences m_window, which is reset below, so it must stop receiving the
  // application's events first. The application may already be gone, hence the check.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    application->removeEventFilter(this);
  }
  // No signal may start a stop while the window and the model are being taken down.
  m_signals.reset();
  // The views and the menu refer to the model and the services, so they go while those still
  // exist.
  m_window.reset();
  // The model's questions go before the askers.
  m_model->setAsker(nullptr);
  // Members are destroyed in reverse order of declaration, so both askers go before the model.
  // Without these two calls the model would be left with pointers to destroyed objects.
  m_model->setFolderAsker(nullptr);
}

void ApplicationShell::show() {
  m_window->show();
  // Settings that could not be read were reset with a line in the log only: the user is told
  // once, over the window, once the window is on the screen (a dialog opened before that is
  // placed where the window manager has not yet put the window).
  if (m_store->unreadable() && !m_settingsNotice) {
    // Having a value at all marks the notice as handled, so a second show() doesn't start it
    // again. If the window isn't exposed yet, eventFilter() finishes the job on a later Expose
    // event.
    m_settingsNotice = SettingsNotice::waiting;
    QWindow* handle = m_window->windowHandle();
    if (handle != nullptr && !handle->isExposed()) {
      handle->installEventFilter(this);
    } else {
      tellUnreadableSettings();
    }
  }
}

void ApplicationShell::tellUnreadableSettings() {
  // Lets one call through. Expose events also come when no notice is due, and several queued calls
  // can arrive before the first has run; an empty value and `told` both differ from `waiting` and
  // return here.
  if (m_settingsNotice != SettingsNotice::waiting) return;
  m_settingsNotice = SettingsNotice::told;
  if (QWindow* handle = m_window->windowHandle()) handle->removeEventFilter(this);
  // The dereference holds because `waiting` is set only in show(), after unreadable() was found to
  // have a value.
  m_model->setPresentedError(unreadableSettingsNotice(*m_store->unreadable()));
}

void ApplicationShell::activate() {
  // Clears only the minimized bit, so a window that was maximized before it was minimized comes
  // back maximized.
  m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

void ApplicationShell::attach(QGuiApplication& application) {
  application.installEventFilter(this);
  connect(
      &application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        // The inner lambda may hold `manager` by reference because sessionEnding() calls it, if at
        // all, before returning. With cards copying and interaction allowed, the result is true
        // and the logout is cancelled; the question itself is posted and shows after this handler
        // has released the manager.
        bool cancel = m_delegate->sessionEnding([&manager] { return manager.allowsInteraction(); });
        if (cancel) manager.cancel();
        manager.release();
      });
  m_signals = std::make_unique<TerminationSignals>();
  // The signal number is ignored: each signal received leads to the same stop without a question.
  connect(m_signals.get(), &TerminationSignals::received, this,
          [this](int) { m_delegate->stopQuietly(); });
}

// Installed on the window's handle while a notice waits and, after attach(), on the application,
// where it sees the events of its other objects too. Each branch therefore checks both the event
// type and the watched object.
bool ApplicationShell::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Expose && watched == m_window->windowHandle()) {
    // After the window has taken the event, and only once it shows.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Looked up again because this runs in a later turn of the event loop, when the handle
          // may have changed or the window may be hidden.
          QWindow* handle = m_window->windowHandle();
          if (handle != nullptr && handle->isExposed()) tellUnreadableSettings();
        },
        Qt::QueuedConnection);
    return false;
  }
  // Qt's quit (the session manager's end of session among others) would close the windows
  // without the termination decision.
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !m_terminating) {
    // Returning true keeps the event from Qt, so the application runs on while questions and stops
    // are answered. Once m_terminating is set, the branch is skipped and the quit takes its normal
    // course.
    m_delegate->quitEventReceived();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Answers the close guard. Before termination the answer is false on both paths: either the model
// holds the close back, or the delegate takes over and the window stays open while it asks and
// stops the work.
bool ApplicationShell::windowShouldClose() {
  if (m_terminating) return true;
  if (!m_model->windowShouldClose()) return false;
  // The window is the application: closing it quits, through the termination decision.
  m_delegate->applicationShouldTerminate();
  return false;
}

void ApplicationShell::showSettings() {
  // One settings window, a window of its own that goes with the main window.
  if (!m_settingsWindow) {
    // m_settingsWindow is a QPointer, so it turns null if the window is destroyed and the next
    // call makes a new one. The factory must return a widget, not null.
    m_settingsWindow = m_makeSettingsWindow(m_window.get());
    // A widget with a parent would otherwise be drawn inside the main window.
    m_settingsWindow->setWindowFlag(Qt::Window);
    if (m_settingsWindow->windowTitle().isEmpty()) {
      m_settingsWindow->setWindowTitle(QStringLiteral("Settings"));
    }
  }
  m_settingsWindow->show();
  m_settingsWindow->raise();
  m_settingsWindow->activateWindow();
}

}  // namespace ardentwick
