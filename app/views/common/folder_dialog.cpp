#include "app/views/common/folder_dialog.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStringListModel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/views/common/error_alert.h"
#include "app/views/common/folder_dialog_presenter.h"
#include "app/views/common/folder_listing.h"
#include "app/views/common/symbol_icons.h"
#include "app/views/common/view_style.h"
#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/files.h"
#include "engine/platform/unicode.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

constexpr int kNameRole = FolderListModel::kNameRole;  // the name's bytes, as the file system has
constexpr int kPlaceRole = Qt::UserRole + 2;           // a place's folder, as bytes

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

// `folder` without a "/" at its end, but "/" itself.
fs::path tidied(const fs::path& folder) {
  fs::path tidy = folder.empty() ? fs::path("/") : folder.lexically_normal();
  if (tidy.has_relative_path() && !tidy.has_filename()) tidy = tidy.parent_path();
  return tidy;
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

// The order of the list: by lower-cased name, then by the name's bytes.
bool listedBefore(const std::u32string& leftKey, const std::string& left,
                  const std::u32string& rightKey, const std::string& right) {
  if (leftKey != rightKey) return leftKey < rightKey;
  return left < right;
}

// Whether `path` is `folder` or inside it.
bool isAtOrUnder(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

bool isTab(const QKeyEvent* key) {
  return key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier;
}

bool isReturn(const QKeyEvent* key) {
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

FolderDialog::FolderDialog(QWidget* parent, const FolderRequest& request, const fs::path& start,
                           DriveLocations locations)
    : QDialog(parent), m_home(typedPath(QDir::homePath())) {
  // A window manager cuts a long title to its title bar: the window carries the application's
  // name, and what to choose is said whole above the folders.
  setWindowTitle(alertWindowTitle());
  setSizeGripEnabled(true);

  auto* message = new QLabel(request.message, this);
  message->setObjectName(QStringLiteral("messageLabel"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setVisible(!request.message.isEmpty());

  auto* lookInLabel = new QLabel(qtText("QFileDialog", "Look in:"), this);
  m_lookIn = new QLineEdit(this);
  m_lookIn->setObjectName(QStringLiteral("lookInField"));
  m_lookIn->setReadOnly(true);
  m_lookIn->setFocusPolicy(Qt::ClickFocus);
  m_lookIn->installEventFilter(this);  // shortened again at each new width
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

  m_placesList = new QListWidget(this);
  m_placesList->setObjectName(QStringLiteral("placesList"));
  m_placesList->setAccessibleName(QStringLiteral("Places"));
  m_placesList->setSelectionMode(QAbstractItemView::SingleSelection);
  m_placesList->setTextElideMode(Qt::ElideMiddle);
  m_placesList->setUniformItemSizes(true);
  m_placesList->setFixedWidth(170);
  m_placesList->installEventFilter(this);

  m_notice = new QLabel(this);
  m_notice->setObjectName(QStringLiteral("noticeLabel"));
  m_notice->setWordWrap(true);
  m_notice->setTextFormat(Qt::PlainText);
  m_notice->hide();

  // One icon for every row, made once.
  m_model = new FolderListModel(style()->standardIcon(QStyle::SP_DirIcon), this);
  m_list = new QListView(this);
  m_list->setObjectName(QStringLiteral("listView"));
  m_list->setModel(m_model);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setUniformItemSizes(true);
  // Laid out a batch of rows at a time, so a folder of thousands keeps the window answering.
  m_list->setLayoutMode(QListView::Batched);
  m_list->setBatchSize(500);
  m_list->setTextElideMode(Qt::ElideMiddle);
  m_list->installEventFilter(this);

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
  m_name->installEventFilter(this);  // Tab completes
  // After the completer's own filter, so Return reaches the dialog first.
  m_completer->popup()->installEventFilter(this);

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
  auto* folderColumn = new QVBoxLayout;
  folderColumn->addWidget(m_notice);
  folderColumn->addWidget(m_list, 1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(m_placesList);
  middle->addLayout(folderColumn, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(nameLabel);
  bottom->addWidget(m_name, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(message);
  layout->addLayout(top);
  layout->addLayout(middle, 1);
  layout->addLayout(bottom);
  layout->addWidget(m_buttons);
  setTabOrder(m_name, m_buttons);
  setTabOrder(m_buttons, m_up);
  setTabOrder(m_up, m_newFolder);
  setTabOrder(m_newFolder, m_placesList);
  setTabOrder(m_placesList, m_list);
  setTabOrder(m_list, m_name);
  resize(720, 420);

  // The keys of a folder chooser: Alt+Up to the parent (Backspace too, outside the name
  // field), Ctrl+H shows and hides hidden folders.
  auto* up = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), this);
  connect(up, &QShortcut::activated, this, &FolderDialog::goUp);
  auto* hidden = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
  connect(hidden, &QShortcut::activated, this, [this] { setHiddenShown(!m_model->hiddenShown()); });

  connect(m_buttons, &QDialogButtonBox::accepted, this, &FolderDialog::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_up, &QToolButton::clicked, this, &FolderDialog::goUp);
  connect(m_newFolder, &QToolButton::clicked, this, &FolderDialog::makeFolder);
  // A double click opens a folder; Return chooses what the dialog names.
  connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    const QByteArray name = index.data(kNameRole).toByteArray();
    if (!name.isEmpty()) showFolder(m_folder / name.toStdString());
  });
  // A place opens with one click, or Return.
  connect(m_placesList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    showFolder(fs::path(item->data(kPlaceRole).toByteArray().toStdString()));
  });
  // The folder selected is named in the field, as shown.
  connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    if (selected.isEmpty() || m_refilling) return;
    dropLook();
    m_name->setText(selected.front().data(Qt::DisplayRole).toString());
  });
  connect(m_name, &QLineEdit::textEdited, this, &FolderDialog::edited);
  connect(m_model, &FolderListModel::renameAsked, this, &FolderDialog::renamed);

  m_places = new FolderPlaces(locations, m_home, this);
  connect(m_places, &FolderPlaces::changed, this, &FolderDialog::fillPlaces);
  connect(m_places, &FolderPlaces::mountsChanged, this, &FolderDialog::mountsChanged);
  fillPlaces();
  m_places->read();

  // Where drives appear, for a start folder that is no folder or does not answer.
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [given = locations.drivesFolder](std::stop_token) { return given ? *given : drivesFolder(); },
      [this](fs::path folder) {
        m_drivesFolder = std::move(folder);
        if (std::exchange(m_toDrives, false)) goToDrives();
      });
  if (start.empty()) {
    m_toDrives = true;
    m_lookIn->setText(QString());
    updateButtons();
  } else {
    showFolder(start, Cause::start);
  }
  m_name->setFocus();
}

