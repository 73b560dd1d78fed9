// What the user sees of the project window's layout, measured: at its minimum size no text is
// cut (it is whole, or shortened with "…" and whole in its tooltip), and the transfer rows'
// progress bars line up whatever each row shows.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/shell/project_window_assembly.h"
#include "app/views/common/elided_label.h"
#include "app/views/common/popover.h"
#include "app/views/common/view_style.h"
#include "app/views/project_window/project_window_parts.h"
#include "app/views/project_window/project_window_view.h"
#include "app/views/sidebar/sidebar_rows.h"
#include "app/views/transfers/transfer_row_view.h"
#include "tests/app/views/project_window/project_window_fixture.h"

namespace ardentwick {
namespace {

namespace fs = std::filesystem;
using Access = AppModelTestAccess;

class WindowLayoutTest : public ::testing::Test, public testing::ProjectWindowFixture {
 protected:
  // A card of the Sony family with a long camera model on a volume with a long name, queued as
  // the card's first half, in this state.
  DetectedSource card(const std::string& volume, const std::string& model, CardState state) {
    DetectedSource source = readyCard(volume, 2'400'000'000);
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
      if (!label->isVisible() || label->text().isEmpty() || label->wordWrap() ||
          label->textFormat() == Qt::RichText || shownWidth(label) == 0) {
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
  ASSERT_EQ(window->size(), QSize(900, 560));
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

TEST_F(WindowLayoutTest, ProgressBarsLineUpWhateverEachRowShows) {
  auto window = show({
      card("A001", "ILME-FX3", CardState::copying(0.45, 95e6, 1, 2)),
      card("A002", "ILME-FX3",
           CardState::failed("A folder on the project's drives couldn't be read")),
      card("A003", "ILME-FX3", CardState::verified()),
      card("A004", "ILME-FX3", CardState::queued()),
      card("A005", "ILME-FX3", CardState::verifying(0.2)),
  });
  for (QSize size : {QSize(1120, 700), QSize(900, 560), QSize(1600, 900)}) {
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
