/*
 * Checks how a project's saved reports are listed, selected, opened and shown in their folder,
 * from plain functions through the list model up to the tab widget over an AppModel. The widget
 * tests put report files on a temporary drive, show the tab so that it lists them, wait for the
 * model, and let queued events run before reading the table. Recording objects take the place of
 * the file manager and the document opener, so what a click leads to is read from their lists of
 * requests. The last test uses the desktop's opener instead and has it start a small script as the
 * viewer.
 */
#include "app/views/reports/reports_tab_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/model/app_model.h"
#include "app/services/document_opener.h"
#include "app/shell/project_window_assembly.h"
#include "app/views/common/content_placeholder.h"
#include "app/views/common/error_alert.h"
#include "app/views/common/not_opened_alert.h"
#include "app/views/common/report_opening.h"
#include "app/views/project_window/project_window_parts.h"
#include "app/views/proxies/proxies_tab_view.h"
#include "app/views/reports/report_list_model.h"
#include "app/views/reports/reports_tab_presenter.h"
#include "engine/platform/date.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/support/qt_printers.h"
#include "tests/app/views/common/menu_keys.h"
#include "tests/app/views/common/recording_file_manager.h"
#include "tests/app/views/common/recording_opener.h"
#include "tests/support/temp_tree.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ModelServices;
using testing::ProjectDrives;
using testing::RecordingOpener;
using testing::TempTree;

// Builds a list entry as a value only: no file is made, so this suits tests that never touch the
// disk. Entries share one folder and so differ by file name, which is what the model tests
// compare.
ReportEntry entry(const std::string& name, Date date, std::int64_t size = 1000) {
  return ReportEntry{fs::path("/drive/Shoot/00_Docs/Offload Reports") / name, date, size};
}

