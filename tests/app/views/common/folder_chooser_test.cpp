#include "app/views/common/folder_chooser.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/views/common/folder_dialog.h"
#include "tests/app/views/common/menu_keys.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;

// Where the desktop mounts removable drives: /run/media/<user>, then /media/<user>, then /media
// (drives mounted as /media/<label>), the first that is a folder; else the home folder.
TEST(FolderChooser, DrivesFolder_RunMediaThenMediaUserThenMediaThenHome) {
  testing::TempTree tree;
  fs::path home = tree.makeFolder("home/dit");
  EXPECT_EQ(drivesFolder(tree.path(), "dit", home), home);
  fs::path media = tree.makeFolder("media/CARD_A").parent_path();
  EXPECT_EQ(drivesFolder(tree.path(), "dit", home), media);
  EXPECT_EQ(drivesFolder(tree.path(), "", home), media);  // no user name
  tree.writeFile("media/dit", "a file, not a folder");
  EXPECT_EQ(drivesFolder(tree.path(), "dit", home), media);
  fs::remove(tree.at("media/dit"));
  fs::path mediaUser = tree.makeFolder("media/dit");
  EXPECT_EQ(drivesFolder(tree.path(), "dit", home), mediaUser);
  fs::path runMedia = tree.makeFolder("run/media/dit");
  EXPECT_EQ(drivesFolder(tree.path(), "dit", home), runMedia);
  EXPECT_EQ(drivesFolder(tree.path(), "", home), media);
}

FolderDialog* openDialog(QWidget& window) {
  for (FolderDialog* dialog : window.findChildren<FolderDialog*>()) {
    if (dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Saves pictures of `dialog` and, on a display, of the screen (with the completion's popup and
// the window manager's frames) in the folder ARDENTWICK_SCREENSHOTS names, if any.
void saveScreen(QWidget& dialog, const char* name) {
  testing::saveScreenshot(dialog, name);
  const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS");
  if (folder == nullptr || QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  QTest::qWait(200);  // the window manager draws its frame
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) +
                                                       QLatin1Char('/') + QString::fromUtf8(name) +
                                                       QStringLiteral("_screen.png"));
}

// The names the list shows, in its order.
QStringList listedNames(QListView* list) {
  QStringList names;
  QAbstractItemModel* model = list->model();
  for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
    names.append(model->index(row, 0, list->rootIndex()).data().toString());
  }
  return names;
}

QPushButton* acceptButton(QDialog* dialog) {
  auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  if (buttons == nullptr) return nullptr;
  for (QAbstractButton* button : buttons->buttons()) {
    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
      return qobject_cast<QPushButton*>(button);
    }
  }
  return nullptr;
}

TEST(FolderChooser, Dialog_IsWindowModalAndAnswersOnce) {
  testing::TempTree tree;
  fs::path start = tree.makeFolder("Drives/Main");
  QWidget window;
  window.show();
  DialogFolderChooser chooser;
  int answers = 0;
  std::optional<fs::path> answer = fs::path("unset");
  FolderRequest request{"Choose", "Choose the folder the project goes in.", false, start};
  chooser.chooseFolder(&window, request, [&](std::optional<fs::path> folder) {
    ++answers;
    answer = folder;
  });
  // The start folder is looked at off the GUI thread: the dialog opens once it is known.
  FolderDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  auto* newFolder = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
  ASSERT_NE(newFolder, nullptr);
  EXPECT_TRUE(newFolder->isHidden());  // no "New Folder"
  // A short window title; what to choose is said whole in the window.
  EXPECT_EQ(dialog->windowTitle(), "Ardentwick");
  auto* message = dialog->findChild<QLabel*>(QStringLiteral("messageLabel"));
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(message->isVisibleTo(dialog));
  EXPECT_EQ(message->text(), "Choose the folder the project goes in.");
  ASSERT_NE(acceptButton(dialog), nullptr);
  EXPECT_EQ(acceptButton(dialog)->text(), "Choose");
  EXPECT_EQ(dialog->folder(), start);
  dialog->reject();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answer, std::nullopt);

  request.canCreateFolders = true;
  chooser.chooseFolder(&window, request, [&](std::optional<fs::path> folder) {
    ++answers;
    answer = folder;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
  EXPECT_FALSE(dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"))->isHidden());
  // A whole path typed or pasted names the folder.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(QString::fromStdString(start.string()));
  QTest::mouseClick(acceptButton(dialog), Qt::LeftButton);
  // The chosen folder is looked at off the GUI thread: the answer comes once it is known.
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 2; }));
  EXPECT_EQ(answer, start);
}