FolderDialog::~FolderDialog() = default;

void FolderDialog::showFolder(const fs::path& folder) { showFolder(folder, Cause::user); }

void FolderDialog::showFolder(const fs::path& folder, Cause cause) {
  // The folder shown again (after a change in it) is listed anew; another one may wait for a
  // listing of it still on its way.
  const bool again = tidied(folder) == m_folder;
  m_folder = tidied(folder);
  if (cause != Cause::fallback) m_unanswered.reset();
  if (cause == Cause::start) {
    m_start = m_folder;
  } else {
    m_start.reset();
  }
  if (cause == Cause::user) {
    m_toDrives = false;
    // What the user had typed or asked for belonged to the folder left. A folder the dialog
    // goes to of itself (where drives appear, once they answer) keeps both: the user may
    // already have typed or pasted a whole path and pressed Choose.
    dropLook();
    m_name->clear();
    m_tabWaits.reset();
    m_completer->popup()->hide();  // the suggestions were for the folder left
  }
  updateLookIn();
  m_model->clear();
  m_toLook.clear();
  m_awaiting.clear();
  m_found.clear();
  m_relist = false;
  m_listed = false;
  m_listingWaits = false;
  m_completionBase.clear();  // a typed name is taken from the folder shown
  m_offeredBase.reset();
  {
    // The place of the folder shown, if it is one.
    const QByteArray shown = QByteArray::fromStdString(m_folder.native());
    QListWidgetItem* current = nullptr;
    for (int row = 0; row < m_placesList->count(); ++row) {
      if (m_placesList->item(row)->data(kPlaceRole).toByteArray() == shown) {
        current = m_placesList->item(row);
      }
    }
    m_placesList->setCurrentItem(current);
    if (current == nullptr) m_placesList->clearSelection();
  }
  updateButtons();
  updateNotice();
  list(again || cause != Cause::user);
  const std::uint64_t listing = m_listing;
  QTimer::singleShot(kQuietWait, this, [this, listing] {
    if (listing != m_listing || m_listed) return;
    m_listingWaits = true;
    updateNotice();
  });
  if (cause == Cause::start) {
    QTimer::singleShot(kPatience, this, [this, listing] {
      if (listing != m_listing || m_listed || !m_start) return;
      m_unanswered = std::exchange(m_start, std::nullopt);
      goToDrives();
    });
  }
}

