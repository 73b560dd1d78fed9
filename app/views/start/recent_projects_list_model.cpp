/*
 * Feeds the recent projects to a list view in two steps: setRecents replaces the rows under a
 * model reset with the date texts ready, and the drive names follow from background work started
 * per row. The projects and the row texts are parallel vectors, so one index serves both. A
 * generation number ties a background result to the list it was started for.
 */
#include "app/views/start/recent_projects_list_model.h"

#include <filesystem>
#include <map>
#include <utility>

namespace ardentwick {

RecentProjectsListModel::RecentProjectsListModel(StartScreen::DriveNamer driveName, QObject* parent)
    : QAbstractListModel(parent), m_driveName(std::move(driveName)) {}

RecentProjectsListModel::~RecentProjectsListModel() = default;

void RecentProjectsListModel::setRecents(const std::vector<RecentProject>& recents, Date now) {
  // The names shown so far stay until named again, so that a removal does not blank the rows.
  std::map<std::vector<std::filesystem::path>, QString> shown;
  for (std::size_t row = 0; row < m_recents.size(); ++row) {
    // emplace keeps the first entry for a key, so of two projects with equal roots the upper row's
    // names are carried over.
    shown.emplace(m_recents[row].rootURLs(), m_rows[row].drives);
  }
  beginResetModel();
  // Raised with the reset, so a result still on its way for the old list no longer matches and
  // cannot land in a row that now belongs to another project.
  ++m_generation;
  m_recents = recents;
  m_rows.clear();
  for (const RecentProject& recent : m_recents) {
    auto known = shown.find(recent.rootURLs());
    m_rows.push_back(Row{known == shown.end() ? QString() : known->second,
                         StartScreen::relativeDate(recent.lastOpened, now)});
  }
  endResetModel();
  for (std::size_t row = 0; row < m_recents.size(); ++row) nameDrives(row);
}

void RecentProjectsListModel::nameDrives(std::size_t row) {
  // The work gets its own copies of the project and the namer, so it never reads m_recents, which
  // may be replaced meanwhile.
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [recent = m_recents[row], driveName = m_driveName](std::stop_token) {
        return StartScreen::drives(recent, driveName);
      },
      [this, row, generation = m_generation](QString drives) {
        // The generation is compared first: after a shorter list was set, `row` could lie past the
        // end of m_rows. Names that did not change are not announced, which spares a repaint.
        if (generation != m_generation || m_rows[row].drives == drives) return;
        m_rows[row].drives = std::move(drives);
        const QModelIndex changed = index(static_cast<int>(row));
        emit dataChanged(changed, changed, {DrivesRole});
      });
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