// A name typed into the chooser is taken from the folder it shows; a name of no folder leaves
// the chooser open, saying so, and answers nothing.
TEST(FolderChooser, Dialog_ChoosesATypedFolderAndRefusesAMissingOne) {
  testing::TempTree tree;
  fs::path start = tree.makeFolder("Drives");
  fs::path main = tree.makeFolder("Drives/Main");
  QWidget window;
  window.show();
  DialogFolderChooser chooser;
  int answers = 0;
  std::optional<fs::path> answer;
  chooser.chooseFolder(&window, FolderRequest{"Choose", "Choose", true, start},
                       [&](std::optional<fs::path> folder) {
                         ++answers;
                         answer = folder;
                       });
  FolderDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);

  name->setText(QStringLiteral("Missing"));
  static_cast<QDialog*>(dialog)->accept();
  QMessageBox* warning = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    warning = dialog->findChild<QMessageBox*>();
    return warning != nullptr && warning->isVisible();
  }));
  EXPECT_TRUE(warning->text().contains(QStringLiteral("Missing")));
  saveScreen(*dialog, "folder_chooser_not_found");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(answers, 0);
  warning->accept();

  name->setText(QStringLiteral("Main"));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }));
  EXPECT_EQ(answer, main);
}

// Opened with no folder to start in, the dialog looks for where drives appear on a thread. A
// whole path pasted and chosen before that answer comes is neither ignored nor wiped when the
// dialog then shows the drives.
TEST(FolderChooser, Dialog_APathPastedBeforeTheDrivesAnswerIsKeptAndChosen) {
  testing::TempTree tree;
  const fs::path drives = tree.makeFolder("Drives");
  const fs::path backup = tree.makeFolder("Elsewhere/Backup");
  QWidget window;
  window.show();
  DriveLocations locations;
  locations.drivesFolder = drives;
  locations.browsableRoots = {};
  const QString typed = QString::fromStdString(backup.string());

  for (const bool chooseAtOnce : {false, true}) {
    SCOPED_TRACE(chooseAtOnce ? "chosen at once" : "chosen once the drives show");
    auto* dialog =
        new FolderDialog(&window, FolderRequest{"Choose", "Choose", false, {}}, {}, locations);
    dialog->open();
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // No event has been handled yet: the drives' folder has not come back.
    name->setText(typed);
    if (!chooseAtOnce) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->folder() == drives && dialog->listed(); }));
      EXPECT_EQ(name->text().toStdString(), backup.string());
    }
    const QPointer<FolderDialog> open(dialog);
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !open->isVisible(); }));
    EXPECT_EQ(open->result(), QDialog::Accepted);
    EXPECT_EQ(open->chosen(), backup);
    delete dialog;
  }
}

// Opened from a remembered folder whose name is not UTF-8 (or one inside such a folder), the
// chooser starts in it, not in the working folder, and lists what it holds.
TEST(FolderChooser, Dialog_StartsInAFolderWhoseNameIsNotUtf8) {
  testing::TempTree tree;
  const fs::path parent = tree.makeFolder("Shoots");
  const fs::path odd = parent / std::string("Caf\xe9 Night");
  fs::create_directories(odd / "Day 1" / "A001");
  QWidget window;
  window.show();
  DialogFolderChooser chooser;
  for (const auto& [start, holds] : {std::pair{odd, QStringLiteral("Day 1")},
                                     std::pair{odd / "Day 1", QStringLiteral("A001")}}) {
    SCOPED_TRACE(start.string());
    chooser.chooseFolder(&window, FolderRequest{"Choose", "Choose", false, start},
                         [](std::optional<fs::path>) {});
    FolderDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
    EXPECT_EQ(dialog->folder(), start);
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    const QStringList expected{holds};  // a structured binding is no lambda capture for clang 14
    EXPECT_TRUE(QTest::qWaitFor([&] { return listedNames(list) == expected; }))
        << listedNames(list).join(QStringLiteral(", ")).toStdString();
    dialog->reject();
  }
}

