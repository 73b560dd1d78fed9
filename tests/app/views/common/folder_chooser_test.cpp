#include "app/views/common/folder_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <optional>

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

QFileDialog* openDialog(QWidget& window) {
  for (QFileDialog* dialog : window.findChildren<QFileDialog*>()) {
    if (dialog->isVisible()) return dialog;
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
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));  // no "New Folder"
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_EQ(dialog->windowTitle(), "Choose the folder the project goes in.");
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
  EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), start);
  dialog->reject();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answer, std::nullopt);

  request.canCreateFolders = true;
  chooser.chooseFolder(&window, request, [&](std::optional<fs::path> folder) {
    ++answers;
    answer = folder;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
  EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
  // The dialog opened in an earlier turn and its name field has the focus, which selectFile
  // leaves as typed.
  if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    name->clearFocus();
  }
  dialog->selectFile(QString::fromStdString(start.string()));
  static_cast<QDialog*>(dialog)->accept();  // the Choose button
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
  QFileDialog* dialog = nullptr;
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
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(answers, 0);
  warning->accept();

  name->setText(QStringLiteral("Main"));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }));
  EXPECT_EQ(answer, main);
}

// Opened from a remembered folder whose name is not UTF-8 (or one inside such a folder), the
// chooser starts in the nearest folder above it that it can show, not the working folder.
TEST(FolderChooser, Dialog_StartsAboveAFolderWhoseNameIsNotUtf8) {
  testing::TempTree tree;
  const fs::path parent = tree.makeFolder("Shoots");
  const fs::path odd = parent / std::string("Caf\xe9 Night");
  fs::create_directories(odd / "Day 1");
  QWidget window;
  window.show();
  DialogFolderChooser chooser;
  for (const fs::path& start : {odd, odd / "Day 1"}) {
    SCOPED_TRACE(start.string());
    chooser.chooseFolder(&window, FolderRequest{"Choose", "Choose", false, start},
                         [](std::optional<fs::path>) {});
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = openDialog(window)) != nullptr; }));
    EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), parent);
    dialog->reject();
  }
}

}  // namespace
}  // namespace ardentwick
