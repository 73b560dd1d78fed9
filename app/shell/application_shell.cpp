#include "app/shell/application_shell.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSessionManager>
#include <QVBoxLayout>

#include <utility>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/recent_projects.h"
#include "app/services/settings_store.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_menus.h"
#include "app/shell/question_dialog.h"
#include "app/shell/termination_signals.h"
#include "app/shell/window_close_guard.h"
#include "app/views/error_alert.h"

namespace ardentwick {

namespace {

// Stands in for a view that is not built yet: keeps the view's minimum size.
QWidget* placeholder(const QString& objectName, const QString& text, QSize minimum,
                     QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName(objectName);
  view->setMinimumSize(minimum);
  auto* label = new QLabel(text, view);
  label->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(view);
  layout->addWidget(label);
  return view;
}

RootView::Views withDefaults(RootView::Views views) {
  if (!views.startView) {
    views.startView = [](QWidget* parent) {
      return placeholder(QStringLiteral("startView"), QStringLiteral("Ardentwick"),
                         QSize(720, 560), parent);
    };
  }
  if (!views.projectWindow) {
    views.projectWindow = [](const OpenProject& project, QWidget* parent) {
      return placeholder(QStringLiteral("projectWindow"), QString::fromStdString(project.name),
                         QSize(900, 560), parent);
    };
  }
  return views;
}

}  // namespace

ApplicationShell::ApplicationShell(std::shared_ptr<SettingsStore> store, RootView::Views views,
                                   QObject* parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_settings(std::make_unique<AppSettings>(m_store)),
      m_recents(std::make_unique<RecentProjects>(m_store)),
      m_model(std::make_unique<AppModel>(*m_settings, *m_recents)),
      m_asker(std::make_unique<DialogAsker>()),
      m_delegate(std::make_unique<AppDelegate>(*m_model)) {
  m_model->setAsker(m_asker.get());

  m_window = std::make_unique<QMainWindow>();
  m_window->setObjectName(QStringLiteral("mainWindow"));
  m_window->setWindowTitle(QStringLiteral("Ardentwick"));
  m_asker->setWindow(m_window.get());
  m_modelAlerts = std::make_unique<DialogErrorAlertPresenter>(m_window.get());
  m_ownAlerts = std::make_unique<DialogErrorAlertPresenter>(m_window.get());

  m_root = new RootView(*m_model, withDefaults(std::move(views)), *m_modelAlerts, *m_ownAlerts,
                        m_window.get());
  m_window->setCentralWidget(m_root);
  m_window->resize(kDefaultWidth, kDefaultHeight);

  AppMenus::Commands commands;
  commands.showSettings = [this] { showSettings(); };
  commands.quit = [this] { m_delegate->applicationShouldTerminate(); };
  m_menus = new AppMenus(*m_model, std::move(commands), m_window->menuBar());

  new WindowCloseGuard(m_window.get(), [this] { return windowShouldClose(); });

  connect(m_model.get(), &AppModel::quitRequested, this,
          [this] { m_delegate->applicationShouldTerminate(); });
  connect(m_delegate.get(), &AppDelegate::terminate, this, [this] {
    m_terminating = true;
    emit terminated();
  });
}

ApplicationShell::~ApplicationShell() {
  if (QCoreApplication* application = QCoreApplication::instance()) {
    application->removeEventFilter(this);
  }
  m_signals.reset();
  m_window.reset();
  // The model's questions go before the asker.
  m_model->setAsker(nullptr);
}

void ApplicationShell::show() { m_window->show(); }

void ApplicationShell::activate() {
  m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

void ApplicationShell::attach(QGuiApplication& application) {
  application.installEventFilter(this);
  connect(&application, &QGuiApplication::commitDataRequest, this,
          [this](QSessionManager& manager) {
            bool cancel =
                m_delegate->sessionEnding([&manager] { return manager.allowsInteraction(); });
            if (cancel) manager.cancel();
            manager.release();
          });
  m_signals = std::make_unique<TerminationSignals>();
  connect(m_signals.get(), &TerminationSignals::received, this,
          [this](int) { m_delegate->stopQuietly(); });
}

bool ApplicationShell::eventFilter(QObject* watched, QEvent* event) {
  // Qt's quit (the session manager's end of session among others) would close the windows
  // without the termination decision.
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() &&
      !m_terminating) {
    m_delegate->quitEventReceived();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

bool ApplicationShell::windowShouldClose() {
  if (m_terminating) return true;
  if (!m_model->windowShouldClose()) return false;
  // The window is the application: closing it quits, through the termination decision.
  m_delegate->applicationShouldTerminate();
  return false;
}

void ApplicationShell::showSettings() {}

}  // namespace ardentwick