// A card as a camera leaves it, with a folder whose name is not UTF-8 (made by a camera or an
// old system), a hidden folder and files; the chooser opened on it.
class CardChooser {
 public:
  CardChooser() {
    card = tree.makeFolder("CARD");
    odd = card / std::string("A\xff");
    fs::create_directories(odd / "Day 1");
    tree.makeFolder("CARD/Clips/Day 1");
    tree.makeFolder("CARD/Clips/Day 2");
    tree.makeFolder("CARD/.Trashes");
    tree.writeFile("CARD/A\xff.txt", "a file, not a folder");
    tree.writeFile("CARD/Clips.MP4", "a file, not a folder");
    window.show();
  }

  // Opens the chooser on the card, with or without its "New Folder" button, and waits for its
  // list.
  void open(bool canCreateFolders = false) {
    chooser.chooseFolder(&window, FolderRequest{"Choose", "Choose", canCreateFolders, card},
                         [this](std::optional<fs::path> folder) {
                           answer = folder;
                           ++answers;
                         });
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
    list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->listed(); }));
  }

  QModelIndex rowNamed(const QString& shown) const {
    const int row = static_cast<int>(listedNames(list).indexOf(shown));
    return row < 0 ? QModelIndex() : list->model()->index(row, 0, list->rootIndex());
  }

  bool answered() {
    return QTest::qWaitFor([&] { return answers > 0; });
  }

  testing::TempTree tree;
  fs::path card;
  fs::path odd;
  QWidget window;
  DialogFolderChooser chooser;
  FolderDialog* dialog = nullptr;
  QListView* list = nullptr;
  QLineEdit* name = nullptr;
  std::optional<fs::path> answer;
  int answers = 0;
};

// A double click as the user makes it: a press and release, then the second press.
void doubleClick(QListView* list, const QModelIndex& index) {
  const QPoint at = list->visualRect(index).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

const QString kOddShown = QStringLiteral("A\uFFFD");

// The folder whose name is not UTF-8 is listed with U+FFFD for its invalid byte, among the
// other folders (no file, no hidden folder), and chosen by its real bytes: selected in the
// list, or named in the field as shown.
TEST(FolderChooser, Dialog_ListsAFolderWhoseNameIsNotUtf8) {
  CardChooser c;
  ASSERT_NO_FATAL_FAILURE(c.open());
  EXPECT_EQ(listedNames(c.list), (QStringList{kOddShown, QStringLiteral("Clips")}));
  const QModelIndex odd = c.rowNamed(kOddShown);
  ASSERT_TRUE(odd.isValid());
  c.list->selectionModel()->setCurrentIndex(odd, QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(c.name->text(), kOddShown);
  saveScreen(*c.dialog, "folder_chooser_list");
  QTest::mouseClick(acceptButton(c.dialog), Qt::LeftButton);
  ASSERT_TRUE(c.answered());
  ASSERT_TRUE(c.answer.has_value());
  EXPECT_EQ(c.answer->native(), c.odd.native());

  ASSERT_NO_FATAL_FAILURE(c.open());
  c.name->setFocus();
  c.name->setText(kOddShown);
  QTest::keyClick(c.name, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.answers == 2; }));
  ASSERT_TRUE(c.answer.has_value());
  EXPECT_EQ(c.answer->native(), c.odd.native());

  // Two names shown alike: each is chosen by its own bytes from the list, and the text alone
  // names neither.
  const fs::path other = c.card / std::string("A\xfe");
  fs::create_directory(other);
  ASSERT_NO_FATAL_FAILURE(c.open());
  EXPECT_EQ(listedNames(c.list), (QStringList{kOddShown, kOddShown, QStringLiteral("Clips")}));
  std::vector<std::string> chosen;
  for (int row : {0, 1}) {
    if (row == 1) {
      ASSERT_NO_FATAL_FAILURE(c.open());
    }
    c.list->selectionModel()->setCurrentIndex(c.list->model()->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect);
    const int before = c.answers;
    QTest::mouseClick(acceptButton(c.dialog), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.answers > before; }));
    ASSERT_TRUE(c.answer.has_value());
    chosen.push_back(c.answer->native());
  }
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<std::string>{other.native(), c.odd.native()}));
  ASSERT_NO_FATAL_FAILURE(c.open());
  c.name->setFocus();
  c.name->setText(kOddShown);
  QTest::keyClick(c.name, Qt::Key_Return);
  QMessageBox* warning = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    warning = c.dialog->findChild<QMessageBox*>();
    return warning != nullptr && warning->isVisible();
  }));
  warning->accept();
  EXPECT_TRUE(c.dialog->isVisible());
  EXPECT_EQ(c.answers, 4);  // nothing chosen
}