void FolderDialog::list(bool fresh) {
  // A folder asked for again while its listing is on its way (a drive that hangs) waits for
  // that listing: the visits hold one thread.
  if (const auto going = m_listings.find(m_folder); going != m_listings.end() && !fresh) {
    m_listing = going->second;
    return;
  }
  const std::uint64_t listing = ++m_lastListing;
  m_listing = listing;
  m_listings[m_folder] = listing;
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder = m_folder](std::stop_token) {
        std::optional<FolderListing::Names> names = FolderListing::namesIn(folder);
        std::vector<FolderListModel::Folder> folders;
        if (names) folders = FolderListModel::prepare(std::exchange(names->folders, {}));
        return std::make_pair(std::move(names), std::move(folders));
      },
      [this, listing, folder = m_folder](
          std::pair<std::optional<FolderListing::Names>, std::vector<FolderListModel::Folder>>
              listed) {
        takeListing(listing, folder, std::move(listed.first), std::move(listed.second));
      });
}

void FolderDialog::goToDrives() {
  if (!m_drivesFolder) {
    m_toDrives = true;
    return;
  }
  // Never back into the folder that did not answer.
  fs::path folder = *m_drivesFolder;
  if (m_unanswered && tidied(folder) == *m_unanswered) folder = m_home;
  showFolder(folder, Cause::fallback);
}

void FolderDialog::goUp() {
  if (m_folder.empty() || m_folder == m_folder.root_path()) return;
  showFolder(m_folder.parent_path());
}

void FolderDialog::takeListing(std::uint64_t listing, const fs::path& folder,
                               std::optional<FolderListing::Names> names,
                               std::vector<FolderListModel::Folder> folders) {
  if (const auto going = m_listings.find(folder);
      going != m_listings.end() && going->second == listing) {
    m_listings.erase(going);
  }
  if (listing != m_listing) return;  // another folder is shown now, or listed anew
  if (!m_listed && std::exchange(m_start, std::nullopt) && !names) {
    // Asked to open in what is no folder (any more): where drives appear.
    goToDrives();
    return;
  }
  if (!names) names.emplace();
  if (m_listed) {
    // Listed again: what has gone leaves the list, what has come joins it, and what the user
    // selected or typed stays.
    std::vector<std::string> kept;
    for (const FolderListModel::Folder& each : folders) kept.push_back(each.name);
    std::set<std::string> toLookAt(names->toLookAt.begin(), names->toLookAt.end());
    for (const std::string& name : toLookAt) {
      if (m_model->contains(name)) kept.push_back(name);
    }
    m_refilling = true;
    m_model->keepOnly(kept);
    m_refilling = false;
    std::erase_if(m_awaiting, [&](const std::string& name) { return !toLookAt.contains(name); });
    std::erase_if(m_found, [&](const std::string& name) { return !toLookAt.contains(name); });
    for (const std::string& name : toLookAt) {
      if (m_model->contains(name) || !m_awaiting.insert(name).second) continue;
      m_toLook.push_back(name);
    }
  } else {
    m_listed = true;
    m_listingWaits = false;
    for (const std::string& name : names->toLookAt) {
      if (m_awaiting.insert(name).second) m_toLook.push_back(name);
    }
  }
  m_model->add(std::move(folders));
  selectPending();
  lookAtNext();
  updateButtons();
  updateNotice();
  if (m_name->hasFocus() && !m_name->text().isEmpty()) complete(m_name->text());
  if (std::exchange(m_relist, false)) list(true);
}

