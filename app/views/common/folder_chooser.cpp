#include "app/views/common/folder_chooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/platform/files.h"
#include "engine/platform/unicode.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// Safe off the GUI thread: the chooser looks for where drives appear on a thread of its own.
std::string userName() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr) {
    return found->pw_name;
  }
  const char* variable = std::getenv("USER");
  return variable != nullptr ? variable : "";
}

// The folder to open in for `start`: itself when it is there; where its name cannot be shown
// (not UTF-8), the nearest folder above it that can be; else where drives appear.
fs::path startFolder(const fs::path& start) {
  fs::path shown = start;
  for (fs::path above = start; !above.empty(); above = above.parent_path()) {
    if (!unicode::isValidUtf8(above.filename().native())) shown = above.parent_path();
    if (above == above.parent_path()) break;
  }
  return !shown.empty() && files::isFolderFollowing(shown) ? shown : drivesFolder();
}

// Qt's own file dialog, whose accept button looks at the chosen folder on a thread of the dialog
// and not on the GUI thread (the folder's drive may hang): Qt's own accept would ask the file
// system from the GUI thread. The dialog closes once the folder is known to be there.
class FolderDialog final : public QFileDialog {
 public:
  explicit FolderDialog(QWidget* parent) : QFileDialog(parent) {}

  // The folder the user chose, once accepted.
  const std::optional<fs::path>& chosen() const { return m_chosen; }

  void accept() override {
    if (m_looking) return;  // one look at a time: a second press waits for the first
    // ".." goes up a folder, as in Qt's own dialog, and chooses nothing.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        name != nullptr && name->text().trimmed() == QStringLiteral("..")) {
      name->clear();
      setDirectory(directory().absolutePath() + QStringLiteral("/.."));
      return;
    }
    const std::vector<fs::path> candidates = candidatesNamed();
    if (candidates.empty()) return;
    m_looking = true;
    m_work.run(
        BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
        [candidates](std::stop_token) -> std::optional<fs::path> {
          for (const fs::path& candidate : candidates) {
            if (files::isFolderFollowing(candidate)) return candidate;
          }
          return std::nullopt;
        },
        [this, shown = candidates.front()](std::optional<fs::path> folder) {
          m_looking = false;
          if (!isVisible()) return;  // cancelled meanwhile
          if (folder) {
            m_chosen = std::move(folder);
            done(QDialog::Accepted);
            return;
          }
          notFound(shown);
        });
  }

 private:
  // What the dialog names now, without asking the file system: the selected folders of its
  // list, else the name typed (from the folder shown, else as the home folder's "~"), else the
  // folder shown. The first of them that is a folder is chosen.
  std::vector<fs::path> candidatesNamed() const {
    const fs::path shown = fs::path(directory().absolutePath().toStdString());
    if (auto* list = findChild<QListView*>(QStringLiteral("listView"));
        list != nullptr && list->selectionModel() != nullptr) {
      for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
        const QString path = index.data(QFileSystemModel::FilePathRole).toString();
        if (!path.isEmpty()) return {fs::path(path.toStdString())};
      }
    }
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = name != nullptr ? name->text().trimmed() : QString();
    if (typed.isEmpty()) return {shown};
    std::vector<fs::path> candidates = {(shown / typed.toStdString()).lexically_normal()};
    const fs::path home = QDir::homePath().toStdString();
    if (typed == QStringLiteral("~")) candidates.push_back(home);
    if (typed.startsWith(QStringLiteral("~/")))
      candidates.push_back(home / typed.mid(2).toStdString());
    return candidates;
  }

  // Qt's own words for a folder that is not there, in a box that waits for no one.
  void notFound(const fs::path& folder) {
    const QString message =
        QCoreApplication::translate("QFileDialog",
                                    "%1\nDirectory not found.\nPlease verify the "
                                    "correct directory name was given.")
            .arg(QString::fromStdString(folder.filename().string()));
    auto* box =
        new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
  }

  bool m_looking = false;
  std::optional<fs::path> m_chosen;
  BackgroundWork m_work{this};  // last: goes before the dialog's QObject part
};

}  // namespace

void DialogFolderChooser::chooseFolder(QWidget* parent, const FolderRequest& request,
                                       Answer answer) {
  QPointer<QWidget> owner = parent;
  const bool hadOwner = parent != nullptr;
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [start = request.start](std::stop_token) { return startFolder(start); },
      [owner, hadOwner, request, answer = std::move(answer)](fs::path start) mutable {
        if (hadOwner && owner.isNull()) return;
        openDialog(owner, request, start, std::move(answer));
      });
}

void DialogFolderChooser::openDialog(QWidget* parent, const FolderRequest& request,
                                     const fs::path& start, Answer answer) {
  auto* dialog = new FolderDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  // Read-only hides the dialog's "New Folder" button.
  dialog->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setWindowTitle(request.message);
  dialog->setLabelText(QFileDialog::Accept, request.prompt);
  dialog->setDirectory(QString::fromStdString(start.string()));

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
  if (!user.empty()) places = {root / "run" / "media" / user, root / "media" / user};
  places.push_back(root / "media");
  for (const fs::path& place : places) {
    if (files::isFolderFollowing(place)) return place;
  }
  return home;
}

}  // namespace ardentwick
