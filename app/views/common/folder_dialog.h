#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/services/background_work.h"
#include "app/views/common/folder_chooser.h"

class QCompleter;
class QDialogButtonBox;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QStringListModel;
class QToolButton;

namespace ardentwick {

// The subfolders of `folder` (links to folders included, hidden ones not), by name as the file
// system has them, in the order the chooser lists them. Nothing when it cannot be read.
std::vector<std::string> subfoldersOf(const std::filesystem::path& folder);

// The chooser's window: the folder shown ("lookInField") with a button to its parent
// ("toParentButton") and, where the request allows, one to make a new folder in it
// ("newFolderButton"); its subfolders ("listView"); a name field ("fileNameEdit") taking a
// name in the folder shown, a path, or "~/…"; the accept and Cancel buttons ("buttonBox").
// Every file call (listing, completing a typed name, looking at the folder chosen, making a
// folder) runs on a thread of the dialog, never on the GUI thread, since a drive may hang.
// The list keeps each folder's name as the file system has it: a name that is not UTF-8 is
// shown with U+FFFD for its invalid bytes and chosen by its real bytes.
class FolderDialog final : public QDialog {
  Q_OBJECT

 public:
  FolderDialog(QWidget* parent, const FolderRequest& request, const std::filesystem::path& start);
  ~FolderDialog() override;

  // The folder shown, and whether its listing has come.
  const std::filesystem::path& folder() const { return m_folder; }
  bool listed() const { return m_listed; }
  // Shows `folder` and lists it on a thread of the dialog.
  void showFolder(const std::filesystem::path& folder);
  // The folder the user chose, once accepted.
  const std::optional<std::filesystem::path>& chosen() const { return m_chosen; }

  // The accept button: chooses what the dialog names once it is known to be a folder.
  void accept() override;

 private:
  struct Entry {
    std::string name;  // as the file system has it
    QString shown;
  };

  // Fills the list with the names of listing `listing` while it is the newest.
  void takeListing(std::uint64_t listing, std::vector<std::string> names);
  // What the dialog names now, without a file call: the folder selected in the list, else the
  // name typed (a listed name, then from the folder shown, else as the home folder's "~"), else
  // the folder shown. The first of them that is a folder is chosen.
  std::vector<std::filesystem::path> candidatesNamed() const;
  // The folder a typed text names, without a file call.
  std::filesystem::path resolve(const QString& typed) const;
  // Offers the names in the folder the typed text is in, listed on a thread of the dialog.
  void complete(const QString& typed);
  void offer(const QString& base, const std::vector<std::string>& names);
  void makeFolder();
  void renamed(QStandardItem* item);
  void notFound(const std::filesystem::path& folder);
  void notDone(const std::filesystem::path& folder, int error);
  void warn(const QString& message);
  void updateButtons();

  std::filesystem::path m_folder;
  std::vector<Entry> m_entries;  // in the list's order
  bool m_listed = false;
  std::uint64_t m_listing = 0;     // the newest listing asked for
  std::uint64_t m_completing = 0;  // the newest completion listing asked for
  QString m_completionBase;        // the folder part of the name it lists
  bool m_looking = false;
  bool m_making = false;
  struct ToSelect {
    std::string name;
    bool rename = false;  // named in place by the user
  };
  std::optional<ToSelect> m_toSelect;     // selected once the list has it
  std::optional<std::string> m_renaming;  // the name of the folder being renamed in the list
  std::optional<std::filesystem::path> m_chosen;

  QLineEdit* m_lookIn = nullptr;
  QToolButton* m_up = nullptr;
  QToolButton* m_newFolder = nullptr;
  QListView* m_list = nullptr;
  QStandardItemModel* m_model = nullptr;
  QLineEdit* m_name = nullptr;
  QCompleter* m_completer = nullptr;
  QStringListModel* m_completions = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
  QPushButton* m_accept = nullptr;
  BackgroundWork m_work{this};  // last: goes before the dialog's QObject part
};

}  // namespace ardentwick
