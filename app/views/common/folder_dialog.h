#pragma once

#include <QDialog>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/services/background_work.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/folder_listing.h"
#include "app/views/common/folder_places.h"

class QCompleter;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QStringListModel;
class QToolButton;

namespace ardentwick {

// The chooser's window: the folder shown ("lookInField") with a button to its parent
// ("toParentButton") and, where the request allows, one to make a new folder in it
// ("newFolderButton"); the places one click away ("placesList": home, the drives and cards);
// what the chooser waits for ("noticeLabel", shown only then); the folder's subfolders
// ("listView"); a name field ("fileNameEdit") taking a name in the folder shown, a path, or
// "~/…"; the accept and Cancel buttons ("buttonBox").
// Every file call (listing, completing a typed name, looking at the folder chosen, making a
// folder, reading the drives) runs on a thread of the dialog, never on the GUI thread, since a
// drive may hang; a folder is listed by its names first, and each name whose kind the listing
// does not give is looked at apart, so one that does not answer holds back no other.
// The list keeps each folder's name as the file system has it: a name that is not UTF-8 is
// shown with U+FFFD for its invalid bytes and chosen by its real bytes.
class FolderDialog final : public QDialog {
  Q_OBJECT

 public:
  // How long the dialog waits, silent, for a folder to be listed or looked at before it says
  // that it waits; and for the folder it opens in before it opens where drives appear.
  static constexpr std::chrono::milliseconds kQuietWait{300};
  static constexpr std::chrono::milliseconds kPatience{1000};
  // How many names the dialog looks at in one folder at once.
  static constexpr int kLooksAtOnce = 8;

  // Opens in `start`, or where drives appear when `start` is empty, is no folder, or does not
  // answer within kPatience (saying so).
  FolderDialog(QWidget* parent, const FolderRequest& request, const std::filesystem::path& start,
               DriveLocations locations = {});
  ~FolderDialog() override;

  // The folder shown, and whether its names have come.
  const std::filesystem::path& folder() const { return m_folder; }
  bool listed() const { return m_listed; }
  // Whether every name of the folder shown has been looked at.
  bool lookedAtAll() const { return m_listed && m_toLook.empty() && m_looksRunning == 0; }
  // Shows `folder` and lists it on a thread of the dialog.
  void showFolder(const std::filesystem::path& folder);
  // The folder the user chose, once accepted.
  const std::optional<std::filesystem::path>& chosen() const { return m_chosen; }

  // The accept button: chooses what the dialog names once it is known to be a folder; a name
  // typed with a "/" at its end is opened instead.
  void accept() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    std::string name;  // as the file system has it
    QString shown;
    std::u32string key;  // the order of the list
    bool hidden = false;
  };
  // Why a folder is shown.
  enum class Cause {
    user,      // the user went there
    start,     // the folder asked to open in
    fallback,  // where drives appear, in place of a start folder that is no folder or is silent
  };
  // A look at the folder the user chose (or typed to open) that has not come back.
  struct Look {
    std::uint64_t id = 0;
    std::filesystem::path shown;  // what it is named by while it waits
    bool waits = false;           // kQuietWait has passed
  };

  void showFolder(const std::filesystem::path& folder, Cause cause);
  // Fills the list with the names of listing `listing` while it is the newest, and looks at
  // those whose kind it does not give.
  void takeListing(std::uint64_t listing, std::optional<FolderListing::Names> names);
  // Looks at the names still to look at, kLooksAtOnce at a time.
  void lookAtNext(std::uint64_t listing);
  // Adds folders to the list in its order.
  void addEntries(std::vector<std::string> names);
  // Whether the list shows the entry: a hidden folder only after Ctrl+H.
  bool isShown(const Entry& entry) const { return !entry.hidden || m_showHidden; }
  QStandardItem* itemFor(const Entry& entry) const;
  // Selects the folder just made or named, once listed.
  void selectPending();
  // Opens where drives appear, once that is known.
  void goToDrives();
  void goUp();
  void setHiddenShown(bool shown);
  void fillPlaces();
  // What the dialog names now, without a file call: the folder selected in the list, else the
  // name typed (a listed name, then from the folder shown, else as the home folder's "~"), else
  // the folder shown. The first of them that is a folder is chosen.
  std::vector<std::filesystem::path> candidatesNamed() const;
  // The folder a typed text names, without a file call.
  std::filesystem::path resolve(const QString& typed) const;
  // Offers the names in the folder the typed text is in, listed on a thread of the dialog.
  void complete(const QString& typed);
  void offer(const QString& base, const std::vector<std::string>& names);
  // Forgets the look the dialog waits for: what the user names now is looked at anew.
  void dropLook();
  void makeFolder();
  void renamed(QStandardItem* item);
  void notFound(const std::filesystem::path& folder);
  void notDone(const std::filesystem::path& folder, int error);
  void warn(const QString& message);
  void updateButtons();
  void updateNotice();

  std::filesystem::path m_folder;
  std::vector<Entry> m_entries;  // in the list's order, the hidden ones too
  bool m_listed = false;
  bool m_listingWaits = false;       // kQuietWait has passed without the names
  std::uint64_t m_listing = 0;       // the newest listing asked for
  std::deque<std::string> m_toLook;  // names of the folder shown still to look at
  int m_looksRunning = 0;            // looks at names of the folder shown not come back
  bool m_showHidden = false;
  bool m_refilling = false;        // the list is filled again: its selection names nothing new
  std::uint64_t m_completing = 0;  // the newest completion listing asked for
  QString m_completionBase;        // the folder part of the name it lists
  std::optional<Look> m_look;
  std::uint64_t m_lastLook = 0;
  bool m_making = false;
  struct ToSelect {
    std::string name;
    bool rename = false;  // named in place by the user
  };
  std::optional<ToSelect> m_toSelect;     // selected once the list has it
  std::optional<std::string> m_renaming;  // the name of the folder being renamed in the list
  std::optional<std::filesystem::path> m_chosen;
  // The start folder while its names have not come, and the start folder that did not answer.
  std::optional<std::filesystem::path> m_start;
  std::optional<std::filesystem::path> m_unanswered;
  std::optional<std::filesystem::path> m_drivesFolder;  // once looked for
  bool m_toDrives = false;                              // go where drives appear once that is known
  std::filesystem::path m_home;

  QLineEdit* m_lookIn = nullptr;
  QToolButton* m_up = nullptr;
  QToolButton* m_newFolder = nullptr;
  QListWidget* m_placesList = nullptr;
  FolderPlaces* m_places = nullptr;
  QLabel* m_notice = nullptr;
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
