/*
 * Keeps the rows of a Qt table in step with a list of reports, changing them in place instead of
 * starting over. setReports first takes out the rows that are gone, then walks the new list and
 * inserts, moves or updates row by row, so views hear of each structural change through the begin
 * and end calls. m_index, from a file's bytes to its row, steers that walk and answers row(), so
 * it is rebuilt whenever rows have shifted. The texts made in makeRow are stored with the row, and
 * data() only hands them out.
 */
#include "app/views/reports/report_list_model.h"

#include <set>
#include <utility>

#include "app/views/reports/reports_tab_presenter.h"

namespace ardentwick {

namespace {

// On POSIX these are the path's bytes unchanged, so a file name that is not valid UTF-8 still
// gives a usable key, and path() can turn it back into the same path.
QByteArray key(const std::filesystem::path& path) {
  return QByteArray::fromStdString(path.string());
}

}  // namespace

ReportListModel::ReportListModel(DateText dateText, QObject* parent)
    : QAbstractTableModel(parent), m_dateText(std::move(dateText)) {
  if (!m_dateText) m_dateText = [](Date date) { return ReportsTab::dateText(date); };
}

ReportListModel::Row ReportListModel::makeRow(const ReportEntry& entry) const {
  return Row{entry, m_dateText(entry.date), QString::fromStdString(entry.card()),
             ReportsTab::sizeText(entry.size)};
}

void ReportListModel::reindex() {
  m_index.clear();
  for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
    m_index.insert(key(m_rows[row].entry.url), row);
  }
}

void ReportListModel::setReports(const std::vector<ReportEntry>& reports) {
  std::set<std::filesystem::path> wanted;
  for (const ReportEntry& entry : reports) wanted.insert(entry.url);

  // Rows that went, from the bottom up, one run of neighbours at a time.
  for (int row = static_cast<int>(m_rows.size()) - 1; row >= 0;) {
    if (wanted.count(m_rows[row].entry.url) > 0) {
      --row;
      continue;
    }
    // `row` is the last of a run of gone rows, and `first` climbs to its top. With rows A B C D
    // and only A wanted, `row` is 3 and `first` ends at 1, so one removal covers rows 1 to 3 and
    // the loop goes on at row 0.
    int first = row;
    while (first > 0 && wanted.count(m_rows[first - 1].entry.url) == 0) --first;
    beginRemoveRows({}, first, row);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + row + 1);
    endRemoveRows();
    row = first - 1;
  }
  // The removals have shifted rows, and the walk below finds its rows through the index.
  reindex();

  // Walk the new list: rows in place are updated, rows that belong further up are moved up,
  // new ones inserted.
  for (int at = 0; at < static_cast<int>(reports.size()); ++at) {
    const ReportEntry& entry = reports[at];
    auto found = m_index.constFind(key(entry.url));
    if (found == m_index.constEnd()) {
      beginInsertRows({}, at, at);
      m_rows.insert(m_rows.begin() + at, makeRow(entry));
      endInsertRows();
      reindex();
      continue;
    }
    int from = found.value();
    if (from != at) {
      // `from` is below `at`: everything above `at` is already in its place.
      beginMoveRows({}, from, from, {}, at);
      // Since `from` is greater than `at`, erasing first does not shift the target. With rows A B
      // C and the new list C A B, C goes from 2 to 0 and the other two are then found in place.
      Row moved = std::move(m_rows[from]);
      m_rows.erase(m_rows.begin() + from);
      m_rows.insert(m_rows.begin() + at, std::move(moved));
      endMoveRows();
      reindex();
    }
    // A row whose entry compares equal keeps its stored texts and emits nothing.
    if (!(m_rows[at].entry == entry)) {
      m_rows[at] = makeRow(entry);
      emit dataChanged(index(at, 0), index(at, ReportsTab::kColumnCount - 1));
    }
  }
  // Set last, so a slot run by the signals above still gets the old list from reports().
  m_reports = reports;
}

std::optional<int> ReportListModel::row(const std::filesystem::path& report) const {
  auto found = m_index.constFind(key(report));
  if (found == m_index.constEnd()) return std::nullopt;
  return found.value();
}

// Goes through PathRole, so an invalid index gives an empty path.
std::filesystem::path ReportListModel::path(const QModelIndex& index) {
  return std::filesystem::path(index.data(PathRole).toByteArray().toStdString());
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ReportListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ReportsTab::kColumnCount;
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
  const Row& row = m_rows[index.row()];
  const auto column = static_cast<ReportsTab::Column>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case ReportsTab::Column::date:
          return row.date;
        case ReportsTab::Column::card:
          return row.card;
        case ReportsTab::Column::size:
          return row.size;
      }
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(
          Qt::AlignVCenter |
          (ReportsTab::column(column).trailing ? Qt::AlignRight : Qt::AlignLeft));
    case PathRole:
      return key(row.entry.url);
    default:
      return {};
  }
}

QVariant ReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ReportsTab::kColumnCount)
    return {};
  const ReportsTab::ColumnLook look = ReportsTab::column(static_cast<ReportsTab::Column>(section));
  if (role == Qt::DisplayRole) return QString::fromUtf8(look.title);
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::AlignVCenter | (look.trailing ? Qt::AlignRight : Qt::AlignLeft));
  }
  return {};
}

}  // namespace ardentwick
