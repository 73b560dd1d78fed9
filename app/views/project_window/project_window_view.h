#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/model/model_values.h"
#include "app/views/project_window/project_window_parts.h"
#include "app/views/project_window/project_window_presenter.h"
#include "engine/platform/uuid.h"

class QAbstractButton;
class QButtonGroup;
class QDialog;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace ardentwick {

class AppModel;
class ElidedLabel;

// The main window's content while a project is open: a toolbar (the project's name and the
// day, the tab switcher, Settings, Reveal in File Manager and Offload), the sidebar of sources
// and destinations beside the selected tab with the footer under it, the model's pending
// alerts and duplicate question, and folders dropped on the tab column as new sources. It owns
// only its tab, its report selection and the drop highlight; every action is one operation of
// the model.
//
// Object names: projectWindow, projectTitle, projectSubtitle, tabSwitcher (its segments
// transfersTab, proxiesTab, syncTab, reportsTab), settingsButton, revealButton, offloadButton,
// projectSplitter, sidebar, detailColumn, tabContent, footerSlot, dropOutline.
class ProjectWindow : public QWidget {
  Q_OBJECT

 public:
  // Wide enough for a transfer row's columns at their minimums beside the sidebar, the
  // captions under the bar whole at their longest.
  static constexpr int kMinimumWidth = 1000;
  static constexpr int kMinimumHeight = 560;

  ProjectWindow(AppModel& model, const OpenProject& project, ProjectWindowOperations operations,
                ProjectWindowServices services, ProjectWindowParts parts,
                QWidget* parent = nullptr);
  ~ProjectWindow() override;

  MainTab tab() const { return m_tab; }
  void setTab(MainTab tab);
  ReportSelection& reportSelection() { return *m_selection; }
  bool isDropTargeted() const { return m_dropTargeted; }
  // The sidebar part, or the empty place of one.
  QWidget* sidebar() const { return m_sidebar; }
  // The widget a tab shows now; null for an empty place.
  QWidget* tabWidget(MainTab tab) const;
  // The duplicate sheet shown now, if any.
  QDialog* duplicateSheet() const { return m_sheet; }

  // Reveal in File Manager: today's day folder, else the project folder, on the first drive.
  void reveal();
  // Show in File Manager on the Reports tab: the selected reports, else the reports folder.
  void revealReports();
  // Hands the dropped URLs to the model; true when one of them was a local file URL.
  bool drop(const QList<QUrl>& urls);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeToolbar();
  QWidget* makeDetail();
  void refreshSubtitle();
  void refreshOffload();
  void refreshReveal();
  void showTab();
  void pendingAlertChanged();
  void alertAnswered(const PendingAlert& shown, const Answer& answer);
  void setDropTargeted(bool targeted);
  // Runs the action on the GUI thread after the current event.
  void afterDismiss(std::function<void()> action);

  AppModel& m_model;
  // The desktop's own services where none were given; before the services that point at them.
  std::unique_ptr<ErrorAlertPresenter> m_ownAlerts;
  std::unique_ptr<FolderChooser> m_ownChooser;
  ProjectWindowOperations m_operations;
  ProjectWindowServices m_services;
  ProjectWindowParts m_parts;
  MainTab m_tab = MainTab::transfers;
  bool m_dropTargeted = false;
  ReportSelection* m_selection;
  std::optional<PendingAlert> m_alertShown;
  QPointer<QDialog> m_sheet;
  std::optional<Uuid> m_sheetSource;

  ElidedLabel* m_title = nullptr;
  QLabel* m_subtitle = nullptr;
  QButtonGroup* m_tabs = nullptr;
  QToolButton* m_settings = nullptr;
  QToolButton* m_reveal = nullptr;
  QPushButton* m_offload = nullptr;
  QSplitter* m_splitter = nullptr;
  QWidget* m_sidebar = nullptr;
  QWidget* m_detail = nullptr;
  QStackedWidget* m_content = nullptr;
  std::map<MainTab, QWidget*> m_pages;     // the stack's page of each tab
  std::map<MainTab, QWidget*> m_tabViews;  // the part shown on each page
  QWidget* m_outline = nullptr;
  QTimer* m_clock = nullptr;
};

}  // namespace ardentwick