// As a user drives it: a double click opens a folder (this one too), the parent button and
// ".." go back up, Return chooses what the dialog names (the folder shown when nothing is),
// Escape cancels.
TEST(FolderChooser, Dialog_OpensFoldersByDoubleClickAndAnswersReturnAndEscape) {
  CardChooser c;
  ASSERT_NO_FATAL_FAILURE(c.open());
  const QModelIndex odd = c.rowNamed(kOddShown);
  ASSERT_TRUE(odd.isValid());
  doubleClick(c.list, odd);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
  EXPECT_EQ(c.dialog->folder().native(), c.odd.native());
  EXPECT_EQ(listedNames(c.list), QStringList{QStringLiteral("Day 1")});
  auto* lookIn = c.dialog->findChild<QLineEdit*>(QStringLiteral("lookInField"));
  ASSERT_NE(lookIn, nullptr);
  EXPECT_TRUE(lookIn->text().endsWith(QStringLiteral("/CARD/") + kOddShown));

  QTest::mouseClick(c.dialog->findChild<QToolButton*>(QStringLiteral("toParentButton")),
                    Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
  EXPECT_EQ(c.dialog->folder(), c.card);
  doubleClick(c.list, c.rowNamed(QStringLiteral("Clips")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
  EXPECT_EQ(c.dialog->folder(), c.card / "Clips");
  c.name->setFocus();
  QTest::keyClicks(c.name, QStringLiteral(".."));
  QTest::keyClick(c.name, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
  EXPECT_EQ(c.dialog->folder(), c.card);
  EXPECT_EQ(c.answers, 0);

  // Tab goes from the name to the buttons, the parent button, the places and the list.
  auto* buttons = c.dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  ASSERT_NE(buttons, nullptr);
  auto* places = c.dialog->findChild<QWidget*>(QStringLiteral("placesList"));
  ASSERT_NE(places, nullptr);
  const std::vector<QWidget*> chain = {
      acceptButton(c.dialog),
      buttons->button(QDialogButtonBox::Cancel),
      c.dialog->findChild<QToolButton*>(QStringLiteral("toParentButton")),
      places,
      c.list,
      c.name};
  c.name->setFocus();
  for (QWidget* next : chain) {
    QTest::keyClick(c.dialog->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(c.dialog->focusWidget(), next) << next->objectName().toStdString();
  }

  // Nothing selected or typed: Return chooses the folder shown.
  c.list->setFocus();
  c.list->selectionModel()->clearSelection();
  QTest::keyClick(c.list, Qt::Key_Return);
  ASSERT_TRUE(c.answered());
  EXPECT_EQ(c.answer, c.card);

  ASSERT_NO_FATAL_FAILURE(c.open());
  QTest::keyClick(c.name, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.answers == 2; }));
  EXPECT_EQ(c.answer, std::nullopt);
}

// A name typed is completed from the dialog's own listing: the folder shown's subfolders, and
// after a "/" those of the folder typed.
TEST(FolderChooser, Dialog_CompletesATypedNameFromItsOwnListing) {
  CardChooser c;
  ASSERT_NO_FATAL_FAILURE(c.open());
  QCompleter* completer = c.name->completer();
  ASSERT_NE(completer, nullptr);
  const auto offered = [&] {
    QStringList names;
    for (bool more = completer->setCurrentRow(0); more;
         more = completer->setCurrentRow(completer->currentRow() + 1)) {
      names.append(completer->currentCompletion());
    }
    return names;
  };
  c.name->setFocus();
  QTest::keyClicks(c.name, QStringLiteral("cl"));  // in any case
  EXPECT_TRUE(QTest::qWaitFor([&] { return offered() == QStringList{QStringLiteral("Clips")}; }))
      << offered().join(QStringLiteral(", ")).toStdString();
  c.name->clear();
  QTest::keyClicks(c.name, QStringLiteral("Clips/"));
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return offered() == QStringList{QStringLiteral("Clips/Day 1"), QStringLiteral("Clips/Day 2")};
  })) << offered().join(QStringLiteral(", ")).toStdString();
  saveScreen(*c.dialog, "folder_chooser_completion");
  // Back in the folder shown, and into the typed folder again.
  for (int key = 0; key < 4; ++key) QTest::keyClick(c.name, Qt::Key_Backspace);
  EXPECT_TRUE(QTest::qWaitFor([&] { return offered() == QStringList{QStringLiteral("Clips")}; }))
      << offered().join(QStringLiteral(", ")).toStdString();
  QTest::keyClicks(c.name, QStringLiteral("ips/"));
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return offered() == QStringList{QStringLiteral("Clips/Day 1"), QStringLiteral("Clips/Day 2")};
  })) << offered().join(QStringLiteral(", ")).toStdString();
  // A whole path from elsewhere.
  c.name->clear();
  QTest::keyClicks(c.name, QString::fromStdString((c.card / "Clips").string()) + "/Day 2");
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return offered() == QStringList{QString::fromStdString((c.card / "Clips/Day 2").string())};
  })) << offered().join(QStringLiteral(", ")).toStdString();
  completer->popup()->hide();
  QTest::keyClick(c.name, Qt::Key_Return);
  ASSERT_TRUE(c.answered());
  EXPECT_EQ(c.answer, c.card / "Clips/Day 2");
}

