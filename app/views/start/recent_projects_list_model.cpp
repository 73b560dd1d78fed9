#include "app/views/start/recent_projects_list_model.h"

#include <utility>

namespace ardentwick {

RecentProjectsListModel::RecentProjectsListModel(StartScreen::DriveNamer driveName, QObject* parent)
    : QAbstractListModel(parent), m_driveName(std::move(driveName)) {}

void RecentProjectsListModel::setRecents(const std::vector<RecentProject>& recents, Date now) {
  beginResetModel();
  m_recents = recents;
  m_rows.clear();
  for (const RecentProject& recent : m_recents) {
    m_rows.push_back(Row{StartScreen::drives(recent, m_driveName),
                         StartScreen::relativeDate(recent.lastOpened, now)});
  }
  endResetModel();
}

int RecentProjectsListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_recents.size());
}

QVariant RecentProjectsListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const RecentProject& recent = m_recents[static_cast<std::size_t>(index.row())];
  const Row& row = m_rows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return recent.name;
    case IdRole:
      return recent.id;
    case DrivesRole:
      return row.drives;
    case LastOpenedRole:
      return row.lastOpened;
    default:
      return {};
  }
}

}  // namespace ardentwick
