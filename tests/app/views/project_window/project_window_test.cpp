// The project window driven as a user would on the offscreen platform: the Offload button, the
// alerts and the duplicate sheet, drops, reveals, the tabs the other views plug into.

#include "app/views/project_window/project_window_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/shell/project_window_assembly.h"
#include "app/shell/question_dialog.h"
#include "app/views/common/elided_label.h"
#include "app/views/reports/reports_tab_view.h"
#include "app/views/sidebar/sidebar_view.h"
#include "tests/app/views/project_window/project_window_fixture.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

class ProjectWindowTest : public ::testing::Test, public testing::ProjectWindowFixture {
 protected:
  // Searches the whole tree below the window, by type and object name together. A miss is reported
  // with EXPECT, which does not stop the test, and the null pointer is still returned, so a caller
  // that dereferences the result at once depends on the name being there.
  template <typename Widget>
  static Widget* child(QWidget& window, const char* name) {
    auto* widget = window.findChild<Widget*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
};

TEST_F(ProjectWindowTest, TitleSubtitleAndToolbar) {
  m_model.setCurrentDay(std::nullopt);  // no day folder yet: today's date
  auto window = makeWindow();
  EXPECT_EQ(window->windowTitle(), "Shoot");
  EXPECT_EQ(child<ElidedLabel>(*window, "projectTitle")->text(), "Shoot");
  QLocale locale;
  EXPECT_EQ(child<QLabel>(*window, "projectSubtitle")->text(),
            ProjectWindowPresenter::dateText(QDate::currentDate(), locale));
  // The folder's date differs from today's on purpose: the number in "Day 3" comes from the
  // folder, while the date after it is still the current one, not 2020-01-01.
  m_model.setCurrentDay(Layout::DayFolder{3, "2020-01-01"});
  EXPECT_EQ(child<QLabel>(*window, "projectSubtitle")->text(),
            "Day 3, " + ProjectWindowPresenter::dateText(QDate::currentDate(), locale));
  EXPECT_GE(window->minimumWidth(), 900);
  EXPECT_GE(window->minimumHeight(), 560);
  child<QToolButton>(*window, "settingsButton")->click();
  EXPECT_EQ(settingsShown, 1);
  std::vector<QString> segments;
  for (const char* name : {"transfersTab", "proxiesTab", "syncTab", "reportsTab"}) {
    segments.push_back(child<QToolButton>(*window, name)->text());
  }
  EXPECT_EQ(segments, (std::vector<QString>{"Transfers", "Proxies", "Sync", "Reports"}));
  EXPECT_EQ(child<QWidget>(*window, "tabSwitcher")->accessibleName(), "View");
}

TEST_F(ProjectWindowTest, OffloadButtonIsEnabledAndProminentOnlyWhileASourceIsReady) {
  auto window = makeWindow();
  auto* offload = child<QPushButton>(*window, "offloadButton");
  EXPECT_EQ(offload->toolTip(), "Copy and verify the cards on every drive");
  EXPECT_FALSE(offload->isEnabled());
  EXPECT_FALSE(offload->property("prominent").toBool());
  // Ctrl+Return is the button's own shortcut, so it goes with the button's enablement.
  EXPECT_EQ(offload->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));

  DetectedSource scanning = readyCard("A001");
  scanning.isScanning = true;
  m_model.setSources({scanning});
  EXPECT_FALSE(offload->isEnabled());
  // One ready card is enough: A001 is still scanning, yet A002 beside it turns the button on.
  // Taking A002 away again further down turns it off.
  m_model.setSources({scanning, readyCard("A002")});
  EXPECT_TRUE(offload->isEnabled());
  EXPECT_TRUE(offload->property("prominent").toBool());
  offload->click();
  // Each press records whether it carried the single-drive confirmation. A plain click on the
  // button records false; only the answer to the question yields true.
  EXPECT_EQ(confirmedAtOffload, (std::vector<bool>{false}));
  m_model.setSources({scanning});
  EXPECT_FALSE(offload->isEnabled());
  EXPECT_FALSE(offload->property("prominent").toBool());
}

