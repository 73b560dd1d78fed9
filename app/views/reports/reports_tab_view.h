#pragma once

#include <QTableView>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QMenu;
class QStackedLayout;

namespace ardentwick {

class AppModel;
class ContentPlaceholder;
class DocumentOpener;
class FileManager;
class ReportListModel;

// The reports table: tells which report a context menu is for, the one under the pointer or,
// from the keyboard, the current one; none beside the rows.
class ReportTable : public QTableView {
  Q_OBJECT

 public:
  using QTableView::QTableView;

 signals:
  void contextMenuWanted(const std::optional<std::filesystem::path>& clicked,
                         const QPoint& globalPosition);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

// What the Reports tab uses beyond the model: the shell's, both outlive the view.
struct ReportsTabServices {
  FileManager& fileManager;
  DocumentOpener& opener;
};

// The Reports tab: the project's saved reports, newest first, to select, open in the desktop's
// PDF viewer or show in the file manager; the empty state while there are none. Showing the
// tab lists the reports again. The selection lasts as long as the view, so the window keeps
// it across tab switches by keeping the view.
//
// Object names: reportsTab, reportsPlaceholder, reportTable; the context menu reportMenu with
// openAction and showInFileManagerAction.
class ReportsTabView : public QWidget {
  Q_OBJECT

 public:
  using Services = ReportsTabServices;

  ReportsTabView(AppModel& model, Services services, QWidget* parent = nullptr);
  ~ReportsTabView() override;

  // The selected reports, listed ones only.
  std::set<std::filesystem::path> selection() const;
  // Selects the listed reports among these.
  void setSelection(const std::set<std::filesystem::path>& reports);

  // Opens the reports in the desktop's PDF viewer (each in its own application without one);
  // an alert says which no application could open, and where they are.
  void open(const std::vector<std::filesystem::path>& reports);
  // The context menu for a click on a report (none: beside the rows); null when there is no
  // menu. It deletes itself when closed.
  QMenu* showContextMenu(const std::optional<std::filesystem::path>& clicked,
                         const QPoint& globalPosition);

 signals:
  void selectionChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void reportsChanged();

  AppModel& m_model;
  FileManager& m_fileManager;
  DocumentOpener& m_opener;
  QStackedLayout* m_pages = nullptr;
  ContentPlaceholder* m_placeholder = nullptr;
  ReportTable* m_table = nullptr;
  ReportListModel* m_list = nullptr;
};

}  // namespace ardentwick
