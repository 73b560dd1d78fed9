#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/services/background_work.h"

class QWidget;

namespace ardentwick {

// What a folder chooser asks: the text of its accept button, the sentence it shows, whether it
// offers to make a new folder, and the folder it opens in.
struct FolderRequest {
  QString prompt;
  QString message;
  bool canCreateFolders = false;
  std::filesystem::path start;
};

// Asks the user for one folder. Views hold it by reference so tests can answer for the user.
class FolderChooser {
 public:
  using Answer = std::function<void(std::optional<std::filesystem::path>)>;

  virtual ~FolderChooser() = default;
  // Shows the chooser window-modal over `parent` and returns at once; `answer` later gets the
  // chosen folder, or nothing when the user cancels. It is never called once `parent` is gone.
  virtual void chooseFolder(QWidget* parent, const FolderRequest& request, Answer answer) = 0;
};

// The application's own folder dialog (FolderDialog, never the desktop's), opened with open().
// Whether the start folder is there is looked at on a thread of the chooser, since its drive
// may hang: the dialog opens once that is known, at the start folder, else where drives appear.
class DialogFolderChooser final : public FolderChooser {
 public:
  void chooseFolder(QWidget* parent, const FolderRequest& request, Answer answer) override;

 private:
  // Opens the dialog at `start`, which was looked at.
  static void openDialog(QWidget* parent, const FolderRequest& request,
                         const std::filesystem::path& start, Answer answer);

  QObject m_receiver;
  BackgroundWork m_work{&m_receiver};  // last: goes before the receiver
};

// Where a chooser opens when it is given no folder: where the desktop mounts removable drives,
// the first folder of /run/media/<user>, /media/<user> and /media (drives mounted as
// /media/<label>); else the home folder.
std::filesystem::path drivesFolder();
// The same below `root` (normally "/"), for a user name and home folder.
std::filesystem::path drivesFolder(const std::filesystem::path& root, const std::string& user,
                                   const std::filesystem::path& home);

}  // namespace ardentwick
