#pragma once

#include <QAbstractListModel>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/services/background_work.h"
#include "app/services/recent_projects.h"
#include "app/views/start/start_screen_presenter.h"
#include "engine/platform/date.h"

namespace ardentwick {

// The start screen's recent projects, one row per entry in the model's order (newest first).
// The display role is the project's name; the drives and the "last opened" text are read once
// when the list is set, not on every paint. Naming a drive asks it, and a drive may hang: the
// names come from threads that are never waited for, and a row shows the names it had (or
// none) until they arrive.
class RecentProjectsListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,  // QUuid
    DrivesRole,                 // "A, B"
    LastOpenedRole,             // "yesterday"
  };

  explicit RecentProjectsListModel(StartScreen::DriveNamer driveName, QObject* parent = nullptr);
  ~RecentProjectsListModel() override;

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

  // Names the drives of row `row` on a thread, into the rows of this generation only.
  void nameDrives(std::size_t row);

  StartScreen::DriveNamer m_driveName;
  std::vector<RecentProject> m_recents;
  std::vector<Row> m_rows;
  std::uint64_t m_generation = 0;  // of the rows, one more on every setRecents
  BackgroundWork m_work{this};     // last: gone, delivering nothing more, before the rows
};

}  // namespace ardentwick