void FolderDialog::lookAtNext() {
  while (m_looksRunning < kLooksAtOnce && !m_toLook.empty()) {
    // Many names share few threads; a few names have a thread each, so one that does not
    // answer holds back none of the others.
    const std::size_t share = std::clamp<std::size_t>(
        m_toLook.size() / static_cast<std::size_t>(kLooksAtOnce), 1, kNamesPerLook);
    std::vector<fs::path> paths;
    while (paths.size() < share && !m_toLook.empty()) {
      fs::path path = m_folder / m_toLook.front();
      m_toLook.pop_front();
      // Looked at already for an earlier visit: its answer counts for this one.
      if (m_looking.insert(path).second) paths.push_back(std::move(path));
    }
    if (paths.empty()) continue;
    ++m_looksRunning;
    m_work.run(
        BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
        [paths](std::stop_token stop) {
          std::vector<std::pair<fs::path, bool>> looked;
          for (const fs::path& path : paths) {
            if (stop.stop_requested()) break;  // the dialog is gone
            looked.emplace_back(path, FolderListing::leadsToFolder(path));
          }
          return looked;
        },
        [this, paths](std::vector<std::pair<fs::path, bool>> looked) {
          --m_looksRunning;
          for (const fs::path& path : paths) m_looking.erase(path);
          for (auto& [path, folder] : looked) {
            // Only for the folder shown now, and names it still waits for.
            if (path.parent_path() != m_folder || !m_awaiting.contains(path.filename())) continue;
            m_awaiting.erase(path.filename());
            if (folder) m_found.push_back(path.filename());
          }
          if (m_awaiting.empty()) {
            addFound();
          } else if (!m_found.empty() && !std::exchange(m_batchDue, true)) {
            QTimer::singleShot(kBatchEvery, this, [this] {
              m_batchDue = false;
              addFound();
            });
          }
          lookAtNext();
        });
  }
}

void FolderDialog::addFound() {
  if (m_found.empty()) return;
  m_model->add(std::exchange(m_found, {}));
  selectPending();
}

void FolderDialog::selectPending() {
  if (!m_toSelect) return;
  // A folder just made (to be named in place) or just named: selected.
  const QModelIndex row = m_model->indexOf(m_toSelect->name);
  if (!row.isValid()) return;
  const ToSelect folder = *std::exchange(m_toSelect, std::nullopt);
  m_list->setCurrentIndex(row);
  if (folder.rename) {
    m_model->setEditable(folder.name);  // renameAsked, before the rename is awaited
    m_renaming = folder.name;
    m_list->edit(row);
  }
}

void FolderDialog::setHiddenShown(bool shown) {
  if (m_renaming || m_making) return;  // the list is being edited
  // The list again, with the folder selected kept selected while it is shown.
  const std::string selected = m_model->nameAt(m_list->currentIndex());
  const bool wasSelected = !m_list->selectionModel()->selectedRows().isEmpty();
  m_refilling = true;  // the name typed or selected stays
  m_model->setHiddenShown(shown);
  if (wasSelected && !selected.empty()) {
    const QModelIndex row = m_model->indexOf(selected);
    if (row.isValid()) m_list->setCurrentIndex(row);
  }
  m_refilling = false;
  if (!m_name->text().isEmpty() && m_completionBase.isEmpty()) complete(m_name->text());
}