// The keyboard as a user of folder choosers has it: Backspace (outside the name field) and
// Alt+Up go to the parent folder, Ctrl+H shows the hidden folders and hides them again.
TEST(FolderChooser, Dialog_GoesUpByBackspaceAndAltUpAndShowsHiddenFoldersByCtrlH) {
  CardChooser c;
  ASSERT_NO_FATAL_FAILURE(c.open());
  struct Case {
    const char* keys;
    QWidget* from;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  for (const Case& each : {Case{"Backspace in the list", c.list, Qt::Key_Backspace, Qt::NoModifier},
                           Case{"Alt+Up in the list", c.list, Qt::Key_Up, Qt::AltModifier},
                           Case{"Alt+Up in the name field", c.name, Qt::Key_Up, Qt::AltModifier}}) {
    SCOPED_TRACE(each.keys);
    c.dialog->showFolder(c.card / "Clips/Day 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
    each.from->setFocus();
    QTest::keyClick(each.from, each.key, each.modifiers);
    EXPECT_EQ(c.dialog->folder(), c.card / "Clips");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
    EXPECT_EQ(listedNames(c.list), (QStringList{QStringLiteral("Day 1"), QStringLiteral("Day 2")}));
  }
  // Backspace in the name field edits the name.
  c.name->setFocus();
  QTest::keyClicks(c.name, QStringLiteral("Day"));
  QTest::keyClick(c.name, Qt::Key_Backspace);
  EXPECT_EQ(c.name->text(), QStringLiteral("Da"));
  EXPECT_EQ(c.dialog->folder(), c.card / "Clips");

  // The hidden folder is listed only while Ctrl+H says so, from the list or the name field.
  c.dialog->showFolder(c.card);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
  EXPECT_EQ(listedNames(c.list), (QStringList{kOddShown, QStringLiteral("Clips")}));
  QTest::keyClick(c.name, Qt::Key_H, Qt::ControlModifier);
  EXPECT_EQ(listedNames(c.list),
            (QStringList{QStringLiteral(".Trashes"), kOddShown, QStringLiteral("Clips")}));
  c.list->setFocus();
  QTest::keyClick(c.list, Qt::Key_H, Qt::ControlModifier);
  EXPECT_EQ(listedNames(c.list), (QStringList{kOddShown, QStringLiteral("Clips")}));
  EXPECT_EQ(c.answers, 0);
}

// Return after a path typed while its completions are open chooses at once, as it does with
// them closed; a name typed with a "/" at its end is opened, not chosen.
TEST(FolderChooser, Dialog_ReturnChoosesATypedPathAtOnceAndOpensOneEndingInASlash) {
  CardChooser c;
  ASSERT_NO_FATAL_FAILURE(c.open());
  QCompleter* completer = c.name->completer();
  ASSERT_NE(completer, nullptr);
  // Keys go where the user's keys go: to the completions while they are open.
  const auto pressReturn = [&] {
    QWidget* popup = QApplication::activePopupWidget();
    QTest::keyClick(popup != nullptr ? popup : static_cast<QWidget*>(c.name), Qt::Key_Return);
    // The offscreen platform leaves a closed popup's window the active one; a desktop gives
    // the dialog its keys back.
    if (popup != nullptr && c.dialog->isVisible() && !c.dialog->isActiveWindow()) {
      c.dialog->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(c.dialog));
    }
  };

  c.name->setFocus();
  QTest::keyClicks(c.name, QStringLiteral("Clips/"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }));
  pressReturn();
  EXPECT_TRUE(QTest::qWaitFor([&] { return c.dialog->folder() == c.card / "Clips"; }))
      << c.dialog->folder();
  EXPECT_EQ(c.answers, 0);
  EXPECT_TRUE(c.name->text().isEmpty());

  // A whole path, and a listed name shown with U+FFFD for its invalid byte.
  QTest::keyClicks(c.name, QString::fromStdString(c.card.string()) + QStringLiteral("/"));
  pressReturn();
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->folder() == c.card && c.dialog->listed(); }))
      << c.dialog->folder();
  c.name->setText(kOddShown + QStringLiteral("/"));  // pasted: U+FFFD is no key
  pressReturn();
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->folder() == c.odd && c.dialog->listed(); }))
      << c.dialog->folder();
  EXPECT_EQ(listedNames(c.list), QStringList{QStringLiteral("Day 1")});
  EXPECT_EQ(c.answers, 0);

  // The offscreen platform may leave a closed popup's window the active one: the user types
  // into the dialog's field.
  c.dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(c.dialog));
  c.name->setFocus();
  QTest::keyClicks(c.name, QString::fromStdString((c.card / "Clips").string()) + "/Day 2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }));
  saveScreen(*c.dialog, "folder_chooser_typed_path");
  pressReturn();
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.answers == 1; }, 3000));
  EXPECT_EQ(c.answer, c.card / "Clips/Day 2");
}