TEST_F(ProjectWindowTest, TheThreeAlertsAreAskedAndDismissingClearsThem) {
  auto window = makeWindow();
  struct Case {
    PendingAlert alert;
    QString title;
    QString message;
    QStringList buttons;
  };
  // Each row pairs an alert with the exact words expected. Shortfalls become one line per drive in
  // decimal units: 3'000'000 bytes read "3 MB" and 1'000 bytes read "1 KB". An alert without
  // details has an empty message.
  for (const Case& c : std::vector<Case>{
           {PendingAlert{PendingAlert::InsufficientSpace{
                {Shortfall{"Main", 3'000'000}, Shortfall{"Backup", 1'000}}}},
            "There isn't enough space to start.",
            "Main needs 3 MB more\nBackup needs 1 KB more",
            {"OK"}},
           {PendingAlert{PendingAlert::SingleDrive{}},
            "You're only backing up to one drive. Are you sure?",
            "",
            {"Offload to One Drive", "Cancel"}},
           {PendingAlert{PendingAlert::NoDestinations{}},
            "Connect a destination drive.",
            "None of this project's drives are connected.",
            {"OK"}},
       }) {
    // The asker's log runs on across the rows, so each row is measured against the count before
    // it.
    std::size_t before = asker.asked().size();
    // The answer is the index of the last button: one button gives 0, "OK", and two give 1,
    // "Cancel". It has to be scripted before the alert is set, because the question is expected to
    // be asked inside that call.
    asker.script({Answer{static_cast<int>(c.buttons.size()) - 1, false}});  // OK, or Cancel
    m_model.setPendingAlert(c.alert);
    ASSERT_EQ(asker.asked().size(), before + 1) << c.title.toStdString();
    EXPECT_EQ(asker.asked().back().title, c.title);
    EXPECT_EQ(asker.asked().back().message, c.message);
    EXPECT_EQ(asker.asked().back().buttons, c.buttons);
    // The alert is cleared after the answer, not within the call that set it. Waiting here also
    // keeps the next row from setting its alert over one that is still pending.
    ASSERT_TRUE(waitUntil([&] { return !m_model.pendingAlert(); })) << c.title.toStdString();
  }
  // Cancel started nothing.
  QTest::qWait(10);
  // The confirmed offload runs after the dismissal, so an empty list proves something only once
  // the event loop has had time to run one.
  EXPECT_TRUE(confirmedAtOffload.empty());
}

// The single-drive question in the question dialog the window shows: "Offload to One Drive",
// the default, at the trailing end, is what Return presses; "Cancel" is what Escape answers.
TEST_F(ProjectWindowTest, TheSingleDriveQuestionTakesReturnForTheOffloadAndEscapeForCancel) {
  // Declared before the window because the window's services point at it: locals are destroyed in
  // reverse order, so the asker outlives the window.
  DialogAsker dialogs;
  ProjectWindowServices withDialogs = services();
  withDialogs.asker = &dialogs;
  ProjectWindow window(m_model, m_drives.project(), operations(), withDialogs, {});
  window.show();
  // The two need each other. The window takes the asker when it is built, so the asker can learn
  // its window only afterwards, and must do so before the first question.
  dialogs.setWindow(&window);
  // Escape goes first because the record of offloads is never cleared here: it must still be empty
  // after Escape, and then hold the single true that Return adds.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
    m_model.setPendingAlert(PendingAlert{PendingAlert::SingleDrive{}});
    ASSERT_TRUE(waitUntil([&] { return !dialogs.showing().empty(); }));
    QuestionDialog* question = dialogs.showing().front();
    // The number in the object name is the button's place in the question's list, the same index a
    // scripted answer uses: 0 is the offload and 1 is Cancel.
    auto* offload = question->findChild<QPushButton*>(QStringLiteral("questionButton0"));
    auto* cancel = question->findChild<QPushButton*>(QStringLiteral("questionButton1"));
    ASSERT_NE(offload, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(offload->text(), QStringLiteral("Offload to One Drive"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(offload->isDefault());
    EXPECT_FALSE(cancel->isDefault());
    EXPECT_GT(offload->x(), cancel->x()) << "the default sits at the trailing end";
    // The key goes to whichever widget has the focus, as typing would, and to the dialog itself
    // when nothing has it.
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                           : static_cast<QWidget*>(question),
                    key);
    // Both must be gone before the next round: a dialog still listed would be the one that front()
    // returns, and the alert has to be set anew to raise a second question.
    ASSERT_TRUE(waitUntil([&] { return dialogs.showing().empty() && !m_model.pendingAlert(); }));
    QTest::qWait(20);  // the confirmed offload runs after the dismissal
    EXPECT_EQ(confirmedAtOffload,
              key == Qt::Key_Return ? std::vector<bool>{true} : std::vector<bool>{});
  }
}

TEST_F(ProjectWindowTest, OffloadToOneDriveConfirmsExactlyOneOffloadAfterTheDismissal) {
  auto window = makeWindow();
  std::vector<bool> pendingAtOffload;
  // Samples the alert at the moment the offload runs. Looking after the test's wait could not tell
  // whether the alert was cleared before the offload or after it.
  onOffload = [&] { pendingAtOffload.push_back(m_model.pendingAlert().has_value()); };
  asker.script({Answer{0, false}});
  m_model.setPendingAlert(PendingAlert{PendingAlert::SingleDrive{}});
  ASSERT_TRUE(waitUntil([&] { return !confirmedAtOffload.empty(); }));
  EXPECT_EQ(confirmedAtOffload, (std::vector<bool>{true}));
  // The dismissal had cleared the alert before the offload ran.
  EXPECT_EQ(pendingAtOffload, (std::vector<bool>{false}));
  // The confirmation is good for one offload: the flag is down again once that offload has run.
  EXPECT_FALSE(m_model.offloads().singleDriveConfirmed());
  EXPECT_FALSE(m_model.pendingAlert());

  // A question the confirmed offload raises is shown, not cleared by the dismissal.
  onOffload = [&] { m_model.setPendingAlert(PendingAlert{PendingAlert::NoDestinations{}}); };
  // Two questions will be asked but only one answer is scripted, for the single-drive question.
  // The one the offload raises is left unanswered, so it is expected to be still pending below.
  asker.script({Answer{0, false}});
  m_model.setPendingAlert(PendingAlert{PendingAlert::SingleDrive{}});
  ASSERT_TRUE(waitUntil([&] { return confirmedAtOffload.size() == 2; }));
  EXPECT_EQ(confirmedAtOffload, (std::vector<bool>{true, true}));
  EXPECT_EQ(m_model.pendingAlert(), PendingAlert{PendingAlert::NoDestinations{}});
  EXPECT_EQ(asker.asked().back().title, "Connect a destination drive.");
  EXPECT_FALSE(m_model.offloads().singleDriveConfirmed());

  // The next press of Offload is not confirmed.
  m_model.setSources({readyCard("A001")});
  // The ready source set just before matters: click() does nothing on a disabled button, and
  // back() would then still be the true of the previous offload.
  child<QPushButton>(*window, "offloadButton")->click();
  EXPECT_EQ(confirmedAtOffload.back(), false);
}

TEST_F(ProjectWindowTest, DropsHandOnlyLocalFileUrlsToTheModelInOrder) {
  auto window = makeWindow();
  fs::path file = m_tree.writeFile("cards/clip.mp4", "x");
  fs::path first = m_tree.makeFolder("cards/A001");
  fs::path second = m_tree.makeFolder("cards/A002");
  // The web link stands between local paths, so the expected result shows both that it is left out
  // and that the rest keep their order. The plain file is passed on too: the window sorts by kind
  // of URL, not files from folders.
  QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(file.string())),
                   QUrl("https://example.com/cards/A003"),
                   QUrl::fromLocalFile(QString::fromStdString(first.string())),
                   QUrl::fromLocalFile(QString::fromStdString(second.string()))};

  // Through the platform's drop event on the tab column.
  QWidget* detail = child<QWidget>(*window, "detailColumn");
  // The events keep only a pointer to this data, so it has to live until the drop has been
  // delivered.
  QMimeData data;
  data.setUrls(urls);
  // Events sent directly bypass the platform's drag handling, so the test has to send the enter
  // itself. The enter raises the outline and the targeted state, which the drop then has to take
  // down.
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(detail, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(window->isDropTargeted());
  EXPECT_TRUE(child<QWidget>(*window, "dropOutline")->isVisible());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(detail, &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_FALSE(window->isDropTargeted());
  EXPECT_FALSE(child<QWidget>(*window, "dropOutline")->isVisible());
  EXPECT_EQ(added, (std::vector<fs::path>{file, first, second}));

  // A web link alone names no folder: nothing is added and the drop fails.
  added.clear();
  EXPECT_FALSE(window->drop({QUrl("https://example.com/cards/A003")}));
  EXPECT_TRUE(added.empty());
  EXPECT_FALSE(window->drop({}));
}

TEST_F(ProjectWindowTest, ADropOfAFileAndTwoFoldersListsTwoSourcesAndAWebLinkNone) {
  // Uses the application's own operations instead of the fixture's recording ones, so the dropped
  // paths reach the model and its folder checks really run.
  ProjectWindow window(m_model, m_drives.project(), ProjectWindowAssembly::operations(m_model),
                       services(), {});
  fs::path file = m_tree.writeFile("cards/clip.mp4", "x");
  fs::path first = m_tree.makeFolder("cards/A001");
  fs::path second = m_tree.makeFolder("cards/A002");
  // Only A001 gets a clip. A002 stays empty and is still expected in the list, while the loose
  // file is not.
  m_tree.writeFile("cards/A001/C0001.MP4", "clip");
  auto local = [](const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  };
  EXPECT_TRUE(window.drop({local(file), local(first), local(second)}));
  ASSERT_TRUE(waitUntil([&] { return m_model.sources().size() == 2; }));
  std::vector<fs::path> roots;
  for (const DetectedSource& source : m_model.sources()) roots.push_back(source.root);
  // Each folder joins the list when its own check ends, so two dropped together may come in
  // either order.
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<fs::path>{first, second}));
  // Lets both scans end before the list is emptied for the last check.
  ASSERT_TRUE(waitUntil([&] {
    return std::none_of(m_model.sources().begin(), m_model.sources().end(),
                        [](const DetectedSource& source) { return source.isScanning; });
  }));
  // A web link naming the same folder's path adds nothing.
  m_model.setSources({});
  // The path is absolute, so it follows the host directly and the link ends in the very folder
  // accepted above. Only the scheme and host differ, which shows that the path alone does not get
  // a URL through.
  EXPECT_FALSE(window.drop(
      {QUrl(QStringLiteral("https://example.com") + QString::fromStdString(first.string()))}));
  EXPECT_TRUE(m_model.sources().empty());
}

TEST_F(ProjectWindowTest, RevealSelectsTodaysFolderOrTheProjectOnTheFirstAvailableDrive) {
  auto window = makeWindow();
  auto* reveal = child<QToolButton>(*window, "revealButton");
  EXPECT_EQ(reveal->text(), "Reveal in File Manager");
  EXPECT_EQ(reveal->toolTip(), "Show today's footage folder in File Manager");
  ASSERT_TRUE(reveal->isEnabled());
  Layout::DayFolder day{1, "2026-12-14"};
  m_model.setCurrentDay(day);
  // The folder is looked for on a thread of the model; the file manager is asked after.
  auto clicked = [&] {
    // The count is taken before the click and the wait is for it to grow, so each reveal is
    // recorded before the next step changes the drives. A reveal that never comes makes the wait,
    // and so the test, fail.
    const std::size_t before = fileManager.shown.size();
    reveal->click();
    return waitUntil([&] { return fileManager.shown.size() > before; });
  };
  ASSERT_TRUE(clicked());
  fs::path dayFolder = m_drives.root(0) / "01_Footage/01_Captured" / day.name();
  fs::create_directories(dayFolder);
  ASSERT_TRUE(clicked());
  // The main drive pulled: the backup drive's project folder.
  fs::rename(m_drives.root(0), m_tree.path() / "pulled");
  m_model.refreshDestinations();
  // Moving a folder away does not by itself tell the model. The refresh has to finish before the
  // click, or the reveal could still be aimed at the drive that is gone.
  ASSERT_TRUE(testing::stepsDone(m_model));
  ASSERT_TRUE(clicked());
  // One entry for each click: the project folder on the main drive while the day folder did not
  // exist, the day folder once it was created, then the project on the backup drive.
  EXPECT_EQ(fileManager.shown, (std::vector<std::vector<fs::path>>{
                                   {m_drives.root(0)}, {dayFolder}, {m_drives.root(1)}}));
  // No drive at all: disabled, and nothing happens.
  fs::rename(m_drives.root(1), m_tree.path() / "pulled2");
  m_model.refreshDestinations();
  ASSERT_TRUE(testing::stepsDone(m_model));
  EXPECT_FALSE(reveal->isEnabled());
  // Called directly, since a disabled button would swallow a click. Waiting for the model's work
  // gives a stray request time to be recorded before the count is compared with the earlier three.
  window->reveal();
  ASSERT_TRUE(testing::workDone(m_model));
  EXPECT_EQ(fileManager.shown.size(), 3u);
}

TEST_F(ProjectWindowTest, ReportsTabRevealsTheSelectionOrTheReportsFolder) {
  ProjectWindowParts parts;
  ReportSelection* given = nullptr;
  // The window hands the factory its own selection by reference, so keeping the address lets the
  // test select reports as the tab would.
  parts.reports = [&](ReportSelection& selection, QWidget* parent) {
    given = &selection;
    return new QLabel(QStringLiteral("reports"), parent);
  };
  auto window = makeWindow(std::move(parts));
  ASSERT_EQ(given, &window->reportSelection());
  window->setTab(MainTab::reports);
  auto* reveal = child<QToolButton>(*window, "revealButton");
  EXPECT_EQ(reveal->text(), "Show in File Manager");
  EXPECT_EQ(reveal->toolTip(), "Show the reports folder in File Manager");
  // The template made no reports folder yet.
  EXPECT_FALSE(reveal->isEnabled());

  fs::path a = m_drives.addReport(0, "a.pdf");
  fs::path b = m_drives.addReport(0, "b.pdf");
  fs::path c = m_drives.addReport(0, "c.pdf");
  // The reports folder is known from the model's listing, which looks at the drive.
  m_model.reloadReports();
  ASSERT_TRUE(testing::workDone(m_model));
  // Listed as c, b, a so that the list's order can be told from the order in which the reports are
  // selected below.
  m_model.setReports({{c}, {b}, {a}});
  ASSERT_TRUE(reveal->isEnabled());
  reveal->click();
  given->setSelected({a, c, m_drives.root(0) / "00_Docs/Offload Reports/gone.pdf"});
  EXPECT_EQ(reveal->toolTip(), "Show the selected reports in File Manager");
  reveal->click();
  fs::path folder = a.parent_path();
  // With nothing selected the first click shows the folder. The second shows the selection {a, c,
  // gone} as {c, a}: in the order of the model's list, without the report that the list does not
  // hold.
  EXPECT_EQ(fileManager.shown, (std::vector<std::vector<fs::path>>{{folder}, {c, a}}));
  // The selection survives a tab switch.
  window->setTab(MainTab::transfers);
  window->setTab(MainTab::reports);
  // Still three, with gone.pdf among them: revealing leaves out the unknown report without
  // removing it from the selection.
  EXPECT_EQ(window->reportSelection().selected().size(), 3u);
}

// The window's own parts open and show what the user asks for with the file manager and the
// document opener the shell hands the window, never with ones of their own.
TEST_F(ProjectWindowTest, TheStandardPartsUseTheFileManagerAndOpenerTheyAreHanded) {
  const fs::path report = m_drives.addReport(0, "Day01_2024-05-01_A-Cam_Card01.pdf");
  auto window = makeWindow(ProjectWindowAssembly::parts(m_model, services()));
  window->setTab(MainTab::reports);
  auto* reports = qobject_cast<ReportsTabView*>(window->tabWidget(MainTab::reports));
  ASSERT_NE(reports, nullptr);
  ASSERT_TRUE(waitUntil([&] { return m_model.reports().size() == 1; }));

  reports->open({report});
  EXPECT_EQ(opener.viewerRequests, std::vector<std::vector<fs::path>>{{report}});
  QMenu* menu = reports->showContextMenu(report, window->mapToGlobal(QPoint(400, 200)));
  ASSERT_NE(menu, nullptr);
  auto* show = menu->findChild<QAction*>("showInFileManagerAction");
  ASSERT_NE(show, nullptr);
  show->trigger();
  // Triggering the action from code does not close the menu as a user's click would.
  menu->close();
  window->revealReports();
  EXPECT_EQ(fileManager.shown,
            (std::vector<std::vector<fs::path>>{{report}, {report.parent_path()}}));
}

TEST_F(ProjectWindowTest, TabsArePlacedOnceButSyncIsMadeAfreshEachTimeItIsShown) {
  ProjectWindowParts parts;
  int syncMade = 0;
  parts.transfers = [](QWidget* parent) { return new QLabel(QStringLiteral("transfers"), parent); };
  parts.proxies = [](QWidget* parent) { return new QLabel(QStringLiteral("proxies"), parent); };
  // The counter goes into the label's text, so a check can tell which of the widgets made is the
  // one on show.
  parts.sync = [&](QWidget* parent) {
    ++syncMade;
    return new QLabel(QStringLiteral("sync %1").arg(syncMade), parent);
  };
  parts.footer = [](QWidget* parent) {
    auto* footer = new QLabel(QStringLiteral("footer"), parent);
    footer->setObjectName(QStringLiteral("footer"));
    return footer;
  };
  auto window = makeWindow(std::move(parts));
  QWidget* transfers = window->tabWidget(MainTab::transfers);
  ASSERT_NE(transfers, nullptr);
  EXPECT_TRUE(transfers->isVisible());
  EXPECT_EQ(syncMade, 0);
  child<QToolButton>(*window, "syncTab")->click();
  EXPECT_EQ(window->tab(), MainTab::sync);
  EXPECT_EQ(syncMade, 1);
  EXPECT_FALSE(transfers->isVisible());
  child<QToolButton>(*window, "proxiesTab")->click();
  child<QToolButton>(*window, "syncTab")->click();
  EXPECT_EQ(syncMade, 2);
  EXPECT_EQ(static_cast<QLabel*>(window->tabWidget(MainTab::sync))->text(), "sync 2");
  child<QToolButton>(*window, "transfersTab")->click();
  // The same pointer as at the start: switching away only hid this tab, where Sync was built
  // again.
  EXPECT_EQ(window->tabWidget(MainTab::transfers), transfers);
  // The footer lies under the tab, in the same column.
  QWidget* footer = child<QWidget>(*window, "footer");
  QWidget* detail = child<QWidget>(*window, "detailColumn");
  EXPECT_TRUE(detail->isAncestorOf(footer));
  // Both points are mapped into the column's coordinates: the footer's top must not lie above the
  // first row of pixels below the transfers tab.
  EXPECT_GE(footer->mapTo(detail, QPoint(0, 0)).y(),
            transfers->mapTo(detail, QPoint(0, transfers->height())).y());
}

TEST_F(ProjectWindowTest, TheDuplicateQuestionIsASheetThatOnlyTheModelCloses) {
  ProjectWindowParts parts;
  std::function<void(DuplicateChoice)> choose;
  std::vector<Uuid> sheetsFor;
  // Stands in for the real sheet: it notes which source was asked about and keeps the callback, so
  // the test can choose as the user would.
  parts.duplicateSheet = [&](const Uuid& source, const DuplicatePrompt&,
                             std::function<void(DuplicateChoice)> chosen, QWidget* parent) {
    sheetsFor.push_back(source);
    choose = std::move(chosen);
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(QStringLiteral("duplicateSheet"));
    return sheet;
  };
  auto window = makeWindow(std::move(parts));
  Uuid first = Uuid::random();
  Uuid second = Uuid::random();
  m_model.setPendingAlert(PendingAlert{PendingAlert::Duplicates{first, DuplicatePrompt{}}});
  // A QPointer turns null when its dialog is deleted, so the test can watch the sheet go without
  // touching a dangling pointer.
  QPointer<QDialog> sheet = window->duplicateSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(asker.asked().empty());
  choose(DuplicateChoice::newOnly);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0], std::make_pair(DuplicateChoice::newOnly, first));
  // The sheet stays until the model moves on, to the next source's question.
  EXPECT_EQ(window->duplicateSheet(), sheet);
  m_model.setPendingAlert(PendingAlert{PendingAlert::Duplicates{second, DuplicatePrompt{}}});
  EXPECT_EQ(sheetsFor, (std::vector<Uuid>{first, second}));
  // The second question has its sheet at once, but the first dialog is deleted later, through the
  // event loop, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return sheet.isNull(); }));
  m_model.setPendingAlert(std::nullopt);
  EXPECT_EQ(window->duplicateSheet(), nullptr);
}

// A project with two cards and two drives, as the window shows it. Saved as a PNG when
// ARDENTWICK_SCREENSHOT_DIR names a folder, to be looked at.
TEST_F(ProjectWindowTest, ScreenshotOfTwoCardsAndTwoDrives) {
  ProjectWindowParts parts;
  parts.transfers = [](QWidget* parent) { return new QWidget(parent); };
  parts.cameraPicker = [](const Uuid&, QWidget* parent) { return new QLabel("picker", parent); };
  DetectedSource copying = readyCard("A001", 64'000'000'000);
  copying.cameraModel = "ILME-FX3";
  copying.halves = {Uuid::random()};
  DetectedSource ready = readyCard("B002", 32'000'000'000);
  ready.cardType = CardType::canon;
  ready.cameraModel = "EOS C70";
  ready.letter = "B";
  // The sum of the two cards, 64 GB and 32 GB.
  bytesToCopy = 96'000'000'000;
  QueuedCard half(
      copying.halves[0], "A001", CardType::sony, CardPlan{},
      CopyJob("/media/crew/A001", copying.files(), {m_drives.root(0), m_drives.root(1)}));
  // One id ties three things together: the source's half, the queued card stored here and the
  // state set below. With a different id in any of them the row could not find its progress.
  AppModelTestAccess::half(m_model, half.id).card = half;
  m_model.setSources({copying, ready});
  // The figures agree with each other: 26.88 GB of 64 GB is 0.42, which the sidebar's mark shows
  // as "42%".
  m_model.offloads().setCardStates(
      {{copying.halves[0],
        CardState(CardState::Copying{0.42, 350e6, 26'880'000'000, 64'000'000'000})}});
  m_model.setCurrentDay(Layout::DayFolder{2, "2026-12-14"});
  auto window = makeWindow(std::move(parts));
  auto* sidebar = qobject_cast<Sidebar*>(window->sidebar());
  ASSERT_NE(sidebar, nullptr);
  ASSERT_EQ(sidebar->cardRows().size(), 2u);
  ASSERT_EQ(sidebar->destinationRows().size(), 2u);
  EXPECT_EQ(sidebar->cardRows()[0]->presentation().mark.text, "42%");
  QTest::qWait(50);
  QImage image = window->grab().toImage();
  EXPECT_FALSE(image.isNull());
  // Without the variable the window is still drawn and checked for an image. With it, the folder
  // must already exist, because saving does not create it and a failed save fails the test.
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOT_DIR")) {
    ASSERT_TRUE(image.save(QString::fromUtf8(folder) + "/project_window.png"));
  }
}

}  // namespace
}  // namespace ardentwick