void FolderDialog::mountsChanged(const std::vector<fs::path>& folders) {
  const bool here = std::any_of(folders.begin(), folders.end(), [this](const fs::path& folder) {
    return folder.parent_path() == m_folder || isAtOrUnder(m_folder, folder);
  });
  if (!here || m_folder.empty()) return;
  // Listed again now, and once more when the system has made or removed the mount folder.
  const auto again = [this] {
    if (!m_listed) {
      m_relist = true;
      return;
    }
    list(true);
  };
  again();
  QTimer::singleShot(kSettle, this, [this, again, folder = m_folder] {
    if (folder == m_folder) again();
  });
}

void FolderDialog::fillPlaces() {
  const QByteArray shown = QByteArray::fromStdString(m_folder.native());
  const QColor color = palette().color(QPalette::Text);
  m_placesList->clear();
  for (const FolderPlace& place : m_places->places()) {
    const FolderDialogPresenter::PlaceRow row = FolderDialogPresenter::placeRow(place);
    auto* item = new QListWidgetItem(SymbolIcons::icon(row.symbol, color), row.text);
    item->setData(kPlaceRole, QByteArray::fromStdString(place.folder.native()));
    item->setData(Qt::AccessibleDescriptionRole, row.description);
    item->setToolTip(row.tooltip);
    m_placesList->addItem(item);
    if (item->data(kPlaceRole).toByteArray() == shown) m_placesList->setCurrentItem(item);
  }
}