// Where the request allows, "New Folder" makes an empty folder in the folder shown and lets the
// user name it in the list; a name already taken is refused and nothing is replaced.
TEST(FolderChooser, Dialog_MakesANewFolderAndNamesItWithoutReplacingAnother) {
  CardChooser c;
  ASSERT_NO_FATAL_FAILURE(c.open(true));
  auto* newFolder = c.dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
  ASSERT_NE(newFolder, nullptr);
  QTest::mouseClick(newFolder, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::is_directory(c.card / "New Folder"); }));
  QLineEdit* editor = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    editor = c.list->viewport()->findChild<QLineEdit*>();
    return editor != nullptr && editor->isVisible();
  }));
  EXPECT_EQ(editor->text(), QStringLiteral("New Folder"));
  saveScreen(*c.dialog, "folder_chooser_new_folder");
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("Day 3"));
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::is_directory(c.card / "Day 3"); }));
  EXPECT_FALSE(fs::exists(c.card / "New Folder"));
  // Listed again, with the new folder selected under its name (not edited any more).
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return c.dialog->listed() && c.name->text() == QStringLiteral("Day 3") &&
           listedNames(c.list).contains(QStringLiteral("Day 3"));
  })) << c.name->text().toStdString();
  for (auto* open : c.list->viewport()->findChildren<QLineEdit*>()) EXPECT_FALSE(open->isVisible());

  // Named as a folder already there: that folder keeps what it holds.
  QTest::mouseClick(newFolder, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    editor = nullptr;
    for (auto* open : c.list->viewport()->findChildren<QLineEdit*>()) {
      if (open->isVisible() && open->text() == QStringLiteral("New Folder")) editor = open;
    }
    return editor != nullptr;
  }));
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("Clips"));
  QTest::keyClick(editor, Qt::Key_Return);
  QMessageBox* warning = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    warning = c.dialog->findChild<QMessageBox*>();
    return warning != nullptr && warning->isVisible();
  }));
  warning->accept();
  EXPECT_TRUE(fs::is_directory(c.card / "New Folder"));
  EXPECT_TRUE(fs::is_directory(c.card / "Clips/Day 1"));
  EXPECT_EQ(c.answers, 0);
}

