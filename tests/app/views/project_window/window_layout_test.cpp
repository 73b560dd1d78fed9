// What the user sees of the project window's layout, measured: at its minimum size no text is
// cut (it is whole, or shortened with "…" and whole in its tooltip), and the transfer rows'
// progress bars line up whatever each row shows.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/shell/application_shell.h"
#include "app/shell/project_window_assembly.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/popover.h"
#include "app/views/common/view_style.h"
#include "app/views/project_window/footer_bar_presenter.h"
#include "app/views/project_window/footer_bar_view.h"
#include "app/views/project_window/project_window_parts.h"
#include "app/views/project_window/project_window_view.h"
#include "app/views/sidebar/sidebar_rows.h"
#include "app/views/transfers/transfer_row_view.h"
#include "engine/offload/transfer_text.h"
#include "engine/proxies/proxy_tally.h"
#include "tests/app/views/project_window/project_window_fixture.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Access = AppModelTestAccess;

class WindowLayoutTest : public ::testing::Test, public testing::ProjectWindowFixture {
 protected:
  // A card of the Sony family with a long camera model on a volume with a long name, queued as
  // the card's first half, in this state.
  DetectedSource card(const std::string& volume, const std::string& model, CardState state,
                      std::int64_t bytes = 2'400'000'000) {
    DetectedSource source = readyCard(volume, bytes);
    source.cameraModel = model;
    const Uuid half = Uuid::random();
    const std::vector<fs::path> roots = m_drives.project().roots;
    CardPlan plan({1, "2024-05-01"}, "A-Cam", "Card0" + std::to_string(m_states.size() + 1), roots,
                  MediaKind::video);
    Access::half(m_model, half).card = QueuedCard(half, source.name(), source.cardType, plan,
                                                  CopyJob(source.root, source.files(), roots));
    source.halves.push_back(half);
    m_states.emplace(half, std::move(state));
    return source;
  }

  // The window with the application's own tabs, showing these cards.
  std::unique_ptr<ProjectWindow> show(const std::vector<DetectedSource>& sources) {
    auto window = makeWindow(ProjectWindowAssembly::parts(m_model, services()));
    m_model.setSources(sources);
    m_model.offloads().setCardStates(m_states);
    settle();
    return window;
  }

  // Lets the coalesced refreshes and the layouts they ask for run.
  static void settle() {
    QTest::qWait(250);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }

  static void screenshot(QWidget& window, const char* name) {
    if (const char* folder = std::getenv("ARDENTWICK_SCREENSHOTS")) {
      window.grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name));
    }
  }

  // How much of the widget's width shows: its parents (a scroll area's viewport, a splitter's
  // pane) may cut it off. Zero when none of it shows (scrolled out of sight).
  static int shownWidth(const QWidget* widget) {
    return widget->visibleRegion().boundingRect().width();
  }

  std::vector<std::string> cutTexts(QWidget& window) {
    std::vector<std::string> cut;
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty() || label->textFormat() == Qt::RichText ||
          shownWidth(label) == 0) {
        continue;
      }
      if (label->wordWrap()) {
        // Wrapped: every line of it within the label, and the label within its parents.
        const QRect room = label->contentsRect();
        const QRect needed =
            label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100'000),
                                              Qt::TextWordWrap | label->alignment(), label->text());
        if (needed.width() > room.width() || needed.height() > room.height() ||
            label->visibleRegion().boundingRect().height() < label->height() ||
            shownWidth(label) < label->width()) {
          cut.push_back(label->objectName().toStdString() +
                        " (wrapped): " + label->text().toStdString());
        }
        continue;
      }
      const int needed = label->fontMetrics().horizontalAdvance(label->text());
      if (needed > std::min(label->contentsRect().width(), shownWidth(label))) {
        cut.push_back(label->objectName().toStdString() + ": " + label->text().toStdString());
      }
    }
    for (ElidedLabel* label : window.findChildren<ElidedLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty() || shownWidth(label) == 0) continue;
      if (shownWidth(label) < label->width()) {
        cut.push_back(label->objectName().toStdString() +
                      " (cut by its parent): " + label->text().toStdString());
      } else if (label->isElided() && (!label->shownLines().join(' ').contains(u'\u2026') ||
                                       !label->toolTipShown().contains(label->text()))) {
        cut.push_back(label->objectName().toStdString() +
                      " (no tooltip): " + label->text().toStdString());
      }
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
      if (button->isVisible() && shownWidth(button) > 0 && shownWidth(button) < button->width()) {
        cut.push_back(button->objectName().toStdString() + " (cut by its parent)");
      }
    }
    return cut;
  }

  std::map<Uuid, CardState> m_states;
};

