#include "app/views/common/folder_dialog.h"

#include <QCompleter>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/files.h"
#include "engine/platform/unicode.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

constexpr int kNameRole = Qt::UserRole + 1;  // the name's bytes, as the file system has them

QString shownText(std::string_view bytes) {
  return QString::fromStdString(unicode::toValidUtf8(bytes));
}

// What a path typed or pasted names, as bytes: the text's UTF-8.
fs::path typedPath(const QString& text) { return fs::path(text.toStdString()); }

// Qt's own words, in Qt's own translation context.
QString qtText(const char* context, const char* text) {
  return QCoreApplication::translate(context, text);
}

// The last name of `folder`, also when it ends in "/".
std::string nameOf(const fs::path& folder) {
  return folder.has_filename() ? folder.filename().native()
                               : folder.parent_path().filename().native();
}

// Makes a new empty folder in `folder` named "New Folder", else "New Folder 2", 3, …; the name
// made, or the error that stopped it.
std::pair<std::string, int> makeNewFolder(const fs::path& folder, const std::string& base) {
  for (int number = 1; number < 1000; ++number) {
    const std::string name = number == 1 ? base : base + " " + std::to_string(number);
    if (::mkdir((folder / name).c_str(), 0777) == 0) return {name, 0};
    if (errno != EEXIST) return {std::string(), errno};
  }
  return {std::string(), EEXIST};
}

// Renames `from` to `to` in `folder`, never over a file or folder already named so: 0, or the
// error that stopped it.
int renameWithoutReplacing(const fs::path& folder, const std::string& from, const std::string& to) {
  return NoOverwriteRename::move((folder / from).string(), (folder / to).string(),
                                 NoOverwriteRename::Calls::forFolders());
}

}  // namespace

std::vector<std::string> subfoldersOf(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> found;  // (the sorting key, the name)
  for (std::string& name : files::listFolderQuietly(folder)) {
    if (name.empty() || name.front() == '.') continue;
    if (!files::isFolderFollowing(folder / name)) continue;
    std::string key = unicode::lowercased(name);
    found.emplace_back(std::move(key), std::move(name));
  }
  unicode::sortByName(found, [](const auto& item) -> const std::string& { return item.first; });
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& item : found) names.push_back(std::move(item.second));
  return names;
}

FolderDialog::FolderDialog(QWidget* parent, const FolderRequest& request, const fs::path& start)
    : QDialog(parent) {
  setWindowTitle(request.message);
  setSizeGripEnabled(true);

  auto* lookInLabel = new QLabel(qtText("QFileDialog", "Look in:"), this);
  m_lookIn = new QLineEdit(this);
  m_lookIn->setObjectName(QStringLiteral("lookInField"));
  m_lookIn->setReadOnly(true);
  m_lookIn->setFocusPolicy(Qt::ClickFocus);
  lookInLabel->setBuddy(m_lookIn);
  m_up = new QToolButton(this);
  m_up->setObjectName(QStringLiteral("toParentButton"));
  m_up->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
  m_up->setToolTip(qtText("QFileDialog", "Parent Directory"));
  m_up->setAccessibleName(qtText("QFileDialog", "Parent Directory"));
  m_newFolder = new QToolButton(this);
  m_newFolder->setObjectName(QStringLiteral("newFolderButton"));
  m_newFolder->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
  m_newFolder->setToolTip(qtText("QFileDialog", "Create New Folder"));
  m_newFolder->setAccessibleName(qtText("QFileDialog", "Create New Folder"));
  m_newFolder->setVisible(request.canCreateFolders);

  m_model = new QStandardItemModel(this);
  m_list = new QListView(this);
  m_list->setObjectName(QStringLiteral("listView"));
  m_list->setModel(m_model);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setUniformItemSizes(true);
  m_list->setTextElideMode(Qt::ElideMiddle);

  auto* nameLabel = new QLabel(qtText("QFileDialog", "Directory:"), this);
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("fileNameEdit"));
  nameLabel->setBuddy(m_name);
  // Completion from a list of names that a thread of the dialog reads, never from the disk.
  m_completions = new QStringListModel(this);
  m_completer = new QCompleter(m_completions, this);
  m_completer->setCaseSensitivity(Qt::CaseInsensitive);
  m_completer->setCompletionMode(QCompleter::PopupCompletion);
  m_name->setCompleter(m_completer);

  m_buttons = new QDialogButtonBox(this);
  m_buttons->setObjectName(QStringLiteral("buttonBox"));
  m_accept = m_buttons->addButton(request.prompt, QDialogButtonBox::AcceptRole);
  m_buttons->addButton(QDialogButtonBox::Cancel);
  m_accept->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(lookInLabel);
  top->addWidget(m_lookIn, 1);
  top->addWidget(m_up);
  top->addWidget(m_newFolder);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(nameLabel);
  bottom->addWidget(m_name, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(m_list, 1);
  layout->addLayout(bottom);
  layout->addWidget(m_buttons);
  setTabOrder(m_list, m_name);
  setTabOrder(m_name, m_buttons);
  setTabOrder(m_buttons, m_up);
  setTabOrder(m_up, m_newFolder);
  resize(560, 380);

  connect(m_buttons, &QDialogButtonBox::accepted, this, &FolderDialog::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_up, &QToolButton::clicked, this, [this] { showFolder(m_folder.parent_path()); });
  connect(m_newFolder, &QToolButton::clicked, this, &FolderDialog::makeFolder);
  // A double click opens a folder; Return chooses what the dialog names.
  connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    const QByteArray name = index.data(kNameRole).toByteArray();
    if (!name.isEmpty()) showFolder(m_folder / name.toStdString());
  });
  // The folder selected is named in the field, as shown.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    if (!selected.isEmpty()) m_name->setText(selected.front().data(Qt::DisplayRole).toString());
  });
  // What is typed names the folder: the list's selection no longer does.
  connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
    m_list->selectionModel()->clearSelection();
    complete(text);
  });
  connect(m_model, &QStandardItemModel::itemChanged, this, &FolderDialog::renamed);

  showFolder(start);
  m_name->setFocus();
}