// Counts forward from a fixed instant, so a larger hour means a newer report: at(1, 0) is 3600
// seconds after the base, and at(0, 0) is the base itself.
Date at(int hour, int minute) {
  return Date(std::chrono::seconds(1'765'700'000)) + std::chrono::hours(hour) +
         std::chrono::minutes(minute);
}

// --- Values ------------------------------------------------------------------------------------

TEST(ReportsTabPresenter, ClicksActOnTheSelectionOnlyWhenTheClickedReportIsInIt) {
  const fs::path a = "/r/a.pdf", b = "/r/b.pdf", c = "/r/c.pdf";
  struct Case {
    std::set<fs::path> selection;
    std::optional<fs::path> clicked;
    std::set<fs::path> actedOn;
  };
  // With a and b selected, a click on a acts on both, while a click on c acts on c alone and
  // leaves the selection out of it. A click on no report acts on nothing, even though two are
  // selected.
  const Case cases[] = {
      {{a, b}, a, {a, b}},
      {{a, b}, c, {c}},
      {{}, c, {c}},
      {{a, b}, std::nullopt, {}},
  };
  for (const Case& example : cases) {
    std::vector<fs::path> reports = ReportsTab::actedOn(example.selection, example.clicked);
    EXPECT_EQ(std::set<fs::path>(reports.begin(), reports.end()), example.actedOn);
    // Comparing as sets ignores order but would also hide a report listed twice, so the count is
    // checked as well.
    EXPECT_EQ(reports.size(), example.actedOn.size());
    // Nothing to act on gives no entries at all rather than disabled ones.
    EXPECT_EQ(ReportsTab::menu(reports).size(), reports.empty() ? 0U : 2U);
  }
  EXPECT_EQ(
      ReportsTab::menu({a}),
      (std::vector<ReportsTab::MenuEntry>{
          {QStringLiteral("Open"), ReportsTab::MenuAction::open},
          {QStringLiteral("Show in File Manager"), ReportsTab::MenuAction::showInFileManager}}));
}

TEST(ReportsTabPresenter, OpensAllReportsInOneRequestToTheViewerElseEachByItself) {
  // Deliberately not in alphabetical order: the vectors below are compared element by element, so
  // sorting the reports on the way to the opener would fail the test.
  const std::vector<fs::path> reports = {"/r/b.pdf", "/r/a.pdf"};
  RecordingOpener withViewer;
  openReports(reports, withViewer);
  EXPECT_EQ(withViewer.viewerRequests, std::vector<std::vector<fs::path>>{reports});
  EXPECT_TRUE(withViewer.defaultRequests.empty());

  RecordingOpener withoutViewer;
  withoutViewer.viewer = std::nullopt;
  openReports(reports, withoutViewer);
  EXPECT_TRUE(withoutViewer.viewerRequests.empty());
  EXPECT_EQ(withoutViewer.defaultRequests, reports);

  // This opener still has a viewer, so an empty list has to be stopped before the request: a
  // viewer started with no files would be recorded as one empty request.
  RecordingOpener nothing;
  openReports({}, nothing);
  EXPECT_TRUE(nothing.viewerRequests.empty());
  EXPECT_TRUE(nothing.defaultRequests.empty());
}

// What no application could open is given back, for the alert: a viewer that does not start
// leaves each report to its default application, and a report none opens is named.
TEST(ReportsTabPresenter, GivesBackTheReportsNoApplicationOpened) {
  const std::vector<fs::path> reports = {"/r/b.pdf", "/r/a.pdf"};
  RecordingOpener opened;
  EXPECT_TRUE(openReports(reports, opened).empty());

  // The viewer is found but fails to start, so both reports go on to their default applications.
  // Only a.pdf is refused there, so only a.pdf comes back, while defaultRequests still holds both
  // attempts.
  RecordingOpener gone;
  gone.viewerStarts = false;
  gone.withoutApplication = {"/r/a.pdf"};
  EXPECT_EQ(openReports(reports, gone), std::vector<fs::path>{"/r/a.pdf"});
  EXPECT_EQ(gone.defaultRequests, reports);

  // With no viewer and no default application every report comes back, in the order it was given:
  // b.pdf, then a.pdf.
  RecordingOpener none;
  none.viewer = std::nullopt;
  none.withoutApplication = {"/r/a.pdf", "/r/b.pdf"};
  EXPECT_EQ(openReports(reports, none), reports);

  using NotOpenedAlert::reportsNotOpened;
  // A single report is named in the title by its file name alone; its folder goes on the message's
  // second line, without a trailing slash.
  const PresentedError one =
      reportsNotOpened({"/media/crew/MAIN/Shoot/00_Docs/Offload Reports/"
                        "Day01_2024-05-01_A-Cam_Card01.pdf"});
  EXPECT_EQ(
      one.title(),
      QStringLiteral("No application can open \u201CDay01_2024-05-01_A-Cam_Card01.pdf\u201D."));
  EXPECT_EQ(one.message(), QStringLiteral("Install a PDF viewer, or open it from its folder:\n"
                                          "/media/crew/MAIN/Shoot/00_Docs/Offload Reports"));
  // For several reports the title gives their number instead of names, and the message gives the
  // folder they share, here /r.
  const PresentedError two = reportsNotOpened(reports);
  EXPECT_EQ(two.title(), QStringLiteral("No application can open the 2 reports."));
  EXPECT_EQ(two.message(),
            QStringLiteral("Install a PDF viewer, or open them from their folder:\n/r"));
}

TEST(ReportsTabPresenter, DatesInTheAbbreviatedStyleOfTheLocaleAndSizesAsFiles) {
  // 2025-12-14 08:13:20 UTC.
  const Date date = Date(std::chrono::seconds(1'765'700'000));
  QString english = ReportsTab::dateText(date, "en_US", "UTC");
  // Some locale data puts a narrow no-break space before AM and PM. Turning it into a plain space
  // lets the same expectation hold with either form.
  english.replace(QChar(0x202F), QLatin1Char(' '));
  EXPECT_EQ(english, QStringLiteral("Dec 14, 2025, 8:13 AM"));
  // The zone is applied as well as the locale: Berlin is one hour ahead of UTC in December, so
  // 08:13 becomes 09:13.
  QString german = ReportsTab::dateText(date, "de_DE", "Europe/Berlin");
  EXPECT_EQ(german, QStringLiteral("14.12.2025, 09:13"));
  EXPECT_EQ(ReportsTab::sizeText(1'234'567), QStringLiteral("1.2 MB"));
}

TEST(ReportListModelTest, FollowsNewListsRowByRowWithoutAReset) {
  // The model takes its date format from the caller. Seconds since the epoch keep this test
  // independent of the machine's locale and time zone.
  ReportListModel model([](Date date) {
    return QString::number(
        std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count());
  });
  // Checks the model's own consistency whenever it signals a change, and ends the program on the
  // first violation. A wrong row number in an insert, move or remove is therefore caught here even
  // if the final list looks right.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Set up before the first list, so the check at the end covers each setReports call, including
  // the first fill and the emptying.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  auto names = [&] {
    std::vector<std::string> shown;
    for (int row = 0; row < model.rowCount(); ++row) {
      shown.push_back(ReportListModel::path(model.index(row, 0)).filename().string());
    }
    return shown;
  };

  const ReportEntry a = entry("Day01_2024-05-01_A-Cam_Card01.pdf", at(1, 0));
  const ReportEntry b = entry("Day01_2024-05-01_A-Cam_Card02_Photos (2).pdf", at(2, 0), 1'234'567);
  const ReportEntry c = entry("Day01 sync report.pdf", at(3, 0));
  model.setReports({b, a});
  EXPECT_EQ(names(), (std::vector<std::string>{b.url.filename(), a.url.filename()}));
  // The card text is put together from the parts of the file name: the date and the copy number
  // "(2)" are dropped, and the Photos suffix becomes a lower-case last part.
  EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("Day01, A-Cam, Card02, photos"));
  EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("1.2 MB"));
  // The stored alignment may also carry a vertical flag, so only the right-aligned bit is
  // compared.
  EXPECT_EQ(model.index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
            Qt::AlignRight);

  // These spies start after the first fill, so their counts cover only the updates that follow.
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setReports({c, b, a});
  // Putting c on top is a single insertion. The rows of b and a move down by one, but their
  // contents are the same, so no dataChanged may be sent for them.
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(changed.size(), 0);
  // A name without the underscore-separated parts is shown as it stands, less its extension.
  EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("Day01 sync report"));

  // One gone, one grown, one new at the bottom, and two swapped.
  ReportEntry grown = a;
  // Same path, other size: the entry must be recognised as the report already listed and updated
  // in place, not treated as a new one.
  grown.size = 99;
  const ReportEntry d = entry("Day02_2024-05-02_B-Cam_Card01.pdf", at(0, 0));
  // From c, b, a to a, c, d: b goes, a moves above c and takes its new size, and d is added at the
  // end.
  model.setReports({grown, c, d});
  EXPECT_EQ(names(),
            (std::vector<std::string>{a.url.filename(), c.url.filename(), d.url.filename()}));
  // Only b counts as removed. Had the model carried out the move of a as a removal and an
  // insertion, this would be 2.
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("99 bytes"));
  // Rows are looked up by path; a path that has left the list gives nullopt rather than an old row
  // number.
  EXPECT_EQ(model.row(d.url), 2);
  EXPECT_EQ(model.row(b.url), std::nullopt);

  // Emptying the list must also go through row removals, since the reset count below is still
  // expected to be 0.
  model.setReports({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(resets.size(), 0);
}

// --- The tab over a model ----------------------------------------------------------------------

class ReportsTabTest : public ::testing::Test {
 protected:
  ReportsTabTest()
      : m_services(m_tree.makeFolder("config")),
        m_drives(m_tree),
        m_model(m_services.settings(), m_services.recents()) {
    // Gives the model its project before any test makes a view, so that a view finds the project's
    // drives in place as soon as it is shown.
    Access::show(m_model, m_drives.project());
  }
  using Access = AppModelTestAccess;

  // A report on the main drive, newer than every report added before (file times move on in
  // steps of a few milliseconds).
  fs::path addReport(const std::string& name) {
    std::this_thread::sleep_for(20ms);
    return m_drives.addReport(0, name);
  }
  // The view is returned hidden, because showing it is what lists the reports and each test picks
  // that moment. The height of 400 leaves empty space under a few rows, which the right click
  // beside the rows relies on.
  std::unique_ptr<ReportsTabView> makeView() {
    auto view =
        std::make_unique<ReportsTabView>(m_model, ReportsTabServices{m_fileManager, m_opener});
    view->resize(700, 400);
    return view;
  }
  // Finds the table by its object name, so that name has to stay the same in the view.
  static QTableView* table(const ReportsTabView& view) {
    return view.findChild<QTableView*>(QStringLiteral("reportTable"));
  }
  // Reads column 1 through the model the table itself uses, so the result is in the order the user
  // sees, top to bottom.
  static std::vector<QString> cards(const ReportsTabView& view) {
    std::vector<QString> shown;
    QAbstractItemModel* list = table(view)->model();
    for (int row = 0; row < list->rowCount(); ++row) {
      shown.push_back(list->index(row, 1).data().toString());
    }
    return shown;
  }

  // The order of these members matters: the tree comes first because the services and drives are
  // built from it, and the model takes its settings and recents from the services. They are
  // destroyed in reverse, after the view, which is local to each test.
  TempTree m_tree;
  ModelServices m_services;
  ProjectDrives m_drives;
  AppModel m_model;
  testing::RecordingFileManager m_fileManager;
  RecordingOpener m_opener;
};

TEST_F(ReportsTabTest, ShowingTheTabListsTheReportsNewestFirstWhateverHeaderIsClicked) {
  auto view = makeView();
  auto* pages = view->findChild<QStackedLayout*>();
  view->show();
  ASSERT_TRUE(testing::workDone(m_model));
  // Page 0 is the placeholder and page 1 the table. The page is read only after the model's work
  // is done, so this is the result of listing an empty drive and not merely the starting state.
  EXPECT_EQ(pages->currentIndex(), 0);
  auto* placeholder = view->findChild<ContentPlaceholder*>(QStringLiteral("reportsPlaceholder"));
  EXPECT_EQ(placeholder->title(), QStringLiteral("No reports yet"));
  EXPECT_EQ(placeholder->description(),
            QStringLiteral("A report is saved for each card once it's safe to format."));

  addReport("Day01_2024-05-01_A-Cam_Card01.pdf");
  addReport("Day01 sync report.pdf");
  addReport("Day01_2024-05-01_A-Cam_Card03_Photos.pdf");
  // Not a PDF, so it must be left out: four files are added, and the wait below expects exactly 3
  // reports.
  addReport("notes.txt");
  // The files were added after the first listing. Hiding and showing the tab again makes it list
  // the folder anew.
  view->hide();
  view->show();
  ASSERT_TRUE(testing::waitUntil([&] { return m_model.reports().size() == 3; }));
  // The model has its reports by now, but the table may still have queued updates waiting. The
  // other widget tests do the same before they read or use rows.
  QCoreApplication::processEvents();
  EXPECT_EQ(pages->currentIndex(), 1);
  const std::vector<QString> newestFirst = {QStringLiteral("Day01, A-Cam, Card03, photos"),
                                            QStringLiteral("Day01 sync report"),
                                            QStringLiteral("Day01, A-Cam, Card01")};
  EXPECT_EQ(cards(*view), newestFirst);
  QHeaderView* header = table(*view)->horizontalHeader();
  // Clicks 10 pixels inside the left edge of each column header. None of them may sort the table.
  for (int section = 0; section < 3; ++section) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
  }
  EXPECT_EQ(cards(*view), newestFirst);
  EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Date"));
  EXPECT_EQ(header->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Size"));
}

TEST_F(ReportsTabTest, MenusAndDoubleClicksActOnTheSelectionOrTheClickedReport) {
  const fs::path first = addReport("Day01_2024-05-01_A-Cam_Card01.pdf");
  const fs::path second = addReport("Day01_2024-05-01_A-Cam_Card02.pdf");
  const fs::path third = addReport("Day01_2024-05-01_B-Cam_Card01.pdf");
  auto view = makeView();
  view->show();
  ASSERT_TRUE(testing::waitUntil([&] { return m_model.reports().size() == 3; }));
  QCoreApplication::processEvents();
  QSignalSpy selectionChanged(view.get(), &ReportsTabView::selectionChanged);
  // The third path is not in the list, so the view drops it and keeps the two real reports.
  view->setSelection({first, second, m_tree.path() / "gone.pdf"});
  EXPECT_EQ(view->selection(), (std::set<fs::path>{first, second}));
  EXPECT_GE(selectionChanged.size(), 1);

  // Beside the rows: no menu.
  EXPECT_EQ(view->showContextMenu(std::nullopt, QPoint(5, 5)), nullptr);

  // On a selected report: both selected reports, one request each way.
  QMenu* menu = view->showContextMenu(second, QPoint(5, 5));
  ASSERT_NE(menu, nullptr);
  // The menu has to be on screen before keys are sent to it, since the next step chooses its entry
  // through the keyboard.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  testing::saveScreenshot(*menu, "reports_menu");
  ASSERT_TRUE(
      testing::chooseWithKeys(*menu, menu->findChild<QAction*>(QStringLiteral("openAction"))));
  // One request holding both files, not one request for each. They are compared as a set because
  // the order is not what this test is about.
  ASSERT_EQ(m_opener.viewerRequests.size(), 1U);
  const auto& opened = m_opener.viewerRequests.front();
  EXPECT_EQ(std::set<fs::path>(opened.begin(), opened.end()), (std::set<fs::path>{first, second}));
  menu = view->showContextMenu(second, QPoint(5, 5));
  menu->findChild<QAction*>(QStringLiteral("showInFileManagerAction"))->trigger();
  ASSERT_EQ(m_fileManager.shown.size(), 1U);
  EXPECT_EQ(std::set<fs::path>(m_fileManager.shown[0].begin(), m_fileManager.shown[0].end()),
            (std::set<fs::path>{first, second}));
  menu->close();

  // On a report outside the selection: that one alone.
  menu = view->showContextMenu(third, QPoint(5, 5));
  menu->findChild<QAction*>(QStringLiteral("showInFileManagerAction"))->trigger();
  EXPECT_EQ(m_fileManager.shown.back(), std::vector<fs::path>{third});
  menu->close();

  // A right click through the table beside the rows opens nothing; on a row it opens the menu.
  QTableView* reports = table(*view);
  // Objects given to deleteLater stay findable until their delete event runs. Running those events
  // now keeps an earlier, closed menu from being found by name in the check below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Five pixels above the bottom of the viewport, well below the three rows.
  const QPoint besideRows(10, reports->viewport()->height() - 5);
  QContextMenuEvent beside(QContextMenuEvent::Mouse, besideRows,
                           reports->viewport()->mapToGlobal(besideRows));
  QCoreApplication::sendEvent(reports->viewport(), &beside);
  EXPECT_EQ(view->findChild<QMenu*>(QStringLiteral("reportMenu")), nullptr);

  // Without a viewer, a double-click opens the clicked report in its own application.
  m_opener.viewer = std::nullopt;
  // Row 0 is the third report, as it was added last and the newest comes first. It is outside the
  // selection set above.
  const QRect row = reports->visualRect(reports->model()->index(0, 1));
  // The events of a double-click as the window system delivers them.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    const QPointF point = row.center();
    // The last arguments give the button that caused the event and the buttons held after it, so a
    // release names the left button but holds none.
    QMouseEvent event(type, point, reports->viewport()->mapToGlobal(point), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, {});
    QCoreApplication::sendEvent(reports->viewport(), &event);
  }
  // Exactly one request: the single presses and releases open nothing, and the two reports
  // selected earlier are not opened along with the clicked one. The viewer's count stays at 1 from
  // the menu's Open.
  EXPECT_EQ(m_opener.defaultRequests, std::vector<fs::path>{third});
  EXPECT_EQ(m_opener.viewerRequests.size(), 1U);
}