TEST_F(WindowLayoutTest, AtTheMinimumSizeNoTextIsCut) {
  auto window = show({
      card("CANON_C300_MARK_III_A_ROLL", "EOS C300 Mark III", CardState::copying(0.45, 95e6, 1, 2)),
      card("SONY_FX6_B_ROLL_CARD", "ILME-FX6", CardState::failed("Card folder already exists")),
      card("BLACKMAGIC_POCKET_6K_PRO_CARD", "Pocket Cinema Camera 6K Pro", CardState::verified()),
  });
  window->resize(window->minimumSize());
  settle();
  ASSERT_EQ(window->size(), QSize(ProjectWindow::kMinimumWidth, ProjectWindow::kMinimumHeight));
  screenshot(*window, "project_window_minimum.png");
  EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});

  // A shortened title says the whole of itself in its tooltip.
  const QList<TransferRowView*> rows = window->findChildren<TransferRowView*>();
  ASSERT_EQ(rows.size(), 3);
  bool someElided = false;
  for (TransferRowView* row : rows) {
    auto* subtitle = row->findChild<ElidedLabel*>(QStringLiteral("transferSubtitle"));
    auto* title = row->findChild<ElidedLabel*>(QStringLiteral("transferTitle"));
    for (ElidedLabel* label : {title, subtitle}) {
      if (!label->isElided()) continue;
      someElided = true;
      EXPECT_TRUE(label->toolTipShown().startsWith(label->text()));
      EXPECT_TRUE(label->toolTipShown().contains(QStringLiteral("/media/crew/")))
          << "the card's folder stays in the tooltip";
    }
  }
  EXPECT_TRUE(someElided) << "the titles of these cards do not fit at this size";

  // At the default size the same window shows everything whole.
  window->resize(1120, 700);
  settle();
  EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});
}

// A long recent project's name is shortened in the sidebar with its whole name in the tooltip,
// and never pushes a row's controls out of sight: at the default size the card row's Eject
// button and the drives' bars show whole beside it.
TEST_F(WindowLayoutTest, ALongRecentNameNeverHidesARowsControls) {
  const QString longName = QStringLiteral("2026-12-17_Harbour Shoot Night Exteriors");
  m_services.recents().add(longName, {m_tree.path() / "elsewhere/Long"}, dates::now());
  m_services.recents().add(QStringLiteral("Short"), {m_tree.path() / "elsewhere/Short"},
                           dates::now());
  m_model.setRecents(m_services.recents().all());
  auto window = show({card("A001", "ILME-FX3", CardState::verified())});
  ASSERT_EQ(window->size(), QSize(1120, 700));
  screenshot(*window, "card_row_beside_long_recent_name.png");
  EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});

  auto* eject = window->findChild<QAbstractButton*>(QStringLiteral("ejectButton"));
  ASSERT_NE(eject, nullptr);
  EXPECT_TRUE(eject->isVisible());
  EXPECT_EQ(shownWidth(eject), eject->width()) << "the Eject button shows whole";
  const QList<CapacityBar*> bars = window->findChildren<CapacityBar*>();
  ASSERT_EQ(bars.size(), 2);
  for (CapacityBar* bar : bars) EXPECT_EQ(shownWidth(bar), bar->width()) << "a drive's bar";

  // The recent projects by name: each button shortens its name to the room it has.
  auto recentButtons = [&] {
    return window->findChildren<QPushButton*>(QStringLiteral("recentButton"));
  };
  auto isLong = [&](const QPushButton* button) {
    return button->text() == longName || button->text().endsWith(QChar(0x2026));
  };
  QString shownNarrow;
  for (QPushButton* button : recentButtons()) {
    EXPECT_EQ(shownWidth(button), button->width()) << button->text().toStdString();
    if (!isLong(button)) continue;
    EXPECT_TRUE(shownNarrow.isEmpty()) << "one button for the long name";
    shownNarrow = button->text();
    EXPECT_NE(button->text(), longName) << "shortened";
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()),
              button->width() - button->iconSize().width());
    EXPECT_TRUE(button->toolTip().startsWith(longName + QLatin1Char('\n')));
    EXPECT_TRUE(button->toolTip().contains(QStringLiteral("elsewhere/Long")));
  }
  ASSERT_FALSE(shownNarrow.isEmpty());

  // With the sidebar at its widest the name shows more of itself, whole when it has the room
  // (and then its tooltip names its folders only).
  auto* splitter = window->findChild<QSplitter*>(QStringLiteral("projectSplitter"));
  ASSERT_NE(splitter, nullptr);
  splitter->setSizes({340, 1120 - 340});  // the sidebar at most 340 pixels wide
  settle();
  for (QPushButton* button : recentButtons()) {
    if (!isLong(button)) continue;
    EXPECT_GT(button->text().size(), shownNarrow.size()) << button->text().toStdString();
    EXPECT_EQ(button->text() == longName, !button->toolTip().startsWith(longName));
    EXPECT_EQ(shownWidth(button), button->width());
  }
  EXPECT_EQ(shownWidth(eject), eject->width());
}

