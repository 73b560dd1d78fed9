#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>

#include "app/model/sync_controller_rows.h"
#include "engine/sync_output/sync_report.h"

namespace ardentwick {

// What the report detail's buttons do: open the day's PDF in the desktop's PDF viewer and show
// its sync folder in the file manager. The window gives the Reports tab's services.
class SyncReportActions {
 public:
  virtual ~SyncReportActions() = default;
  virtual void openReport(const std::filesystem::path& pdf) = 0;
  virtual void revealFolder(const std::filesystem::path& folder) = 0;
};

class DocumentOpener;
class FileManager;

// Opens PDFs as the Reports tab does (the desktop's PDF viewer, else the file's default
// application) and shows folders through the file manager.
class DesktopSyncReportActions : public SyncReportActions {
 public:
  // Told the report no application could open.
  using NotOpened = std::function<void(const std::filesystem::path& pdf)>;

  DesktopSyncReportActions(FileManager& fileManager, DocumentOpener& opener, NotOpened notOpened);

  void openReport(const std::filesystem::path& pdf) override;
  void revealFolder(const std::filesystem::path& folder) override;

 private:
  FileManager& m_fileManager;
  DocumentOpener& m_opener;
  NotOpened m_notOpened;
};

// A synced day's report: its groups' counts, the clips at the end of the sequence with their
// reasons, the warnings, and the "Show Report" and "Show in File Manager" buttons. Changes
// nothing of the controller.
//
// Object names for tests: groupsTable, endItems, warnings, showReportButton, revealButton.
class SyncReportDetail : public QWidget {
  Q_OBJECT

 public:
  SyncReportDetail(const SyncRows::DayRow& row, const SyncReport& report,
                   SyncReportActions& actions, QWidget* parent = nullptr);
};

}  // namespace ardentwick
