#pragma once

#include <QDialog>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/services/background_work.h"
#include "app/views/common/folder_chooser.h"
#include "app/views/common/folder_list_model.h"
#include "app/views/common/folder_listing.h"
#include "app/views/common/folder_places.h"

class QCompleter;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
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
// does not give is looked at apart, a few at a time for the whole dialog, so one that does not
// answer holds back no other and visits to a folder on a drive that hangs pile up no threads.
// The list keeps each folder's name as the file system has it: a name that is not UTF-8 is
// shown with U+FFFD for its invalid bytes and chosen by its real bytes.
// The places and the folder shown follow the mount table: a drive mounted or unmounted while
// the dialog is open comes or goes among the places, and the folder shown is listed again when
// a drive is mounted or unmounted in it.
class FolderDialog final : public QDialog {
  Q_OBJECT

 public:
  // How long the dialog waits, silent, for a folder to be listed or looked at before it says
  // that it waits; and for the folder it opens in before it opens where drives appear.
  static constexpr std::chrono::milliseconds kQuietWait{300};
  static constexpr std::chrono::milliseconds kPatience{1000};
  // How many threads of the dialog look at names at once, whatever the folders shown, and how
  // many names one of them looks at, at most.
  static constexpr int kLooksAtOnce = 4;
  static constexpr std::size_t kNamesPerLook = 64;
  // How often names looked at are put in the list, at most.
  static constexpr std::chrono::milliseconds kBatchEvery{50};
  // How long after a mount or unmount in the folder shown it is listed once more: the system
  // makes a drive's mount folder just before mounting it and removes it just after.
  static constexpr std::chrono::milliseconds kSettle{500};

  // Opens in `start`, or where drives appear when `start` is empty, is no folder, or does not
  // answer within kPatience (saying so).
  FolderDialog(QWidget* parent, const FolderRequest& request, const std::filesystem::path& start,
               DriveLocations locations = {});
  ~FolderDialog() override;

  // The folder shown, and whether its names have come.
  const std::filesystem::path& folder() const { return m_folder; }
  bool listed() const { return m_listed; }
  // Whether every name of the folder shown has been looked at.
  bool lookedAtAll() const { return m_listed && m_awaiting.empty() && m_found.empty(); }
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
  // Lists the folder shown on a thread of the dialog; a listing of it still on its way is
  // waited for unless `fresh` (the folder has changed since it was asked for).
  void list(bool fresh);
  // The names of listing `listing`, of `folder`, once they come.
  // `folders` are the names the listing says are folders, made ready for the list on its thread.
  void takeListing(std::uint64_t listing, const std::filesystem::path& folder,
                   std::optional<FolderListing::Names> names,
                   std::vector<FolderListModel::Folder> folders);
  // Looks at the names still to look at, as threads are free.
  void lookAtNext();
  // Puts the folders found by looks in the list, as one batch.
  void addFound();
  // Selects the folder just made or named, once listed.
  void selectPending();
  // Opens where drives appear, once that is known.
  void goToDrives();
  void goUp();
  void setHiddenShown(bool shown);
  void fillPlaces();
  // Drives mounted or unmounted in these folders.
  void mountsChanged(const std::vector<std::filesystem::path>& folders);
  // What the dialog names now, without a file call: the folder selected in the list, else the
  // name typed (a listed name, then from the folder shown, else as the home folder's "~"), else
  // the folder shown. The first of them that is a folder is chosen.
  std::vector<std::filesystem::path> candidatesNamed() const;
  // The folder a typed text names, without a file call.
  std::filesystem::path resolve(const QString& typed) const;
  // The name field's text changed by the user (or by Tab).
  void edited(const QString& text);
  // Offers the names in the folder the typed text is in, listed on a thread of the dialog.
  void complete(const QString& typed);
  void offer(const QString& base, const std::vector<std::string>& names);
  void offerListed();
  void showCompletions();
  // Tab in the name field: completes the name typed; false when there is nothing to complete.
  bool tabCompletes();
  // Forgets the look the dialog waits for: what the user names now is looked at anew.
  void dropLook();
  void makeFolder();
  void renamed(const std::string& from, const QString& text);
  void notFound(const std::filesystem::path& folder);
  void notDone(const std::filesystem::path& folder, int error);
  void warn(const QString& message);
  void updateButtons();
  void updateNotice();
  void updateLookIn();

  std::filesystem::path m_folder;
  bool m_listed = false;
  bool m_listingWaits = false;      // kQuietWait has passed without the names
  std::uint64_t m_listing = 0;      // the listing whose names the folder shown waits for
  std::uint64_t m_lastListing = 0;  // the newest listing asked for
  std::map<std::filesystem::path, std::uint64_t> m_listings;  // per folder, a listing on its way
  bool m_relist = false;  // list the folder shown again once its names have come
  // Names of the folder shown to look at, those not looked at yet, and the folders found among
  // them not in the list yet.
  std::deque<std::string> m_toLook;
  std::set<std::string> m_awaiting;
  std::vector<std::string> m_found;
  bool m_batchDue = false;
  // Every name looked at and not come back, whatever folder is shown; the threads doing it.
  std::set<std::filesystem::path> m_looking;
  int m_looksRunning = 0;
  bool m_refilling = false;        // the list is filled again: its selection names nothing new
  std::uint64_t m_completing = 0;  // the newest completion listing asked for
  QString m_completionBase;        // the folder part of the name it lists
  std::optional<QString> m_offeredBase;  // the folder part of the names offered now
  std::size_t m_offeredGeneration = 0;   // of the list, when its names were offered
  std::optional<QString> m_tabWaits;     // the text Tab completes once its names are offered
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
  FolderListModel* m_model = nullptr;
  QLineEdit* m_name = nullptr;
  QCompleter* m_completer = nullptr;
  QStringListModel* m_completions = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
  QPushButton* m_accept = nullptr;
  BackgroundWork m_work{this};  // last: goes before the dialog's QObject part
};

}  // namespace ardentwick