// What stays long at the window's narrowest widths reads: the footer's shortfall and its
// summary of what fits wrap rather than shorten, so do a verified card's proxies in its transfer
// row, the Proxies tab shows its status whole, and a project name of 108 letters is shortened
// (whole in its tooltip) in the toolbar and the Transfers tab's path line, which leave the rows
// their room: each row's size and status stay inside the list.
TEST_F(WindowLayoutTest, LongTextsReadAtTheNarrowWidths) {
  const QString longName = QStringLiteral(
      "2026-12-17_Harbour Shoot Night Exteriors with the Second Unit, the Drone "
      "Team and the Underwater Crew at Sea");
  ASSERT_EQ(longName.size(), 108);
  OpenProject project = m_drives.project();
  project.name = longName.toStdString();
  m_model.setProject(project);

  FooterBar::Summary summary;
  ProjectWindowParts parts = ProjectWindowAssembly::parts(m_model, services());
  FooterBarView* footer = nullptr;
  parts.footer = [&](QWidget* parent) -> QWidget* {
    footer = new FooterBarView(
        m_model.settings(), [&] { return summary; }, parent);
    return footer;
  };
  auto window =
      std::make_unique<ProjectWindow>(m_model, project, operations(), services(), std::move(parts));
  window->resize(1120, 700);
  window->show();
  const DetectedSource verified = card("A001", "ILME-FX3", CardState::verified());
  const DetectedSource copying =
      card("A002", "ILME-FX6", CardState::copying(0.45, 95e6, 1'200'000'000, 2'400'000'000));
  m_model.setSources({verified, copying});
  m_model.offloads().setCardStates(m_states);
  ProxyTally tally(2);
  tally.made = 1;
  tally.unsupported = 1;
  Access::setProxyTally(m_model, verified.id(), tally);
  Access::setProxyStates(m_model, {{verified.id(), ProxyState::done()}});
  ASSERT_NE(footer, nullptr);

  const std::int64_t kToCopy = 101'910'000'000;
  const std::vector<std::string> drives = {"BIG_MAIN", "BIG_BACKUP"};
  const std::string shortfall = TransferText::footer(
      kToCopy, drives, {{"BIG_MAIN", 14'780'000'000}, {"BIG_BACKUP", 14'780'000'000}});
  const std::string enough = TransferText::footer(kToCopy, drives, {});
  for (const int width : {1120, ProjectWindow::kMinimumWidth}) {
    for (const std::string& footerText : {shortfall, enough}) {
      SCOPED_TRACE(std::to_string(width) + " " + footerText);
      summary = FooterBar::Summary{footerText, footerText == shortfall};
      footer->refreshNow();
      window->resize(width, 700);
      window->setTab(MainTab::transfers);
      settle();
      ASSERT_EQ(window->width(), width);
      if (width == ProjectWindow::kMinimumWidth && footerText == shortfall) {
        screenshot(*window, "footer_shortfall_1000.png");
      }
      EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});
      auto* summaryLabel = footer->findChild<ElidedLabel*>(QStringLiteral("footerSummary"));
      ASSERT_NE(summaryLabel, nullptr);
      EXPECT_EQ(summaryLabel->text().toStdString(), footerText);
      EXPECT_FALSE(summaryLabel->isElided()) << summaryLabel->shownLines().join('|').toStdString();

      auto* title = window->findChild<ElidedLabel*>(QStringLiteral("projectTitle"));
      ASSERT_NE(title, nullptr);
      EXPECT_TRUE(title->isElided());
      EXPECT_TRUE(title->toolTipShown().startsWith(longName));

      const QList<TransferRowView*> rows = window->findChildren<TransferRowView*>();
      ASSERT_EQ(rows.size(), 2);
      for (TransferRowView* row : rows) {
        auto* status = row->findChild<QWidget*>(QStringLiteral("statusColumn"));
        ASSERT_NE(status, nullptr);
        EXPECT_GT(shownWidth(status), 0);
        EXPECT_EQ(shownWidth(status), status->width()) << "the row's status is inside the list";
        auto* subtitle = row->findChild<ElidedLabel*>(QStringLiteral("transferSubtitle"));
        EXPECT_FALSE(subtitle->isElided()) << subtitle->text().toStdString();
      }
      bool proxiesNoted = false;
      for (TransferRowView* row : rows) {
        auto* subtitle = row->findChild<ElidedLabel*>(QStringLiteral("transferSubtitle"));
        proxiesNoted = proxiesNoted || subtitle->text().endsWith(
                                           QStringLiteral("1 proxy made, 1 clip needs Resolve"));
      }
      EXPECT_TRUE(proxiesNoted);

      window->setTab(MainTab::proxies);
      settle();
      if (width == ProjectWindow::kMinimumWidth && footerText == shortfall) {
        screenshot(*window, "proxies_tab_1000.png");
      }
      EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});
      bool shown = false;
      for (ElidedLabel* label : window->tabWidget(MainTab::proxies)
                                    ->findChildren<ElidedLabel*>(QStringLiteral("statusText"))) {
        if (!label->isVisible() ||
            label->text() != QStringLiteral("1 proxy made, 1 clip needs Resolve")) {
          continue;
        }
        shown = true;
        EXPECT_FALSE(label->isElided()) << label->shownLines().join('|').toStdString();
        EXPECT_EQ(shownWidth(label), label->width());
      }
      EXPECT_TRUE(shown) << "the Proxies tab shows the card's proxies";
    }
  }
}

