/*
 * Computes a frame as a plain list of cells and draws nothing. For each column, frame() gets a
 * fixed motion from column(), finds the head for the given time with headRow() and walks up the
 * trail, where glyphIndex() and trailAlpha() fill in each cell. The mask is left to the caller,
 * which applies maskOpacity() itself.
 */
#include "app/views/start/digital_rain_presenter.h"

#include <algorithm>
#include <cmath>

namespace ardentwick::DigitalRainFrame {

const std::vector<QString>& glyphs() {
  static const std::vector<QString> list = [] {
    std::vector<QString> result;
    for (char32_t code = 0xFF71; code <= 0xFF9D; ++code) {
      result.push_back(QString::fromUcs4(&code, 1));
    }
    for (char letter : QStringLiteral("0123456789QOVA").toLatin1()) {
      result.push_back(QString(QChar::fromLatin1(letter)));
    }
    return result;
  }();
  return list;
}

std::uint64_t state(std::int64_t column, int step) {
  std::uint64_t value = static_cast<std::uint64_t>(column) * kColumnSeed + 1;
  for (int i = 0; i < step; ++i) value = value * kStepMultiplier + kStepIncrement;
  return value;
}

// Dropping 11 bits leaves 53, which a double holds exactly, so the largest result stays just below
// 1.
double uniform(std::uint64_t state) { return static_cast<double>(state >> 11) * 0x1p-53; }

Column column(std::int64_t column, std::int64_t rows) {
  std::uint64_t s1 = state(column, 1);
  std::uint64_t s2 = s1 * kStepMultiplier + kStepIncrement;
  std::uint64_t s3 = s2 * kStepMultiplier + kStepIncrement;
  double extent = static_cast<double>(rows + 24);
  // With 40 rows the extent is 64 and the cycle runs from 74 to just under 138 rows. Even the
  // shortest cycle lets the whole trail leave the view before the head starts again at the top.
  return Column{3 + 7 * uniform(s1), (10 + extent) + extent * uniform(s2), uniform(s3)};
}

std::int64_t headRow(const Column& motion, double t) {
  double head = std::fmod(t * motion.speed + motion.phase * motion.cycle, motion.cycle);
  return static_cast<std::int64_t>(head);
}

std::size_t glyphIndex(std::int64_t column, std::int64_t row, double t) {
  double rate = static_cast<double>((column + row) % 5 + 2);
  auto tick = static_cast<std::int64_t>(rate * t);
  std::uint64_t h = (static_cast<std::uint64_t>(row) * kRowHash) ^
                    (static_cast<std::uint64_t>(column) * kColumnSeed) ^
                    (static_cast<std::uint64_t>(tick) * kTickHash);
  // Folding the high bits into the low ones lets them affect the remainder too.
  return static_cast<std::size_t>((h ^ (h >> 29)) % glyphs().size());
}

double trailAlpha(int i) {
  if (i == 0) return 1;
  return 0.9 * (1 - static_cast<double>(i) / kTrailLength);
}

double maskOpacity(double distance) {
  // At distance 390 the share is 310 / 620 = 0.5, which gives 0.35 + 0.65 × 0.5 = 0.675.
  double share = (distance - kMaskInnerRadius) / (kMaskOuterRadius - kMaskInnerRadius);
  return kMaskInnerOpacity + (1 - kMaskInnerOpacity) * std::clamp(share, 0.0, 1.0);
}

void frame(double width, double height, double t, std::vector<Cell>& cells) {
  cells.clear();
  auto rows = static_cast<std::int64_t>(height / kCellSize);
  auto columns = static_cast<std::int64_t>(width / kCellSize) + 1;
  for (std::int64_t c = 0; c < columns; ++c) {
    std::int64_t head = headRow(column(c, rows), t);
    double x = static_cast<double>(c) * kCellSize + kCellSize / 2;
    for (int i = 0; i < kTrailLength; ++i) {
      std::int64_t row = head - i;
      if (row < 0) break;  // rows only fall further behind the head
      // Skips instead of stopping: the head may be below the view while glyphs behind it still
      // show.
      if (static_cast<double>(row) * kCellSize >= height + kCellSize) continue;
      cells.push_back(Cell{x, static_cast<double>(row) * kCellSize + kCellSize / 2,
                           glyphIndex(c, row, t), trailAlpha(i)});
    }
  }
}

}  // namespace ardentwick::DigitalRainFrame