bool FolderDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_lookIn &&
      (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
    updateLookIn();
  }
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (watched == m_completer->popup() && isTab(key)) {
    // Tab with a completion picked takes it; else it completes what is typed, as in the field.
    const QModelIndex picked = m_completer->popup()->currentIndex();
    if (picked.isValid()) {
      const QString name = picked.data(m_completer->completionRole()).toString();
      m_completer->popup()->hide();
      m_name->setText(name + QLatin1Char('/'));
      edited(m_name->text());
    } else if (!tabCompletes()) {
      m_completer->popup()->hide();
    }
    m_name->setFocus(Qt::PopupFocusReason);
    return true;
  }
  if (watched == m_name && isTab(key)) {
    // Tab completes the name typed, and keeps the keys in the field while it does; with
    // nothing to complete it moves on as usual.
    return tabCompletes();
  }
  if (watched == m_completer->popup() && isReturn(key)) {
    // Return with the completions open and none of them picked: the name typed is what the user
    // means, as if no list were open. With one picked, the completer puts it in the field.
    if (!m_completer->popup()->currentIndex().isValid()) {
      m_completer->popup()->hide();
      m_name->setFocus(Qt::PopupFocusReason);
      accept();
      return true;
    }
    return false;
  }
  if ((watched == m_list || watched == m_placesList) && key->key() == Qt::Key_Backspace &&
      key->modifiers() == Qt::NoModifier) {
    goUp();
    return true;
  }
  if (watched == m_placesList && isReturn(key)) {
    // Return opens the place, as a click does; it chooses nothing.
    if (QListWidgetItem* item = m_placesList->currentItem()) {
      showFolder(fs::path(item->data(kPlaceRole).toByteArray().toStdString()));
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

fs::path FolderDialog::resolve(const QString& typed) const {
  if (typed == QStringLiteral("~")) return m_home;
  if (typed.startsWith(QStringLiteral("~/"))) return m_home / typedPath(typed.mid(2));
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
  // A listed name as shown (a "/" after it too), whatever bytes it has; not when two names are
  // shown alike (their invalid bytes differ), since the text cannot tell which one is meant.
  QString listed = typed;
  while (listed.size() > 1 && listed.endsWith(QLatin1Char('/'))) listed.chop(1);
  for (const FolderListModel::Folder& folder : m_model->folders()) {
    if (folder.shown == listed) candidates.push_back(m_folder / folder.name);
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
  if (m_look || m_making) return;
  // Where drives appear is still looked for, so nothing is shown: only a whole path names a
  // folder yet.
  if (m_folder.empty() && !m_name->text().trimmed().startsWith(QLatin1Char('/'))) return;
  const FolderDialogPresenter::TypedAction action =
      m_list->selectionModel()->selectedRows().isEmpty()
          ? FolderDialogPresenter::typedAction(m_name->text())
          : FolderDialogPresenter::TypedAction::choose;
  if (action == FolderDialogPresenter::TypedAction::goUp) {
    goUp();
    return;
  }
  const bool open = action == FolderDialogPresenter::TypedAction::open;
  const std::vector<fs::path> candidates = candidatesNamed();
  const std::uint64_t id = ++m_lastLook;
  m_look = Look{id, candidates.front(), false};
  updateButtons();
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [candidates](std::stop_token) -> std::optional<fs::path> {
        for (const fs::path& candidate : candidates) {
          if (files::isFolderFollowing(candidate)) return candidate;
        }
        return std::nullopt;
      },
      [this, id, open, shown = candidates.front()](std::optional<fs::path> folder) {
        if (!m_look || m_look->id != id) return;  // the user named something else meanwhile
        m_look.reset();
        updateButtons();
        updateNotice();
        if (!isVisible()) return;  // cancelled meanwhile
        if (!folder) {
          notFound(shown);
        } else if (open) {
          showFolder(*folder);
        } else {
          m_chosen = std::move(folder);
          done(QDialog::Accepted);
        }
      });
  QTimer::singleShot(kQuietWait, this, [this, id] {
    if (!m_look || m_look->id != id) return;
    m_look->waits = true;
    updateNotice();
  });
}

void FolderDialog::dropLook() {
  if (!m_look) return;
  m_look.reset();
  updateButtons();
  updateNotice();
}

void FolderDialog::edited(const QString& text) {
  // What is typed names the folder: the list's selection no longer does.
  dropLook();
  m_list->selectionModel()->clearSelection();
  m_tabWaits.reset();
  updateButtons();
  if (text.isEmpty()) {
    m_completer->popup()->hide();  // nothing typed, nothing to suggest
    return;
  }
  complete(text);
}

void FolderDialog::complete(const QString& typed) {
  const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
  const QString base = slash < 0 ? QString() : typed.left(slash + 1);
  if (base.isEmpty()) {
    m_completionBase.clear();
    // Not until the folder shown has its names: a Tab that waits for them gets them then.
    if (m_listed) offerListed();
    return;
  }
  // One listing for each folder typed: keys typed in a name do not list its folder again, and
  // on a hung drive hold no more threads.
  if (base == m_completionBase) return;
  m_completionBase = base;
  const std::uint64_t completing = ++m_completing;
  const fs::path folder = resolve(base);
  auto offerFound = [this, completing, base](std::vector<std::string> names) {
    // Only for what is typed now.
    if (completing != m_completing || !m_name->text().startsWith(base)) return;
    offer(base, names);
  };
  // The names the listing says are folders at once; then, apart, those it looks at.
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder](std::stop_token) { return FolderListing::namesIn(folder); },
      [this, folder, offerFound](std::optional<FolderListing::Names> listing) {
        if (!listing) {
          offerFound({});  // no such folder: nothing to offer
          return;
        }
        offerFound(listing->folders);
        if (listing->toLookAt.empty()) return;
        m_work.run(
            BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
            [folder, folders = listing->folders,
             toLookAt = std::move(listing->toLookAt)](std::stop_token) {
              std::vector<std::string> names = folders;
              for (const std::string& name : toLookAt) {
                if (FolderListing::leadsToFolder(folder / name)) names.push_back(name);
              }
              return names;
            },
            offerFound);
      });
}

void FolderDialog::offer(const QString& base, const std::vector<std::string>& names) {
  std::vector<std::pair<std::u32string, std::string>> sorted;
  for (const std::string& name : names) {
    if (FolderListing::isHidden(name) && !m_model->hiddenShown()) continue;
    sorted.emplace_back(unicode::codePoints(unicode::lowercased(name)), name);
  }
  std::sort(sorted.begin(), sorted.end(), [](const auto& left, const auto& right) {
    return listedBefore(left.first, left.second, right.first, right.second);
  });
  QStringList offered;
  offered.reserve(static_cast<qsizetype>(sorted.size()));
  for (const auto& [key, name] : sorted) offered.append(base + shownText(name));
  m_offeredBase = base;
  if (offered != m_completions->stringList()) m_completions->setStringList(offered);
  showCompletions();
}