// The path line of a project with a long name, at the window's default size and at its
// smallest: the day folder, the part a wrangler most wants to see, shows whole; the path gives
// way in its middle (the middle folders, then the end of the project's name), and what is
// shortened shows whole in its tooltip.
TEST_F(WindowLayoutTest, ThePathLineKeepsTheDayFolderWhole) {
  const std::string longName =
      "2026-12-17_Harbour Shoot Night Exteriors with the Second Unit, the Drone Team and the "
      "Underwater Crew";
  OpenProject project = m_drives.project();
  project.name = longName;
  m_model.setProject(project);
  m_model.setCurrentDay(Layout::DayFolder{3, "2026-12-17"});
  auto window = std::make_unique<ProjectWindow>(m_model, project, operations(), services(),
                                                ProjectWindowAssembly::parts(m_model, services()));
  window->show();
  m_model.setSources({card("A001", "ILME-FX3", CardState::verified())});
  m_model.offloads().setCardStates(m_states);
  for (const int width : {1120, ProjectWindow::kMinimumWidth}) {
    SCOPED_TRACE(width);
    window->resize(width, 700);
    window->setTab(MainTab::transfers);
    settle();
    ASSERT_EQ(window->width(), width);
    if (width == ProjectWindow::kMinimumWidth) screenshot(*window, "path_line_1000.png");
    EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});

    auto* line = window->findChild<QWidget*>(QStringLiteral("pathLine"));
    ASSERT_NE(line, nullptr);
    const QList<ElidedLabel*> parts = line->findChildren<ElidedLabel*>(
        QStringLiteral("pathComponent"), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[3]->text(), QStringLiteral("Day03_2026-12-17"));
    EXPECT_FALSE(parts[3]->isElided()) << parts[3]->shownLines().join('|').toStdString();
    EXPECT_EQ(shownWidth(parts[3]), parts[3]->width()) << "the day folder is inside the line";
    if (width == ProjectWindow::kMinimumWidth) {
      EXPECT_TRUE(parts[0]->isElided()) << "a name this long does not fit beside the rest";
      EXPECT_TRUE(parts[0]->toolTipShown().startsWith(QString::fromStdString(longName)));
    }
    EXPECT_TRUE(parts[0]->shownLines().front().startsWith(QStringLiteral("2026-12-17_Harbour")));
    // In order, one after another, within the line.
    for (int i = 1; i < parts.size(); ++i) {
      EXPECT_GT(parts[i]->x(), parts[i - 1]->x() + parts[i - 1]->width()) << i;
    }
    EXPECT_LE(parts[3]->x() + parts[3]->width(), line->contentsRect().right() + 1);
  }
}

