/*
 * Keeps every subfolder in one sorted vector, m_folders, and the rows a view sees as ascending
 * positions in it, m_rows. Names become sorted, unique folders in prepare(), which add() merges in
 * and keepOnly() thins out. Both rebuild m_rows through reindex(), and wrap any change of the rows
 * in the model signals that views rely on. Lookups by name are binary searches, so m_folders has
 * to stay in the order of before().
 */
#include "app/views/common/folder_list_model.h"

#include <QByteArray>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/views/common/folder_listing.h"
#include "engine/platform/unicode.h"

namespace ardentwick {

namespace {

// Names that differ only in case share a key, so the bytes decide between them: "DCIM" comes
// before "dcim". Two folders tie only when their names are equal, which lets binary searches with
// this order serve as tests for equality.
bool before(const FolderListModel::Folder& left, const FolderListModel::Folder& right) {
  if (left.key != right.key) return left.key < right.key;
  return left.name < right.name;
}

FolderListModel::Folder folderNamed(std::string name) {
  FolderListModel::Folder folder;
  folder.key = unicode::codePoints(unicode::lowercased(name));
  folder.shown = QString::fromStdString(unicode::toValidUtf8(name));
  folder.hidden = FolderListing::isHidden(name);
  // Moved last, since the key, the shown text and the hidden flag are all made from `name`.
  folder.name = std::move(name);
  return folder;
}

}  // namespace

FolderListModel::FolderListModel(QIcon icon, QObject* parent)
    : QAbstractListModel(parent), m_icon(std::move(icon)) {}

int FolderListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const Folder& folder = m_folders[static_cast<std::size_t>(m_rows[index.row()])];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
      return folder.shown;
    case Qt::DecorationRole:
      return m_icon;
    case kNameRole:
      // The shown text loses bytes that are not UTF-8, so a caller that needs the real name asks
      // for this role.
      return QByteArray::fromStdString(folder.name);
    default:
      return {};
  }
}

Qt::ItemFlags FolderListModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return Qt::NoItemFlags;
  }
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  // Compared by name, not by row, so the right to edit stays with the folder when rows move.
  if (m_editable && nameAt(index) == *m_editable) flags |= Qt::ItemIsEditable;
  return flags;
}

// An invalid index has no flags, so it is refused here too. True means that the request was passed
// on; the row keeps its old name.
bool FolderListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  emit renameAsked(nameAt(index), value.toString());
  return true;
}

// Finds hidden folders as well, whether or not they are shown. The probe is built in full because
// before() reads its key.
bool FolderListModel::contains(const std::string& name) const {
  const Folder probe = folderNamed(name);
  return std::binary_search(m_folders.begin(), m_folders.end(), probe, before);
}

void FolderListModel::clear() {
  beginResetModel();
  m_folders.clear();
  m_rows.clear();
  m_editable.reset();
  ++m_generation;
  endResetModel();
}

std::vector<FolderListModel::Folder> FolderListModel::prepare(std::vector<std::string> names) {
  std::vector<Folder> folders;
  folders.reserve(names.size());
  for (std::string& name : names) folders.push_back(folderNamed(std::move(name)));
  std::sort(folders.begin(), folders.end(), before);
  // Equal names have equal keys, so the sort has put them side by side: "b", "A", "b" becomes "A",
  // "b", "b", then "A", "b".
  folders.erase(
      std::unique(folders.begin(), folders.end(),
                  [](const Folder& left, const Folder& right) { return left.name == right.name; }),
      folders.end());
  return folders;
}