FolderDialog::~FolderDialog() = default;

void FolderDialog::showFolder(const fs::path& folder) {
  m_folder = folder.empty() ? fs::path("/") : folder.lexically_normal();
  if (m_folder.has_relative_path() && !m_folder.has_filename()) {
    m_folder = m_folder.parent_path();  // "/a/b/" as "/a/b"
  }
  m_lookIn->setText(shownText(m_folder.native()));
  m_lookIn->setCursorPosition(0);
  m_model->clear();
  m_entries.clear();
  m_listed = false;
  m_name->clear();
  m_completionBase.clear();  // a typed name is taken from the folder shown
  updateButtons();
  const std::uint64_t listing = ++m_listing;
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder = m_folder](std::stop_token) { return subfoldersOf(folder); },
      [this, listing](std::vector<std::string> names) { takeListing(listing, std::move(names)); });
}

void FolderDialog::takeListing(std::uint64_t listing, std::vector<std::string> names) {
  if (listing != m_listing) return;  // another folder is shown now
  const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
  m_entries.clear();
  for (std::string& name : names) {
    auto* item = new QStandardItem(icon, shownText(name));
    item->setData(QByteArray::fromStdString(name), kNameRole);
    item->setToolTip(item->text());
    item->setEditable(false);
    m_model->appendRow(item);
    m_entries.push_back(Entry{std::move(name), item->text()});
  }
  m_listed = true;
  updateButtons();
  if (m_toSelect) {
    // A folder just made (to be named in place) or just named: selected.
    const ToSelect folder = *std::exchange(m_toSelect, std::nullopt);
    for (int row = 0; row < m_model->rowCount(); ++row) {
      QStandardItem* item = m_model->item(row);
      if (item->data(kNameRole).toByteArray().toStdString() != folder.name) continue;
      m_list->setCurrentIndex(item->index());
      if (folder.rename) {
        item->setEditable(true);  // itemChanged, before the rename is awaited
        m_renaming = folder.name;
        m_list->edit(item->index());
      }
      break;
    }
  }
  if (m_name->hasFocus() && !m_name->text().isEmpty()) complete(m_name->text());
}

fs::path FolderDialog::resolve(const QString& typed) const {
  const fs::path home = typedPath(QDir::homePath());
  if (typed == QStringLiteral("~")) return home;
  if (typed.startsWith(QStringLiteral("~/"))) return home / typedPath(typed.mid(2));
  return (m_folder / typedPath(typed)).lexically_normal();  // a path typed whole replaces it
}

std::vector<fs::path> FolderDialog::candidatesNamed() const {
  for (const QModelIndex& index : m_list->selectionModel()->selectedRows()) {
    const QByteArray name = index.data(kNameRole).toByteArray();
    if (!name.isEmpty()) return {m_folder / name.toStdString()};
  }
  const QString typed = m_name->text().trimmed();
  if (typed.isEmpty()) return {m_folder};
  std::vector<fs::path> candidates;
  // A listed name as shown, whatever bytes it has; not when two names are shown alike (their
  // invalid bytes differ), since the text cannot tell which one the user means.
  for (const Entry& entry : m_entries) {
    if (entry.shown == typed) candidates.push_back(m_folder / entry.name);
  }
  if (candidates.size() > 1) candidates.clear();
  const fs::path inFolder = (m_folder / typedPath(typed)).lexically_normal();
  candidates.push_back(inFolder);
  if (const fs::path resolved = resolve(typed); resolved != inFolder) {
    candidates.push_back(resolved);
  }
  return candidates;
}