// A report no application opens: an alert over the window names it and gives its folder, and
// Return dismisses it.
TEST_F(ReportsTabTest, AReportNoApplicationOpensIsToldInAnAlert) {
  const fs::path report = addReport("Day01_2024-05-01_A-Cam_Card01.pdf");
  auto view = makeView();
  view->show();
  ASSERT_TRUE(testing::waitUntil([&] { return m_model.reports().size() == 1; }));
  // Both ways of opening are closed off: there is no viewer, and the default application is
  // missing for this report. Either one alone would not lead to the alert.
  m_opener.viewer = std::nullopt;
  m_opener.withoutApplication = {report};
  QMenu* menu = view->showContextMenu(report, QPoint(5, 5));
  ASSERT_NE(menu, nullptr);
  menu->findChild<QAction*>(QStringLiteral("openAction"))->trigger();
  menu->close();
  auto* alert = view->findChild<ErrorAlertDialog*>(QStringLiteral("notOpenedAlert"));
  ASSERT_NE(alert, nullptr);
  ASSERT_TRUE(testing::waitUntil([&] { return alert->isVisible(); }));
  EXPECT_TRUE(alert->isModal());
  EXPECT_EQ(
      alert->findChild<QLabel*>(QStringLiteral("errorTitle"))->text(),
      QStringLiteral("No application can open \u201CDay01_2024-05-01_A-Cam_Card01.pdf\u201D."));
  EXPECT_TRUE(alert->findChild<QLabel*>(QStringLiteral("errorMessage"))
                  ->text()
                  .endsWith(QString::fromStdString(report.parent_path().string())));
  // The dialog may be deleted once it is dismissed. QPointer turns null when that happens, so the
  // wait can accept either a hidden or a deleted dialog without touching a dangling pointer.
  QPointer<ErrorAlertDialog> shown(alert);
  QTest::keyClick(alert, Qt::Key_Return);
  EXPECT_TRUE(testing::waitUntil([&] { return shown.isNull() || !shown->isVisible(); }));
}