// Counts the folder icons the style makes.
class IconCountingStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (icon == SP_DirIcon) ++folderIcons;
    return QProxyStyle::standardIcon(icon, option, widget);
  }
  mutable int folderIcons = 0;
};

// The application's style, counting folder icons, while the test runs.
class CountedStyle {
 public:
  CountedStyle() : m_before(QApplication::style()->name()) {
    m_style = new IconCountingStyle(QStyleFactory::create(m_before));
    QApplication::setStyle(m_style);  // the application owns it
  }
  ~CountedStyle() { QApplication::setStyle(m_before); }
  int folderIcons() const { return m_style->folderIcons; }

 private:
  QString m_before;
  IconCountingStyle* m_style = nullptr;
};

// A big folder costs the window no more than a small one: every row shows one shared icon and
// is drawn from the listing as it is painted; names that answer apart (links) are put in place
// in batches, not one insertion each.
TEST(FolderChooser, Dialog_ListsThousandsOfFoldersWithOneIconAndInsertsLookedAtNamesInBatches) {
  constexpr int kFolders = 2000;
  constexpr int kLinks = 300;
  testing::TempTree tree;
  const fs::path many = tree.makeFolder("MANY");
  for (int at = 0; at < kFolders; ++at) fs::create_directory(many / ("Day " + std::to_string(at)));
  const fs::path links = tree.makeFolder("LINKS");
  for (int at = 0; at < kLinks; ++at) {
    fs::create_directory_symlink(many / ("Day " + std::to_string(at)),
                                 links / ("Link " + std::to_string(at)));
  }
  CountedStyle style;
  QWidget window;
  window.show();
  DialogFolderChooser chooser;
  chooser.chooseFolder(&window, FolderRequest{"Choose", "Choose", false, many},
                       [](std::optional<fs::path>) {});
  FolderDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
  auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == kFolders; }, 60'000))
      << list->model()->rowCount();
  QTest::qWait(50);  // painted
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("Day 0"));
  EXPECT_LE(style.folderIcons(), 2) << "folder icons made for " << kFolders << " folders";
  saveScreen(*dialog, "folder_chooser_many");

  int insertions = 0;
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
  dialog->showFolder(links);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == kLinks; }, 60'000))
      << list->model()->rowCount();
  QStringList expected;
  for (int at = 0; at < kLinks; ++at) expected.append(QStringLiteral("Link %1").arg(at));
  expected.sort(Qt::CaseInsensitive);
  EXPECT_EQ(listedNames(list), expected);
  EXPECT_LT(insertions, kLinks / 6) << "insertions for " << kLinks << " names looked at apart";
  dialog->reject();
}

// Tab completes the name typed as far as the folders it may name agree, with a "/" after a
// folder it names alone, and keeps the keys in the field; with nothing typed it moves on.
TEST(FolderChooser, Dialog_TabCompletesTheTypedNameAndKeepsTheFocus) {
  CardChooser c;
  c.tree.makeFolder("media/SHUTTLE/Jobs");
  c.tree.makeFolder("media/SSD");
  ASSERT_NO_FATAL_FAILURE(c.open());
  const QString media = QString::fromStdString(c.tree.at("media").string());
  struct Case {
    const char* what;
    QString typed;      // from an empty field
    QString completed;  // after Tab
  };
  for (const Case& each : {
           Case{"a whole path", media + QStringLiteral("/SH"), media + QStringLiteral("/SHUTTLE/")},
           Case{"in any case", media + QStringLiteral("/sh"), media + QStringLiteral("/SHUTTLE/")},
           Case{"a name in the folder shown", QStringLiteral("Cl"), QStringLiteral("Clips/")},
           Case{"as far as the names agree", QStringLiteral("Clips/d"),
                QStringLiteral("Clips/Day ")},
           Case{"a folder already whole", QStringLiteral("Clips/Day 2"),
                QStringLiteral("Clips/Day 2/")},
       }) {
    SCOPED_TRACE(each.what);
    c.name->clear();
    c.name->setFocus();
    QTest::keyClicks(c.name, each.typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.name->text() == each.completed; }))
        << c.name->text().toStdString();
    EXPECT_EQ(c.dialog->focusWidget(), c.name);
    if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
  }
  // The keys after Tab go on in the field, and Tab completes again there.
  c.name->clear();
  c.name->setFocus();
  QTest::keyClicks(c.name, media + QStringLiteral("/SH"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.name->text().endsWith(QStringLiteral("SHUTTLE/")); }));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("J"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return c.name->text() == media + QStringLiteral("/SHUTTLE/Jobs/");
  })) << c.name->text().toStdString();
  saveScreen(*c.dialog, "folder_chooser_tab");
  if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
  QTest::keyClick(c.name, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return c.dialog->folder() == c.tree.at("media/SHUTTLE/Jobs");
  })) << c.dialog->folder();
  EXPECT_EQ(c.answers, 0);
}