// A copying row's captions and time left are never shortened, whatever the card's size, at the
// window's default size and at its smallest.
TEST_F(WindowLayoutTest, ACopyingRowReadsWholeForCardsOfEverySize) {
  const std::int64_t kGB = 1'000'000'000;
  // Bytes count both drives together: the card's size twice.
  auto window = show({
      card("A001", "ILME-FX3", CardState::copying(0.4, 256'400'000, 256'200'000, 639'200'000),
           319'600'000),
      card("A002", "ILME-FX3", CardState::copying(0.37, 256'400'000, 2'963'000'000, 8 * kGB),
           4 * kGB),
      card("SONY_FX6_B_ROLL_CARD", "ILME-FX6",
           CardState::copying(0.563, 1'284'300'000, 112'654'000'000, 200 * kGB), 100 * kGB),
  });
  struct Size {
    QSize size;
    const char* picture;
  };
  for (const Size& shown : {Size{QSize(1120, 700), "copying_rows_default.png"},
                            Size{window->minimumSize(), "copying_rows_minimum.png"}}) {
    SCOPED_TRACE(shown.size.width());
    window->resize(shown.size);
    settle();
    ASSERT_EQ(window->size(), shown.size);
    screenshot(*window, shown.picture);
    EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});
    const QList<TransferRowView*> rows = window->findChildren<TransferRowView*>();
    ASSERT_EQ(rows.size(), 3);
    for (TransferRowView* row : rows) {
      for (const char* name : {"leadingCaption", "trailingCaption"}) {
        auto* caption = row->findChild<ElidedLabel*>(QString::fromUtf8(name));
        ASSERT_NE(caption, nullptr);
        EXPECT_FALSE(caption->text().isEmpty()) << name;
        EXPECT_FALSE(caption->isElided()) << name << ": " << caption->text().toStdString();
        EXPECT_GE(shownWidth(caption), caption->fontMetrics().horizontalAdvance(caption->text()))
            << name << ": " << caption->text().toStdString();
      }
      auto* status = row->findChild<ElidedLabel*>(QStringLiteral("statusText"));
      ASSERT_NE(status, nullptr);
      EXPECT_FALSE(status->text().isEmpty());
      EXPECT_FALSE(status->isElided()) << status->text().toStdString();
      EXPECT_EQ(status->shownLines(), QStringList{status->text()}) << "on one line";
    }
  }
}