void FolderDialog::accept() {
  // One look at a time: a second press waits for the first. A folder being made or renamed is
  // chosen once it has its name.
  if (m_looking || m_making) return;
  // ".." goes up a folder and chooses nothing.
  if (m_name->text().trimmed() == QStringLiteral("..")) {
    showFolder(m_folder.parent_path());
    return;
  }
  const std::vector<fs::path> candidates = candidatesNamed();
  m_looking = true;
  updateButtons();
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
        updateButtons();
        if (!isVisible()) return;  // cancelled meanwhile
        if (folder) {
          m_chosen = std::move(folder);
          done(QDialog::Accepted);
          return;
        }
        notFound(shown);
      });
}

void FolderDialog::complete(const QString& typed) {
  const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
  const QString base = slash < 0 ? QString() : typed.left(slash + 1);
  if (base.isEmpty()) {
    m_completionBase.clear();
    std::vector<std::string> names;
    for (const Entry& entry : m_entries) names.push_back(entry.name);
    offer(base, names);
    return;
  }
  // One listing for each folder typed: keys typed in a name do not list its folder again, and
  // on a hung drive hold no more threads.
  if (base == m_completionBase) return;
  m_completionBase = base;
  const std::uint64_t completing = ++m_completing;
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder = resolve(base)](std::stop_token) { return subfoldersOf(folder); },
      [this, completing, base](std::vector<std::string> names) {
        // Only for what is typed now.
        if (completing != m_completing || !m_name->text().startsWith(base)) return;
        offer(base, names);
      });
}

void FolderDialog::offer(const QString& base, const std::vector<std::string>& names) {
  QStringList offered;
  for (const std::string& name : names) offered.append(base + shownText(name));
  if (offered == m_completions->stringList()) return;
  m_completions->setStringList(offered);
  m_completer->setCompletionPrefix(m_name->text());
  if (!m_name->hasFocus()) return;
  if (m_completer->completionCount() > 0 && !m_name->text().isEmpty()) m_completer->complete();
}

void FolderDialog::makeFolder() {
  if (m_making) return;
  m_making = true;
  updateButtons();
  const fs::path folder = m_folder;
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder, base = qtText("QFileDialog", "New Folder").toStdString()](std::stop_token) {
        return makeNewFolder(folder, base);
      },
      [this, folder](std::pair<std::string, int> made) {
        m_making = false;
        updateButtons();
        if (made.second != 0) {
          notDone(folder, made.second);
          return;
        }
        if (folder != m_folder) return;  // another folder is shown now
        m_toSelect = ToSelect{made.first, true};
        showFolder(m_folder);
      });
}

void FolderDialog::renamed(QStandardItem* item) {
  if (!m_renaming || item->data(kNameRole).toByteArray().toStdString() != *m_renaming) return;
  const std::string from = *std::exchange(m_renaming, std::nullopt);
  item->setEditable(false);
  const QString text = item->text().trimmed();
  if (text.isEmpty() || text == shownText(from)) {
    item->setText(shownText(from));
    return;
  }
  if (text.contains(QLatin1Char('/')) || text == QStringLiteral(".") ||
      text == QStringLiteral("..")) {
    notDone(m_folder / typedPath(text), EINVAL);
    showFolder(m_folder);
    return;
  }
  const fs::path folder = m_folder;
  const std::string to = text.toStdString();
  m_making = true;
  updateButtons();
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder, from, to](std::stop_token) { return renameWithoutReplacing(folder, from, to); },
      [this, folder, to](int error) {
        m_making = false;
        updateButtons();
        if (error != 0) notDone(folder / to, error);
        if (folder != m_folder) return;
        if (error == 0) m_toSelect = ToSelect{to, false};
        showFolder(m_folder);
      });
}

// Qt's own words for a folder that is not there, in a box that waits for no one.
void FolderDialog::notFound(const fs::path& folder) {
  warn(qtText("QFileDialog",
              "%1\nDirectory not found.\nPlease verify the correct directory name was given.")
           .arg(shownText(nameOf(folder))));
}

// A folder that could not be made or named so, with the system's reason.
void FolderDialog::notDone(const fs::path& folder, int error) {
  warn(QStringLiteral("%1\n%2").arg(shownText(nameOf(folder)),
                                    QString::fromLocal8Bit(std::strerror(error))));
}

void FolderDialog::warn(const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void FolderDialog::updateButtons() {
  m_up->setEnabled(m_folder != m_folder.root_path() || !m_folder.has_root_path());
  m_newFolder->setEnabled(!m_making && m_listed);
}

}  // namespace ardentwick
