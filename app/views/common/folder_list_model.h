#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ardentwick {

// The folder chooser's list: the subfolders of the folder shown, sorted by lower-cased name
// (then by the name's bytes), a hidden one (".…") only while hidden folders are shown. A row is
// no object of its own: the view asks for what it draws, and every row shows the one folder
// icon the model was given. Names arrive in batches (a listing, then the names looked at apart
// as they answer), each batch put in place at once.
class FolderListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  // The name's bytes as the file system has them, as a QByteArray.
  static constexpr int kNameRole = Qt::UserRole + 1;

  struct Folder {
    std::string name;    // as the file system has it
    QString shown;       // U+FFFD for each byte that is not UTF-8
    std::u32string key;  // the list's order
    bool hidden = false;
  };

  FolderListModel(QIcon icon, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Editing a row's name does not change it: the new text is handed to renameAsked(), and the
  // folder is listed again once the file system has it.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Every folder, hidden or not, in the list's order.
  const std::vector<Folder>& folders() const { return m_folders; }
  bool contains(const std::string& name) const;
  // Changes since the list was last emptied or filled: a caller's cue that derived lists
  // (the completions) are out of date.
  std::size_t generation() const { return m_generation; }

  // Empties the list.
  void clear();
  // The folders so named, in the list's order, each once: what add() takes. Safe on any thread,
  // so a listing's thread does the work of a big folder, not the GUI thread.
  static std::vector<Folder> prepare(std::vector<std::string> names);
  // Adds folders not listed yet, as one batch.
  void add(std::vector<std::string> names) { add(prepare(std::move(names))); }
  void add(std::vector<Folder> prepared);
  // Leaves only the folders named in `kept`, as one removal per run of rows.
  void keepOnly(const std::vector<std::string>& kept);
  void setHiddenShown(bool shown);
  bool hiddenShown() const { return m_showHidden; }

  // The row of the folder so named, if shown.
  QModelIndex indexOf(const std::string& name) const;
  std::string nameAt(const QModelIndex& index) const;
  // Lets the user edit the name of one row (none: no row).
  void setEditable(const std::optional<std::string>& name);

 signals:
  void renameAsked(const std::string& name, const QString& text);

 private:
  bool isShown(const Folder& folder) const { return !folder.hidden || m_showHidden; }
  // m_rows from m_folders.
  void reindex();

  QIcon m_icon;
  std::vector<Folder> m_folders;  // every folder, sorted
  std::vector<int> m_rows;        // per row, its folder in m_folders
  bool m_showHidden = false;
  std::optional<std::string> m_editable;
  std::size_t m_generation = 0;
};

}  // namespace ardentwick