void FolderListModel::add(std::vector<Folder> added) {
  // None listed already.
  if (!m_folders.empty()) {
    // With these gone, no folder of the batch ties with a listed one in the merges below. Each
    // search takes `folder` as already prepared, key included.
    std::erase_if(added, [this](const Folder& folder) {
      return std::binary_search(m_folders.begin(), m_folders.end(), folder, before);
    });
  }
  if (added.empty()) return;
  ++m_generation;
  const auto shownAdded = static_cast<int>(
      std::count_if(added.begin(), added.end(), [this](const Folder& f) { return isShown(f); }));

  // Hidden folders may be listed even so, hence the merge below. The new rows are still one run
  // from 0, since no row stands between them.
  if (m_rows.empty()) {
    // Nothing shown yet (a folder's listing): the batch is the list, in order.
    if (shownAdded > 0) beginInsertRows({}, 0, shownAdded - 1);
    if (m_folders.empty()) {
      m_folders = std::move(added);
    } else {
      std::vector<Folder> merged;
      merged.reserve(m_folders.size() + added.size());
      std::merge(std::make_move_iterator(m_folders.begin()),
                 std::make_move_iterator(m_folders.end()), std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()), std::back_inserter(merged), before);
      m_folders = std::move(merged);
    }
    reindex();
    if (shownAdded > 0) endInsertRows();
    return;
  }

  // The shown ones at the end first, as one insertion, then the whole list in order, as one
  // change of layout that keeps what is selected on its folder.
  const std::size_t oldCount = m_folders.size();
  if (shownAdded > 0) {
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows({}, first, first + shownAdded - 1);
    // Rows point past the old folders, to where the insertion below puts the batch: with 2 folders
    // listed, the batch's first is folder 2.
    for (std::size_t at = 0; at < added.size(); ++at) {
      if (isShown(added[at])) m_rows.push_back(static_cast<int>(oldCount + at));
    }
    m_folders.insert(m_folders.end(), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
    endInsertRows();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  } else {
    m_folders.insert(m_folders.end(), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
  }
  // Merges the two sorted runs [0, oldCount) and [oldCount, end), noting where each folder goes.
  std::vector<int> movedTo(m_folders.size());
  std::vector<Folder> merged;
  merged.reserve(m_folders.size());
  std::size_t left = 0;
  std::size_t right = oldCount;
  while (left < oldCount || right < m_folders.size()) {
    // The end of the right run is tested first, so m_folders[right] is not read past the end.
    const bool takeLeft = right == m_folders.size() ||
                          (left < oldCount && !before(m_folders[right], m_folders[left]));
    const std::size_t from = takeLeft ? left++ : right++;
    movedTo[from] = static_cast<int>(merged.size());
    merged.push_back(std::move(m_folders[from]));
  }
  // The rows as they were before the merge, needed below to tell which folder each persistent
  // index stood for.
  const std::vector<int> oldRows = std::exchange(m_rows, {});
  m_folders = std::move(merged);
  reindex();
  // Only positions changed: with "A" and "C" shown, a hidden ".b" sorts first, and m_rows goes
  // from 0, 1 to 1, 2.
  if (shownAdded == 0) return;  // the rows shown kept their order
  // The inverse of m_rows, with -1 for a hidden folder. Persistent indexes belong to shown rows,
  // so none of them meets a -1.
  std::vector<int> rowOf(m_folders.size(), -1);
  for (std::size_t row = 0; row < m_rows.size(); ++row) {
    rowOf[static_cast<std::size_t>(m_rows[row])] = static_cast<int>(row);
  }
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& old : from) {
    // From old row to old position to new position to new row. When "B" joins "A" and "C", the
    // appended order is A, C, B; "C" at row 1 is folder 1, moves to position 2 and ends at row 2.
    const int folder = movedTo[static_cast<std::size_t>(oldRows[old.row()])];
    to.append(createIndex(rowOf[static_cast<std::size_t>(folder)], old.column()));
  }
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FolderListModel::keepOnly(const std::vector<std::string>& kept) {
  const std::unordered_set<std::string> keep(kept.begin(), kept.end());
  // Flags go by position in m_folders, which therefore stays whole until all the rows are removed.
  // Until then the positions left in m_rows stay valid for a view that reads them between
  // removals.
  std::vector<bool> gone(m_folders.size());
  bool any = false;
  for (std::size_t at = 0; at < m_folders.size(); ++at) {
    gone[at] = !keep.contains(m_folders[at].name);
    any = any || gone[at];
  }
  if (!any) return;
  ++m_generation;
  // The rows shown, a run at a time from the end, so the rows before each run keep their place.
  int last = static_cast<int>(m_rows.size()) - 1;
  while (last >= 0) {
    if (!gone[static_cast<std::size_t>(m_rows[last])]) {
      --last;
      continue;
    }
    int first = last;
    while (first > 0 && gone[static_cast<std::size_t>(m_rows[first - 1])]) --first;
    // With rows 1, 2 and 4 of five gone, this removes 4 to 4 first, then 1 to 2.
    beginRemoveRows({}, first, last);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    endRemoveRows();
    last = first - 1;
  }
  std::size_t at = 0;
  // Counts along with the pass over the folders, front to back; `at` is captured by reference so
  // that copies of the lambda share one count.
  std::erase_if(m_folders, [&](const Folder&) { return gone[at++]; });
  reindex();
}

// A reset, since hidden folders may come or go anywhere among the rows; persistent indexes do not
// survive it. The generation stays, because m_folders is the same.
void FolderListModel::setHiddenShown(bool shown) {
  if (shown == m_showHidden) return;
  beginResetModel();
  m_showHidden = shown;
  reindex();
  endResetModel();
}

QModelIndex FolderListModel::indexOf(const std::string& name) const {
  const Folder probe = folderNamed(name);
  const auto found = std::lower_bound(m_folders.begin(), m_folders.end(), probe, before);
  // lower_bound() gives the next folder when the name is missing, so the name itself is compared.
  if (found == m_folders.end() || found->name != name || !isShown(*found)) return {};
  const int folder = static_cast<int>(found - m_folders.begin());
  // m_rows ascends and holds each shown folder, so this search finds the exact row. If m_rows is
  // 1, 2, folder 2 is row 1.
  const auto row = std::lower_bound(m_rows.begin(), m_rows.end(), folder);
  return createIndex(static_cast<int>(row - m_rows.begin()), 0);
}

std::string FolderListModel::nameAt(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || index.row() >= rowCount()) return {};
  return m_folders[static_cast<std::size_t>(m_rows[index.row()])].name;
}

// m_editable changes before the signals, so a view that asks flags() in answer gets the new state.
// Both the row that loses editing and the one that gains it are told; a name not shown is passed
// over.
void FolderListModel::setEditable(const std::optional<std::string>& name) {
  const std::optional<std::string> previous = std::exchange(m_editable, name);
  for (const std::optional<std::string>& each : {previous, name}) {
    if (!each) continue;
    const QModelIndex row = indexOf(*each);
    if (row.isValid()) emit dataChanged(row, row);
  }
}

// Emits nothing: a caller that changes which rows are shown must announce it. Going through
// m_folders in order keeps m_rows ascending, as indexOf() needs.
void FolderListModel::reindex() {
  m_rows.clear();
  for (std::size_t at = 0; at < m_folders.size(); ++at) {
    if (isShown(m_folders[at])) m_rows.push_back(static_cast<int>(at));
  }
}

}  // namespace ardentwick