// The window's parts: the Proxies tab, and the Reports tab bound both ways to the window's
// report selection.
TEST_F(ReportsTabTest, TheWindowsPartsHostBothTabsAndShareTheSelection) {
  const fs::path first = addReport("Day01_2024-05-01_A-Cam_Card01.pdf");
  const fs::path second = addReport("Day01_2024-05-01_A-Cam_Card02.pdf");
  ProjectWindowServices services{.fileManager = m_fileManager, .opener = m_opener};
  ProjectWindowParts parts = ProjectWindowAssembly::parts(m_model, services);
  ASSERT_TRUE(parts.proxies && parts.reports);
  QWidget host;
  // Owned here although host is its parent: it is declared after host and so destroyed first,
  // which takes it out of host's children. The Reports tab below is left for host to delete.
  std::unique_ptr<QWidget> proxies(parts.proxies(&host));
  EXPECT_NE(qobject_cast<ProxiesTabView*>(proxies.get()), nullptr);

  ReportSelection selection;
  selection.setSelected({second});
  auto* reports = qobject_cast<ReportsTabView*>(parts.reports(selection, &host));
  ASSERT_NE(reports, nullptr);
  host.show();  // the tab lists the reports when it is shown, which a child is with its window
  ASSERT_TRUE(testing::waitUntil([&] { return m_model.reports().size() == 2; }));
  QCoreApplication::processEvents();
  // From the window's selection to the tab. This comes after the reports are listed, because the
  // tab keeps only paths that are in its list.
  selection.setSelected({first, second});
  EXPECT_EQ(reports->selection(), (std::set<fs::path>{first, second}));
  // And back again: a change made in the tab replaces the window's selection.
  reports->setSelection({first});
  EXPECT_EQ(selection.selected(), std::set<fs::path>{first});
}

