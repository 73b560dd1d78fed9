#include <gtest/gtest.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "app/views/start/digital_rain_presenter.h"
#include "app/views/start/digital_rain_view.h"

namespace ardentwick {
namespace {

namespace Rain = DigitalRainFrame;

// A time of day in 2026, as the clock gives it: large enough to show precision faults.
constexpr double kLateTime = 7.9e8 + 0.25;

TEST(DigitalRainFrameTest, Glyphs_AreTheKatakanaThenDigitsThenTheBrandLetters) {
  const std::vector<QString>& glyphs = Rain::glyphs();
  ASSERT_EQ(glyphs.size(), 59u);
  EXPECT_EQ(glyphs[0], QString(QChar(0xFF71)));
  EXPECT_EQ(glyphs[44], QString(QChar(0xFF9D)));
  QString rest;
  for (size_t i = 45; i < glyphs.size(); ++i) rest += glyphs[i];
  EXPECT_EQ(rest, QStringLiteral("0123456789QOVA"));
  for (const QString& glyph : glyphs) EXPECT_EQ(glyph.size(), 1);
}

// Golden values worked out apart from this code, with unbounded integers reduced mod 2^64.
TEST(DigitalRainFrameTest, Generator_WrapsIn64BitsFromTheColumnSeed) {
  EXPECT_EQ(Rain::state(0, 0), 1u);
  EXPECT_EQ(Rain::state(0, 1), 7806831264735756412u);  // multiplier + increment
  EXPECT_EQ(Rain::state(1, 1), 9600797334776331053u);
  EXPECT_EQ(Rain::state(7, 3), 6025124377216606909u);
  EXPECT_EQ(Rain::uniform(std::uint64_t{1} << 11), 0x1p-53);
  EXPECT_LT(Rain::uniform(~std::uint64_t{0}), 1.0);
  EXPECT_EQ(Rain::uniform(2047), 0.0);
}

TEST(DigitalRainFrameTest, Column_SpeedCycleAndHeadMatchTheWorkedValues) {
  struct Case {
    std::int64_t column;
    double speed, cycle, phase;
    std::int64_t head;  // at kLateTime in a view of 60 rows
  };
  const Case cases[] = {
      {0, 5.962464196108993, 136.79022520223253, 0.6483593939634306, 22},
      {1, 6.643221864785138, 100.19342913969363, 0.7452541443920377, 5},
      {7, 3.727767876842013, 132.6126527644602, 0.3266226469636808, 60},
      {106, 8.122777075780444, 121.52984257310861, 0.9192029393957917, 48},
  };
  for (const Case& expected : cases) {
    SCOPED_TRACE(expected.column);
    Rain::Column column = Rain::column(expected.column, 60);
    EXPECT_DOUBLE_EQ(column.speed, expected.speed);
    EXPECT_DOUBLE_EQ(column.cycle, expected.cycle);
    EXPECT_DOUBLE_EQ(column.phase, expected.phase);
    EXPECT_EQ(Rain::headRow(column, kLateTime), expected.head);
  }
  // Every column falls at 3 to 10 rows a second over a cycle of rows + 34 to 2 × rows + 58.
  for (std::int64_t c = 0; c < 500; ++c) {
    Rain::Column column = Rain::column(c, 40);
    EXPECT_GE(column.speed, 3);
    EXPECT_LT(column.speed, 10);
    EXPECT_GE(column.cycle, 40 + 34);
    EXPECT_LT(column.cycle, 2 * 40 + 58);
  }
}

TEST(DigitalRainFrameTest, GlyphIndex_MatchesTheWorkedValuesAndHoldsWithinATick) {
  EXPECT_EQ(Rain::glyphIndex(0, 0, 0.3), 0u);  // every factor zero: the first glyph
  EXPECT_EQ(Rain::glyphIndex(0, 1, 0), 34u);
  EXPECT_EQ(Rain::glyphIndex(3, 17, kLateTime), 51u);
  EXPECT_EQ(Rain::glyphIndex(106, 59, 7.9e8 + 0.6), 17u);
  EXPECT_EQ(Rain::glyphIndex(12, 4, 123.456), 32u);

  // (column + row) mod 5 sets the rate: 0 changes twice a second, 4 six times.
  for (auto [column, row, rate] :
       {std::tuple{5, 10, 2}, std::tuple{2, 2, 6}, std::tuple{0, 1, 3}}) {
    SCOPED_TRACE(rate);
    std::set<std::size_t> seen;
    for (int tick = 0; tick < 60; ++tick) {
      double start = 7.9e8 + static_cast<double>(tick) / rate;
      std::size_t index = Rain::glyphIndex(column, row, start + 0.1 / rate);
      EXPECT_EQ(Rain::glyphIndex(column, row, start + 0.9 / rate), index);
      seen.insert(index);
    }
    EXPECT_GT(seen.size(), 10u);  // and it does change from tick to tick
  }
}

TEST(DigitalRainFrameTest, TrailAlphaAndMask_FollowTheTables) {
  EXPECT_EQ(Rain::trailAlpha(0), 1.0);
  EXPECT_DOUBLE_EQ(Rain::trailAlpha(1), 0.9 * 21 / 22);
  EXPECT_NEAR(Rain::trailAlpha(1), 0.859, 0.001);
  EXPECT_NEAR(Rain::trailAlpha(21), 0.9 / 22, 1e-12);  // about 0.041
  for (int i = 2; i < Rain::kTrailLength; ++i)
    EXPECT_LT(Rain::trailAlpha(i), Rain::trailAlpha(i - 1));

  const std::pair<double, double> mask[] = {
      {0, 0.35}, {80, 0.35}, {390, 0.675}, {700, 1.0}, {2000, 1.0}};
  for (auto [distance, opacity] : mask) EXPECT_DOUBLE_EQ(Rain::maskOpacity(distance), opacity);
}

TEST(DigitalRainFrameTest, Frame_DrawsEachColumnsTrailInsideTheViewPlusOneRow) {
  std::vector<Rain::Cell> cells;
  const double width = 1920, height = 1080;  // 60 rows, 107 columns
  Rain::frame(width, height, kLateTime, cells);
  std::map<double, std::vector<Rain::Cell>> columns;
  for (const Rain::Cell& cell : cells) columns[cell.x].push_back(cell);
  EXPECT_LE(columns.size(), 107u);
  EXPECT_GT(columns.size(), 50u);
  for (const auto& [x, trail] : columns) {
    SCOPED_TRACE(x);
    auto c = static_cast<std::int64_t>((x - 9) / 18);
    ASSERT_EQ(x, static_cast<double>(c) * 18 + 9);
    ASSERT_LT(c, 107);
    ASSERT_LE(trail.size(), 22u);
    std::int64_t head = Rain::headRow(Rain::column(c, 60), kLateTime);
    for (const Rain::Cell& cell : trail) {
      auto row = static_cast<std::int64_t>((cell.y - 9) / 18);
      EXPECT_EQ(cell.y, static_cast<double>(row) * 18 + 9);
      EXPECT_GE(row, 0);
      EXPECT_LT(row * 18, height + 18);  // rows reach one past the bottom edge
      EXPECT_EQ(cell.alpha, Rain::trailAlpha(static_cast<int>(head - row)));
      EXPECT_EQ(cell.glyph, Rain::glyphIndex(c, row, kLateTime));
    }
  }
  // Column 7's head is at row 60, the row past the bottom edge, which is still drawn.
  ASSERT_TRUE(columns.count(7 * 18 + 9));
  EXPECT_EQ(columns[7 * 18 + 9].front().y, 60 * 18 + 9);

  std::vector<Rain::Cell> again;
  Rain::frame(width, height, kLateTime, again);
  EXPECT_EQ(again, cells);  // same time and size, same picture
}

TEST(DigitalRainFrameTest, Frame_NarrowAndFlatViewsStillDrawTheirOneColumnAndRow) {
  std::vector<Rain::Cell> cells;
  bool drewAny = false;
  for (int step = 0; step < 400; ++step) {
    double t = 7.9e8 + step * 0.05;
    Rain::frame(10, 300, t, cells);
    for (const Rain::Cell& cell : cells) EXPECT_EQ(cell.x, 9);  // one column, centred at 9
    drewAny = drewAny || !cells.empty();
  }
  EXPECT_TRUE(drewAny);

  // Height 0: no whole row, E = 24; only row 0 can be drawn, and it is as the head passes.
  drewAny = false;
  for (int step = 0; step < 400; ++step) {
    Rain::frame(100, 0, 7.9e8 + step * 0.05, cells);
    for (const Rain::Cell& cell : cells) EXPECT_EQ(cell.y, 9);
    drewAny = drewAny || !cells.empty();
  }
  EXPECT_TRUE(drewAny);
}

// The alpha of the strongest pixel inside a box of `image`.
int strongestAlpha(const QImage& image, QRect box) {
  int strongest = 0;
  box &= image.rect();
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
    }
  }
  return strongest;
}

