#pragma once

#include <QWidget>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/presented_error.h"
#include "app/services/recent_projects.h"
#include "app/views/common/coalesced_refresh.h"
#include "app/views/common/project_window_operations.h"
#include "app/views/sidebar/sidebar_rows.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ardentwick {

class AppModel;
class ErrorAlert;

// The project window's left column: the cards ("Insert a card" while there are none), the
// other drives, the project's destinations with "Add Destination…", recent projects to open
// instead, and the application's badge pinned under the list. Every list is read from the
// model on refresh only: the model's changes (several for one queue update, many a second while
// cards copy) schedule one refresh at most every kRefreshInterval. Every action is one
// operation of the model. Its own error alert shows a recent project that does not open.
//
// Object names: sidebar, sidebarList, cardsHeader, insertCardLabel, otherDrivesHeader,
// destinationsHeader, addDestinationButton, recentHeader, recentButton (each), appBadge.
class Sidebar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshInterval = 100;  // ms

  Sidebar(AppModel& model, const ProjectWindowOperations& operations,
          ProjectWindowServices services, SidebarCardRow::MakePicker makePicker,
          QWidget* parent = nullptr);
  ~Sidebar() override;

  // Asks for a destination folder and hands it to the model.
  void chooseDestination();
  // Opens a recent project; a failure shows "Couldn't open <name>." in the sidebar's alert.
  void open(const RecentProject& recent);
  const std::optional<PresentedError>& error() const { return m_error; }

  // The rows shown now, in order.
  std::vector<SidebarCardRow*> cardRows() const;
  std::vector<OtherDriveRow*> otherDriveRows() const;
  std::vector<DestinationRow*> destinationRows() const;
  std::vector<QPushButton*> recentButtons() const;

  // Reads the model now instead of at the next scheduled refresh.
  void refreshNow();
  // How many refreshes ran: the model's updates are coalesced into these.
  int refreshCount() const { return m_refreshCount; }

 private:
  void scheduleRefresh(bool recentsChanged);
  void refresh();
  void refreshLists();
  void refreshRecents();
  QWidget* makeBadge();

  AppModel& m_model;
  const ProjectWindowOperations& m_operations;
  ProjectWindowServices m_services;
  SidebarCardRow::MakePicker m_makePicker;
  std::optional<PresentedError> m_error;
  std::unique_ptr<ErrorAlert> m_alert;

  QScrollArea* m_list = nullptr;
  QLabel* m_insertCard = nullptr;
  QVBoxLayout* m_cards = nullptr;
  QLabel* m_otherHeader = nullptr;
  QVBoxLayout* m_otherDrives = nullptr;
  QVBoxLayout* m_destinations = nullptr;
  QPushButton* m_addDestination = nullptr;
  QLabel* m_recentHeader = nullptr;
  QVBoxLayout* m_recents = nullptr;
  std::map<Uuid, SidebarCardRow*> m_cardRows;
  std::map<Uuid, OtherDriveRow*> m_otherRows;
  std::map<std::filesystem::path, DestinationRow*> m_destinationRows;
  std::vector<std::pair<RecentProject, RecentProjectButton*>> m_recentButtons;
  bool m_recentsChanged = true;
  CoalescedRefresh m_refresh;
  int m_refreshCount = 0;
};

}  // namespace ardentwick