// The tab with real content. Saved as reports_tab.png into $ARDENTWICK_SCREENSHOTS when set.
TEST_F(ReportsTabTest, ScreenshotOfSavedReports) {
  addReport("Day01_2024-05-01_A-Cam_Card01.pdf");
  addReport("Day01_2024-05-01_A-Cam_Card01_Photos.pdf");
  addReport("Day01_2024-05-01_B-Cam_Card01.pdf");
  addReport("Day01_2024-05-01_Audio-F8n_Card01.pdf");
  addReport("Day02_2024-05-02_A-Cam_Card02.pdf");
  addReport("Day02_2024-05-02_A-Cam_Card02 (2).pdf");
  addReport("Day01 sync report.pdf");
  auto view = makeView();
  view->resize(720, 360);
  view->show();
  ASSERT_TRUE(testing::waitUntil([&] { return m_model.reports().size() == 7; }));
  QCoreApplication::processEvents();
  // Selects the second and third newest reports, so that the picture shows selected rows beside
  // unselected ones.
  view->setSelection({m_model.reports()[1].url, m_model.reports()[2].url});
  QImage image = view->grab().toImage();
  // Without the variable no image is written, but the rendering and the check below still run.
  if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
    image.save(QString::fromUtf8(folder) + QStringLiteral("/reports_tab.png"));
  }
  EXPECT_EQ(cards(*view).front(), QStringLiteral("Day01 sync report"));
}