QImage paintFrame(DigitalRainPainter& painter, QSize size, double t, double opacity) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter on(&image);
  painter.paint(on, size, t, opacity, Qt::white);
  return image;
}

TEST(DigitalRainPainterTest, GlyphFont_IsTheFixedPitchFaceWithHalfWidthKatakana) {
  QFont font = DigitalRainPainter::glyphFont();
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("IPAGothic"));
  QFontMetricsF metrics(font);
  EXPECT_TRUE(metrics.inFont(QChar(0xFF71)));
  EXPECT_TRUE(metrics.inFont(QChar(0xFF9D)));
  EXPECT_EQ(metrics.horizontalAdvance(QChar(0xFF71)), metrics.horizontalAdvance(QChar('Q')));
}

TEST(DigitalRainPainterTest, Paint_PutsEachGlyphInItsCellAtTrailMaskAndViewOpacity) {
  const QSize size(400, 300);
  DigitalRainPainter painter;
  std::vector<Rain::Cell> cells;
  // A frame with a head within 80 points of the centre, where the mask lets 35% through.
  double t = 7.9e8;
  const Rain::Cell* centreHead = nullptr;
  for (int step = 0; step < 2000 && centreHead == nullptr; ++step) {
    t = 7.9e8 + step * 0.07;
    Rain::frame(size.width(), size.height(), t, cells);
    for (const Rain::Cell& cell : cells) {
      if (cell.alpha == 1 && std::hypot(cell.x - 200, cell.y - 150) <= 80) centreHead = &cell;
    }
  }
  ASSERT_NE(centreHead, nullptr);

  QImage full = paintFrame(painter, size, t, 1.0);
  QImage faint = paintFrame(painter, size, t, 0.35);

  // Nothing is drawn outside the cells; every cell inside the view shows its glyph (the row
  // below the bottom edge is drawn too, and so lies outside the picture).
  QImage outside = full;
  for (const Rain::Cell& cell : cells) {
    QRect box(static_cast<int>(cell.x) - 9, static_cast<int>(cell.y) - 9, 18, 18);
    if (full.rect().contains(box)) {
      EXPECT_GT(strongestAlpha(full, box), 0) << cell.x << "," << cell.y;
    }
    QPainter eraser(&outside);
    eraser.setCompositionMode(QPainter::CompositionMode_Clear);
    eraser.fillRect(box, Qt::transparent);
  }
  EXPECT_EQ(strongestAlpha(outside, outside.rect()), 0);

  // Each glyph alone at full strength, drawn as text; in the frame it shows at its trail's
  // opacity times the mask's, and times the view's opacity on top.
  std::vector<int> alone;
  QFont font = DigitalRainPainter::glyphFont();
  for (const QString& glyph : Rain::glyphs()) {
    QImage reference(32, 32, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    QPainter text(&reference);
    text.setFont(font);
    text.setPen(Qt::white);
    text.drawText(QPointF(4, QFontMetricsF(font).ascent() + 4), glyph);
    text.end();
    alone.push_back(strongestAlpha(reference, reference.rect()));
  }
  for (const Rain::Cell& cell : cells) {
    SCOPED_TRACE(testing::Message() << cell.x << "," << cell.y);
    QRect box(static_cast<int>(cell.x) - 9, static_cast<int>(cell.y) - 9, 18, 18);
    if (!full.rect().contains(box)) continue;
    double mask = Rain::maskOpacity(std::hypot(cell.x - 200, cell.y - 150));
    EXPECT_NEAR(strongestAlpha(full, box), alone[cell.glyph] * cell.alpha * mask, 3);
    EXPECT_NEAR(strongestAlpha(faint, box), alone[cell.glyph] * cell.alpha * mask * 0.35, 3);
  }
  ASSERT_GT(alone[centreHead->glyph], 200);
  QRect headBox(static_cast<int>(centreHead->x) - 9, static_cast<int>(centreHead->y) - 9, 18, 18);
  EXPECT_NEAR(strongestAlpha(faint, headBox), alone[centreHead->glyph] * 0.35 * 0.35, 3);
}

TEST(DigitalRainTest, Widget_SchedulesAtMost15FramesASecondOnlyWhileShownAndIsInert) {
  QWidget window;
  window.resize(300, 200);
  auto* rain = new DigitalRain(0.35, &window);
  rain->resize(window.size());
  auto* timer = rain->findChild<QTimer*>(QStringLiteral("frameTimer"));
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
  EXPECT_GE(timer->interval(), 1000.0 / 15);
  EXPECT_FALSE(rain->isAnimating());

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(rain->isAnimating());
  QSignalSpy frames(timer, &QTimer::timeout);
  QElapsedTimer clock;
  clock.start();
  QTest::qWait(700);
  double elapsed = static_cast<double>(clock.elapsed()) / 1000;
  EXPECT_GE(frames.count(), 1);
  // A timer delayed by a busy machine fires once more to catch up, so one frame of slack; the
  // interval check above is what holds the rate.
  EXPECT_LE(frames.count(), std::floor(elapsed * 15) + 2);

  rain->hide();
  EXPECT_FALSE(rain->isAnimating());

  EXPECT_TRUE(rain->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(rain->focusPolicy(), Qt::NoFocus);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(rain);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().invisible);
}

}  // namespace
}  // namespace ardentwick