// The suggestions close when the field is emptied and when a folder is opened.
TEST(FolderChooser, Dialog_SuggestionsCloseWhenTheFieldIsEmptiedOrAFolderOpens) {
  CardChooser c;
  ASSERT_NO_FATAL_FAILURE(c.open());
  QCompleter* completer = c.name->completer();
  ASSERT_NE(completer, nullptr);
  c.name->setFocus();
  QTest::keyClicks(c.name, QStringLiteral("Cl"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }));
  c.name->selectAll();
  QTest::keyClick(completer->popup(), Qt::Key_Delete);
  QTest::qWait(100);
  EXPECT_FALSE(completer->popup()->isVisible()) << "emptied";
  EXPECT_TRUE(c.name->text().isEmpty());

  // Return on a folder typed whose suggestions come while it is looked at: the folder opens
  // once it answers, and the suggestions of the folder left go.
  if (!c.dialog->isActiveWindow()) c.dialog->activateWindow();
  c.name->setFocus();
  QTest::keyClicks(c.name, QStringLiteral("Clips/"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }));
  c.dialog->showFolder(c.card / "Clips");  // as the look's answer opens it
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
  QTest::qWait(100);
  EXPECT_FALSE(completer->popup()->isVisible()) << "a folder opened";
  EXPECT_TRUE(c.name->text().isEmpty());
}

// "Look in" keeps the folder's own name whole and shortens the path before it in the middle,
// with the whole path in its tooltip; wide enough, it shows the whole path.
TEST(FolderChooser, Dialog_LookInKeepsTheFolderNameWholeAndCutsTheMiddleOfTheRest) {
  CardChooser c;
  const fs::path deep = c.tree.makeFolder(
      "CARD/An archive of every shooting day of the production/Second unit footage from the "
      "islands/Camera original files as they came/Day 14 pickups");
  ASSERT_NO_FATAL_FAILURE(c.open());
  c.dialog->showFolder(deep);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.dialog->listed(); }));
  auto* lookIn = c.dialog->findChild<QLineEdit*>(QStringLiteral("lookInField"));
  ASSERT_NE(lookIn, nullptr);
  QTest::qWait(20);
  const QString whole = QString::fromStdString(deep.string());
  EXPECT_TRUE(lookIn->text().endsWith(QStringLiteral("/Day 14 pickups")))
      << lookIn->text().toStdString();
  EXPECT_TRUE(lookIn->text().contains(QChar(0x2026))) << lookIn->text().toStdString();
  EXPECT_TRUE(lookIn->text().startsWith(QStringLiteral("/"))) << lookIn->text().toStdString();
  EXPECT_LE(lookIn->fontMetrics().horizontalAdvance(lookIn->text()), lookIn->width());
  EXPECT_EQ(lookIn->toolTip(), whole);
  saveScreen(*c.dialog, "folder_chooser_look_in");
  c.dialog->resize(lookIn->fontMetrics().horizontalAdvance(whole) + 400, c.dialog->height());
  EXPECT_TRUE(QTest::qWaitFor([&] { return lookIn->text() == whole; }))
      << lookIn->text().toStdString();
}

}  // namespace
}  // namespace ardentwick