// --- The desktop's PDF viewer, through GIO -----------------------------------------------------

// A viewer installed in this process's own data folder and made the default for PDF files: a
// program that writes the arguments of each start into a log, one start a line.
TEST(DesktopDocumentOpenerTest, TheDefaultPdfViewerGetsEveryReportInOneStart) {
  // Both variables must be set before this test runs, as the paths are built straight from them.
  // They must also name folders kept for the tests, because a mimeapps.list already there is
  // overwritten.
  const fs::path dataHome = std::getenv("XDG_DATA_HOME");
  const fs::path configHome = std::getenv("XDG_CONFIG_HOME");
  TempTree tree;
  const fs::path log = tree.path() / "starts.log";
  // The script appends the number of its arguments, a colon, and the arguments joined by spaces,
  // so a single start with two files gives one line that begins with "2:".
  const fs::path program =
      tree.writeFile("viewer", "#!/bin/sh\necho \"$#:$*\" >> '" + log.string() + "'\n");
  // The file has to be executable, or the desktop entry could not start it.
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(dataHome / "applications");
  // %F stands for a list of files, which is what lets one start take them all; %f would take a
  // single file. The stream is a temporary, so the entry is written out and closed by the end of
  // this statement.
  std::ofstream(dataHome / "applications/ardentwick-test-viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=" << program.string()
      << " %F\nMimeType=application/pdf;\n";
  fs::create_directories(configHome);
  // Makes the entry the default for PDF files. Like the entry itself, it has to be on disk before
  // the opener looks for the viewer.
  std::ofstream(configHome / "mimeapps.list")
      << "[Default Applications]\napplication/pdf=ardentwick-test-viewer.desktop\n";

  DesktopDocumentOpener opener;
  std::optional<DocumentOpener::Application> viewer = opener.pdfViewer();
  ASSERT_EQ(viewer, DocumentOpener::Application{"ardentwick-test-viewer.desktop"});
  const fs::path a = tree.writeFile("Day01_A-Cam_Card01.pdf", "%PDF-1.4\n");
  // The spaces, the semicolon and the $( ) would be split or run if the name ever passed through a
  // shell as a command. The log must show it unchanged, as part of one argument.
  const fs::path b = tree.writeFile("Day01 sync report; $(rm -rf x).pdf", "%PDF-1.4\n");
  openReports({a, b}, opener);
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(log); }));
  // The log exists as soon as the shell opens it, perhaps before its line is written. The extra
  // wait also gives a wrong second start time to add its own line.
  QTest::qWait(200);
  std::ifstream in(log);
  std::vector<std::string> starts;
  for (std::string line; std::getline(in, line);) starts.push_back(line);
  EXPECT_EQ(starts, std::vector<std::string>{"2:" + a.string() + " " + b.string()});
}

}  // namespace
}  // namespace ardentwick