// Every text of a card's row reads at the window's default size and at 1000 pixels, in each
// state a row goes through (a refused report and a resumed card among them): the captions,
// "Report not saved", the status and the button whole; a card's long name may give way in its
// middle, whole in its tooltip, but never at its end.
TEST_F(WindowLayoutTest, EveryTextOfACardsRowReadsWholeOrShortenedInTheMiddle) {
  const std::int64_t kGB = 1'000'000'000;
  DetectedSource refused = card("A001", "ILME-FX3", CardState::verified());
  DetectedSource failed = card("CANON_C300_MARK_III_A_ROLL", "EOS C300 Mark III",
                               CardState::failed("Card folder already exists"));
  DetectedSource resumed =
      card("SONY_FX6_B_ROLL_CARD", "ILME-FX6",
           CardState::copying(0.563, 1'284'300'000, 112'654'000'000, 200 * kGB), 100 * kGB);
  DetectedSource proxied =
      card("BLACKMAGIC_POCKET_6K_PRO_CARD", "Pocket Cinema Camera 6K Pro", CardState::verified());
  DetectedSource queued = card("A005", "ILME-FX3", CardState::queued());
  DetectedSource verifying = card("A006", "ILME-FX3", CardState::verifying(0.2));
  auto window = show({refused, failed, resumed, proxied, queued, verifying});
  Access::setMissingReports(m_model, {refused.halves[0], failed.halves[0], proxied.halves[0]});
  Access::state(m_model).resumedSources.insert(resumed.id());
  ProxyTally tally(2);
  tally.made = 1;
  tally.unsupported = 1;
  Access::setProxyTally(m_model, proxied.id(), tally);
  Access::setProxyStates(m_model, {{proxied.id(), ProxyState::done()}});
  // Texts of the application's own that always fit their place.
  const std::set<QString> whole = {QStringLiteral("Verified on 2 drives"),
                                   QString::fromUtf8(TransferRow::kReportNotSaved),
                                   QStringLiteral("Stopped"),
                                   QString::fromUtf8(TransferRow::kSafeToFormat),
                                   QStringLiteral("Waiting"),
                                   QStringLiteral("Queued"),
                                   QStringLiteral("Verifying"),
                                   QStringLiteral("20%"),
                                   QString::fromUtf8(TransferRow::kRetry)};

  for (const int width : {ApplicationShell::kDefaultWidth, ProjectWindow::kMinimumWidth}) {
    SCOPED_TRACE(width);
    window->resize(width, ApplicationShell::kDefaultHeight);
    window->setTab(MainTab::transfers);
    settle();
    ASSERT_EQ(window->width(), width);
    screenshot(*window, width == ProjectWindow::kMinimumWidth ? "row_texts_1000.png"
                                                              : "row_texts_default.png");
    const QList<TransferRowView*> rows = window->findChildren<TransferRowView*>();
    ASSERT_EQ(rows.size(), 6);
    std::set<QString> seen;
    for (TransferRowView* row : rows) {
      // Inside the row, not cut off at its trailing end.
      auto inside = [&](const QWidget* widget) {
        const QRect placed(widget->mapTo(row, QPoint(0, 0)), widget->size());
        return row->contentsRect().contains(placed);
      };
      for (ElidedLabel* label : row->findChildren<ElidedLabel*>()) {
        if (!label->isVisibleTo(row) || label->text().isEmpty()) continue;
        const QString text = label->text();
        seen.insert(text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(inside(label));
        if (whole.count(text) != 0) {
          EXPECT_FALSE(label->isElided()) << label->shownLines().join('|').toStdString();
        }
        if (!label->isElided()) continue;
        // Shortened: its beginning and its end show, and the tooltip holds the whole text.
        const QString shown = label->shownLines().join(QLatin1Char(' ')).simplified();
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        ASSERT_GT(cut, 0) << shown.toStdString();
        const QString head = shown.left(cut).trimmed();
        const QString tail = shown.mid(cut + 1).trimmed();
        EXPECT_FALSE(tail.isEmpty()) << "shortened at its end: " << shown.toStdString();
        EXPECT_TRUE(text.simplified().startsWith(head)) << shown.toStdString();
        EXPECT_TRUE(text.simplified().endsWith(tail)) << shown.toStdString();
        EXPECT_TRUE(label->toolTipShown().contains(text));
      }
      for (QLabel* label : row->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(row) || label->text().isEmpty()) continue;
        seen.insert(label->text());
        EXPECT_TRUE(inside(label)) << label->text().toStdString();
        EXPECT_GE(label->contentsRect().width(),
                  label->fontMetrics().horizontalAdvance(label->text()))
            << label->text().toStdString();
      }
      for (QPushButton* button : row->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(row)) continue;
        seen.insert(button->text());
        EXPECT_TRUE(inside(button)) << button->text().toStdString();
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
      }
    }
    for (const QString& text : whole) EXPECT_EQ(seen.count(text), 1u) << text.toStdString();
  }
}

// Every tab's empty state reads whole at the window's default size and at its smallest.
TEST_F(WindowLayoutTest, EveryEmptyStateReadsWhole) {
  auto window = show({});
  for (const QSize size : {QSize(1120, 700), window->minimumSize()}) {
    for (MainTab tab : {MainTab::transfers, MainTab::proxies, MainTab::sync, MainTab::reports}) {
      SCOPED_TRACE(std::to_string(size.width()) + " " + std::to_string(int(tab)));
      window->resize(size);
      window->setTab(tab);
      settle();
      ASSERT_EQ(window->size(), size);
      EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});
      if (tab == MainTab::proxies || tab == MainTab::reports) {
        const std::string name = std::string(tab == MainTab::proxies ? "proxies" : "reports") +
                                 "_empty_" + std::to_string(size.width()) + ".png";
        screenshot(*window, name.c_str());
        // The description is there to read, not an empty label that passes for whole.
        bool described = false;
        for (QLabel* label : window->tabWidget(tab)->findChildren<QLabel*>(
                 QStringLiteral("placeholderDescription"))) {
          described = described || (label->isVisible() && label->text().size() > 20);
        }
        EXPECT_TRUE(described);
      }
    }
  }
}