void FolderDialog::offerListed() {
  // The list's own names, already in its order; made again only when the list has changed.
  if (m_offeredBase != QString() || m_offeredGeneration != m_model->generation()) {
    QStringList offered;
    offered.reserve(static_cast<qsizetype>(m_model->folders().size()));
    for (const FolderListModel::Folder& folder : m_model->folders()) {
      if (!folder.hidden || m_model->hiddenShown()) offered.append(folder.shown);
    }
    m_offeredBase = QString();
    m_offeredGeneration = m_model->generation();
    m_completions->setStringList(offered);
  }
  showCompletions();
}

void FolderDialog::showCompletions() {
  const QString typed = m_name->text();
  if (m_tabWaits) {
    // A Tab pressed before these names came completes now, if nothing was typed since.
    if (std::exchange(m_tabWaits, std::nullopt) == typed) {
      tabCompletes();
      return;
    }
  }
  m_completer->setCompletionPrefix(typed);
  if (!m_name->hasFocus()) return;
  if (m_completer->completionCount() > 0 && !typed.isEmpty()) {
    m_completer->complete();
  } else {
    m_completer->popup()->hide();
  }
}

bool FolderDialog::tabCompletes() {
  const QString typed = m_name->text();
  if (typed.isEmpty()) return false;
  const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
  const QString base = slash < 0 ? QString() : typed.left(slash + 1);
  if (m_offeredBase != base) {
    // The names of the folder typed have not come: Tab waits for them in the field.
    m_tabWaits = typed;
    return true;
  }
  const FolderDialogPresenter::TabCompletion completion =
      FolderDialogPresenter::tabCompletion(typed, m_completions->stringList());
  if (completion.text.isEmpty() && !completion.ambiguous) return false;  // nothing to complete
  if (!completion.text.isEmpty()) {
    m_name->setText(completion.text);
    edited(completion.text);
  } else {
    showCompletions();  // the names it may be, to pick from
  }
  return true;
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

void FolderDialog::renamed(const std::string& from, const QString& edited) {
  if (!m_renaming || from != *m_renaming) return;
  m_renaming.reset();
  m_model->setEditable(std::nullopt);
  const QString text = edited.trimmed();
  if (text.isEmpty() || text == shownText(from)) return;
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
  m_up->setEnabled(!m_folder.empty() && m_folder != m_folder.root_path());
  m_newFolder->setEnabled(!m_making && m_listed);
  // Choose answers only what it can: not while a folder chosen is awaited (a hung drive) or
  // one is being made, nor before where drives appear is known unless a whole path is typed.
  m_accept->setEnabled(
      !m_look && !m_making &&
      (!m_folder.empty() || m_name->text().trimmed().startsWith(QLatin1Char('/'))));
}

void FolderDialog::updateLookIn() {
  const QString whole = shownText(m_folder.native());
  const int margins = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_lookIn) +
                      m_lookIn->textMargins().left() + m_lookIn->textMargins().right() + 6;
  m_lookIn->setText(FolderDialogPresenter::lookInText(m_folder, m_lookIn->fontMetrics(),
                                                      m_lookIn->contentsRect().width() - margins));
  m_lookIn->setCursorPosition(0);
  m_lookIn->setToolTip(whole);
}

void FolderDialog::updateNotice() {
  FolderDialogPresenter::Waits waits;
  if (m_look && m_look->waits) waits.looking = m_look->shown;
  if (!m_listed && m_listingWaits) waits.listing = m_folder;
  waits.unanswered = m_unanswered;
  const FolderDialogPresenter::Notice notice = FolderDialogPresenter::notice(waits);
  m_notice->setText(notice.text);
  if (notice.warning) {
    ViewStyle::makeWarning(m_notice);
  } else {
    m_notice->setFont(font());
    ViewStyle::makeSecondary(m_notice);
  }
  m_notice->setVisible(!notice.text.isEmpty());
}

}  // namespace ardentwick
