#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include <memory>
#include <optional>

#include "app/shell/root_view.h"

class QMainWindow;
class QGuiApplication;
class QWidget;

namespace ardentwick {

class AppDelegate;
class AppMenus;
class AppModel;
class AppSettings;
class DesktopDocumentOpener;
class DesktopFileManager;
class DialogAsker;
class DialogErrorAlertPresenter;
class FolderAsker;
class FolderChooser;
class NewProjectOperations;
class RecentProjects;
class SettingsStore;
class TerminationSignals;

// The application around the model: the settings and the recent projects over one settings
// store, the one model, the main window ("Ardentwick", 1120 × 700, no smaller than what it
// shows) with the root view and the File menu, the questions as dialogs over the window, the
// close guard and the termination decision. terminated() says the application may end now.
//
// Object names: mainWindow (the window).
class ApplicationShell : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultWidth = 1120;
  static constexpr int kDefaultHeight = 700;

  // Where the views built elsewhere plug in: what the root view shows, and the settings
  // window. A factory left empty gets the application's own view from withDefaultViews(),
  // which makes them over the shell's model and settings.
  struct Views {
    RootView::Views root;
    std::function<QWidget*(QWidget* parent)> settingsWindow;
  };

  // `chooser` (not owned, outliving the shell) answers every folder chooser of the shell and
  // its views; none: Qt's own dialogs.
  explicit ApplicationShell(std::shared_ptr<SettingsStore> store, Views views = {},
                            FolderChooser* chooser = nullptr, QObject* parent = nullptr);
  ~ApplicationShell() override;

  AppSettings& settings() { return *m_settings; }
  AppModel& model() { return *m_model; }
  AppDelegate& delegate() { return *m_delegate; }
  DialogAsker& asker() { return *m_asker; }
  QMainWindow& window() { return *m_window; }
  RootView& rootView() { return *m_root; }
  AppMenus& menus() { return *m_menus; }
  // The settings window once "Settings…" has opened it, else none.
  QWidget* settingsWindow() const { return m_settingsWindow; }

  // Shows the main window; the first time, tells the user when the settings file could not be
  // read and the settings started from their defaults.
  void show();
  // Brings the main window to the front, as when the application is launched again.
  void activate();
  // Takes the application's quit events, the session manager's requests and SIGTERM and
  // SIGINT to the termination decision.
  void attach(QGuiApplication& application);

 signals:
  // Once: the work is stopped and the application may end.
  void terminated();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The application's own views for every factory `views` leaves empty.
  Views withDefaultViews(Views views);
  bool windowShouldClose();
  void showSettings();
  // Tells the user, once, that the settings file could not be read.
  void tellUnreadableSettings();

  std::shared_ptr<SettingsStore> m_store;
  std::unique_ptr<AppSettings> m_settings;
  std::unique_ptr<RecentProjects> m_recents;
  std::unique_ptr<AppModel> m_model;
  std::unique_ptr<DialogAsker> m_asker;
  std::unique_ptr<AppDelegate> m_delegate;
  std::unique_ptr<DialogErrorAlertPresenter> m_modelAlerts;
  std::unique_ptr<DialogErrorAlertPresenter> m_ownAlerts;
  // The one file manager and document opener every view is handed.
  std::unique_ptr<DesktopFileManager> m_fileManager;
  std::unique_ptr<DesktopDocumentOpener> m_opener;
  std::unique_ptr<FolderChooser> m_ownChooser;
  FolderChooser* m_chooser = nullptr;
  std::unique_ptr<NewProjectOperations> m_newProjectOperations;
  std::unique_ptr<FolderAsker> m_folderAsker;
  // Declared after everything its views use: destroyed first.
  std::unique_ptr<QMainWindow> m_window;
  RootView* m_root = nullptr;
  AppMenus* m_menus = nullptr;
  std::function<QWidget*(QWidget* parent)> m_makeSettingsWindow;
  QPointer<QWidget> m_settingsWindow;
  std::unique_ptr<TerminationSignals> m_signals;
  bool m_terminating = false;
  // The notice of settings that could not be read: waiting for the window to show, then told.
  enum class SettingsNotice { waiting, told };
  std::optional<SettingsNotice> m_settingsNotice;
};

}  // namespace ardentwick