TEST_F(WindowLayoutTest, ProgressBarsLineUpWhateverEachRowShows) {
  auto window = show({
      card("A001", "ILME-FX3", CardState::copying(0.45, 95e6, 1, 2)),
      card("A002", "ILME-FX3",
           CardState::failed("A folder on the project's drives couldn't be read")),
      card("A003", "ILME-FX3", CardState::verified()),
      card("A004", "ILME-FX3", CardState::queued()),
      card("A005", "ILME-FX3", CardState::verifying(0.2)),
  });
  for (QSize size : {QSize(1120, 700), window->minimumSize(), QSize(1600, 900)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    settle();
    std::vector<QRect> bars;
    for (TransferRowView* row : window->findChildren<TransferRowView*>()) {
      QWidget* bar = row->findChild<QWidget*>(QStringLiteral("transferBar"));
      ASSERT_NE(bar, nullptr);
      bars.emplace_back(bar->mapTo(window.get(), QPoint(0, 0)), bar->size());
    }
    ASSERT_EQ(bars.size(), 5u);
    for (const QRect& bar : bars) {
      EXPECT_EQ(bar.left(), bars.front().left());
      EXPECT_EQ(bar.width(), bars.front().width());
      EXPECT_GE(bar.width(), TransferRow::kProgressMinimumWidth);
    }
    EXPECT_EQ(cutTexts(*window), std::vector<std::string>{});
    if (size.width() < 1600) continue;
    // With room to spare nothing is shortened but the long failure.
    for (ElidedLabel* label : window->findChildren<ElidedLabel*>()) {
      if (label->isVisible() && label->objectName() != QStringLiteral("failureText")) {
        EXPECT_FALSE(label->isElided()) << label->text().toStdString();
      }
    }
  }
  screenshot(*window, "transfer_rows_lined_up.png");
}

// The camera picker is a popover at its card's row: framed, with a shadow and an arrow at the
// row, below the toolbar; Return confirms, Escape cancels, Tab reaches every letter.
TEST_F(WindowLayoutTest, TheCameraPickerIsAPopoverAtItsRowThatTheKeyboardAnswers) {
  DetectedSource first = readyCard("A001");
  first.letter.reset();
  DetectedSource second = readyCard("A002");
  second.letter.reset();
  auto window = show({first, second});
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* toolbar = window->findChild<QWidget*>(QStringLiteral("toolbar"));
  ASSERT_NE(toolbar, nullptr);
  const int toolbarBottom = toolbar->mapTo(window.get(), QPoint(0, toolbar->height())).y();

  auto open = [&](const DetectedSource& source) -> Popover* {
    m_model.setPickerSource(source.id());
    QCoreApplication::processEvents();
    for (SidebarCardRow* row : window->findChildren<SidebarCardRow*>()) {
      if (row->sourceId() == source.id()) return row->pickerPopup();
    }
    return nullptr;
  };
  Popover* popover = open(first);
  ASSERT_NE(popover, nullptr);
  ASSERT_TRUE(popover->isVisible());
  SidebarCardRow* row = qobject_cast<SidebarCardRow*>(popover->anchor());
  ASSERT_NE(row, nullptr);
  const QRect rowRect(row->mapTo(window.get(), QPoint(0, 0)), row->size());
  const QRect bubble(popover->mapTo(window.get(), popover->bubbleRect().topLeft()),
                     popover->bubbleRect().size());
  const QPoint tip = popover->mapTo(window.get(), popover->arrowTip());
  // Beside the row, pointing at it; nothing of it over the toolbar.
  EXPECT_GE(popover->mapTo(window.get(), QPoint(0, 0)).y(), toolbarBottom);
  EXPECT_GT(tip.x(), rowRect.right());
  EXPECT_LE(tip.x(), rowRect.right() + 4);
  EXPECT_GE(tip.y(), rowRect.top());
  EXPECT_LE(tip.y(), rowRect.bottom());
  EXPECT_GT(bubble.left(), tip.x());
  // Framed and shadowed: darker under its lower edge than the window around it.
  const QImage image = window->grab().toImage();
  const QColor under = image.pixelColor(bubble.center().x(), bubble.bottom() + 4);
  const QColor away =
      image.pixelColor(bubble.center().x(), std::min(bubble.bottom() + 60, image.height() - 1));
  EXPECT_LT(under.lightness(), away.lightness());
  screenshot(*window, "camera_picker_popover.png");

  // The keyboard starts on the confirm button; Tab goes round the popover's controls only and
  // reaches every letter; Space on a letter answers with it.
  EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("confirmButton"));
  std::set<QString> reached;
  for (int step = 0; step < 12; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(popover->isAncestorOf(focused)) << focused->objectName().toStdString();
    reached.insert(focused->objectName());
  }
  for (const char* name : {"letterA", "letterB", "letterC", "letterD", "letterE", "letterF",
                           "addLetterButton", "confirmButton"}) {
    EXPECT_EQ(reached.count(QString::fromUtf8(name)), 1u) << name;
  }
  while (QApplication::focusWidget()->objectName() != QStringLiteral("letterC")) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_EQ(m_model.source(first.id())->letter, std::optional<std::string>("C"));
  EXPECT_EQ(m_model.pickerSource(), std::nullopt);

  // Return confirms the proposed letter, wherever the keyboard is in the popover.
  popover = open(second);
  ASSERT_NE(popover, nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(m_model.source(second.id())->letter.has_value());
  EXPECT_EQ(m_model.pickerSource(), std::nullopt);

  // Escape cancels: the popover goes, the card keeps no letter, the model's picker is cleared.
  DetectedSource third = readyCard("A003");
  third.letter.reset();
  auto* sidebar = qobject_cast<Sidebar*>(window->sidebar());
  ASSERT_NE(sidebar, nullptr);
  ASSERT_TRUE(testing::sidebarDrawn(*sidebar, [&] {
    m_model.setSources({*m_model.source(first.id()), *m_model.source(second.id()), third});
  }));
  QPointer<Popover> escaped = open(third);
  ASSERT_TRUE(escaped);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(m_model.pickerSource(), std::nullopt);
  EXPECT_FALSE(m_model.source(third.id())->letter.has_value());
  EXPECT_TRUE(testing::waitUntil([&] { return escaped.isNull(); }));
}

// One colour per meaning: the sidebar's marks and the transfer rows' statuses draw the green of
// "done" and the red of a failure with the same colours.
TEST_F(WindowLayoutTest, TheSidebarAndTheRowsShareTheDoneGreenAndTheFailureRed) {
  auto window = show({
      card("A001", "ILME-FX3", CardState::verified()),
      card("A002", "ILME-FX3", CardState::failed("Card folder already exists")),
  });
  // The colour most of a symbol's opaque pixels have.
  auto symbolColour = [](const QLabel* label) {
    const QImage image = label->pixmap().toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = image.pixel(x, y);
        if (qAlpha(pixel) == 255 && QColor(pixel).saturation() > 100) ++counts[pixel];
      }
    }
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor(most->first);
  };
  std::vector<QColor> greens;
  std::vector<QColor> reds;
  for (SidebarCardRow* row : window->findChildren<SidebarCardRow*>()) {
    auto* mark = row->findChild<QLabel*>(QStringLiteral("statusMark"));
    ASSERT_NE(mark, nullptr);
    (row->presentation().mark.kind == SidebarRows::Mark::Kind::verified ? greens : reds)
        .push_back(symbolColour(mark));
  }
  for (TransferRowView* row : window->findChildren<TransferRowView*>()) {
    for (QLabel* label : row->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(row) || label->pixmap().isNull()) continue;
      const QColor colour = symbolColour(label);
      if (colour.isValid())
        (colour.hue() > 60 && colour.hue() < 180 ? greens : reds).push_back(colour);
    }
    if (auto* failure = row->findChild<ElidedLabel*>(QStringLiteral("failureText"));
        failure->isVisibleTo(row)) {
      reds.push_back(failure->palette().color(QPalette::WindowText));
    }
  }
  ASSERT_GE(greens.size(), 2u);
  ASSERT_GE(reds.size(), 3u);
  for (const QColor& green : greens) EXPECT_EQ(green.rgb(), ViewStyle::kDoneGreen.rgb());
  for (const QColor& red : reds) EXPECT_EQ(red.rgb(), ViewStyle::kFailureRed.rgb());
}

}  // namespace
}  // namespace ardentwick
