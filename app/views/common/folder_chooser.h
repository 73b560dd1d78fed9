#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/views/common/folder_places.h"

class QWidget;

namespace ardentwick {

// What a folder chooser asks: the text of its accept button, the sentence it shows, whether it
// offers to make a new folder, and the folder it opens in (where drives appear when empty).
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

// The application's own folder dialog (FolderDialog, never the desktop's), opened with open()
// at once: the dialog itself looks at the start folder on a thread, since its drive may hang,
// and opens where drives appear when it is no folder or does not answer.
class DialogFolderChooser final : public FolderChooser {
 public:
  // `locations` say where the dialog finds the user's drives (the system's by default).
  explicit DialogFolderChooser(DriveLocations locations = {});

  void chooseFolder(QWidget* parent, const FolderRequest& request, Answer answer) override;

 private:
  DriveLocations m_locations;
};

// Where a chooser opens when it is given no folder: where the desktop mounts removable drives,
// the first folder of /run/media/<user>, /media/<user> and /media (drives mounted as
// /media/<label>); else the home folder.
std::filesystem::path drivesFolder();
// The same below `root` (normally "/"), for a user name and home folder.
std::filesystem::path drivesFolder(const std::filesystem::path& root, const std::string& user,
                                   const std::filesystem::path& home);

}  // namespace ardentwick
