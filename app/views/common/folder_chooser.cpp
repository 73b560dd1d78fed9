/*
 * Opens the folder dialog without blocking and passes its result to a callback, and finds where
 * drives appear by trying the mount folders in order before falling back to home.
 */
#include "app/views/common/folder_chooser.h"

#include <QDir>
#include <QPointer>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "app/views/common/folder_dialog.h"
#include "engine/platform/files.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// Safe off the GUI thread: the chooser looks for where drives appear on a thread of its own.
std::string userName() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A user id with no entry also returns 0, but leaves `found` null. The name points into
  // `buffer`, so it is returned as a copy.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  const char* variable = std::getenv("USER");
  return variable != nullptr ? variable : "";
}

}  // namespace

DialogFolderChooser::DialogFolderChooser(DriveLocations locations)
    : m_locations(std::move(locations)) {}

void DialogFolderChooser::chooseFolder(QWidget* parent, const FolderRequest& request,
                                       Answer answer) {
  auto* dialog = new FolderDialog(parent, request, request.start, m_locations);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  // Goes null when the parent is destroyed; `hadOwner` tells that from a call made with no parent,
  // which still gets its answer.
  QPointer<QWidget> owner = parent;
  bool hadOwner = parent != nullptr;
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [dialog, owner, hadOwner, answer = std::move(answer)](int result) {
                     if (hadOwner && owner.isNull()) return;
                     answer(result == QDialog::Accepted ? dialog->chosen() : std::nullopt);
                   });
  dialog->open();
}

fs::path drivesFolder() { return drivesFolder("/", userName(), QDir::homePath().toStdString()); }

fs::path drivesFolder(const fs::path& root, const std::string& user, const fs::path& home) {
  std::vector<fs::path> places;
  // For user "ana" below "/": /run/media/ana, /media/ana, then /media. An empty name would make
  // the first two the shared folders themselves, so they are left out.
  if (!user.empty()) places = {root / "run" / "media" / user, root / "media" / user};
  places.push_back(root / "media");
  for (const fs::path& place : places) {
    if (files::isFolderFollowing(place)) return place;
  }
  return home;
}

}  // namespace ardentwick
