#pragma once

#include <QAbstractListModel>

#include <optional>
#include <vector>

#include "app/services/recent_projects.h"
#include "app/views/start/start_screen_presenter.h"
#include "engine/platform/date.h"

namespace ardentwick {

// The start screen's recent projects, one row per entry in the model's order (newest first).
// The display role is the project's name; the drives and the "last opened" text are read once
// when the list is set, not on every paint.
class RecentProjectsListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,  // QUuid
    DrivesRole,                 // "A, B"
    LastOpenedRole,             // "yesterday"
  };

  explicit RecentProjectsListModel(StartScreen::DriveNamer driveName, QObject* parent = nullptr);

  // Replaces every row; the lists are at most ten long.
  void setRecents(const std::vector<RecentProject>& recents, Date now);
  const std::vector<RecentProject>& recents() const { return m_recents; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct Row {
    QString drives;
    QString lastOpened;
  };

  StartScreen::DriveNamer m_driveName;
  std::vector<RecentProject> m_recents;
  std::vector<Row> m_rows;
};

}  // namespace ardentwick
