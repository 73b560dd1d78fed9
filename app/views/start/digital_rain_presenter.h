#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// The glyph rain behind the start screen, as numbers: where every glyph of a frame goes, which
// glyph it is and how strongly it shows. Everything follows from the column, the row and the
// clock, so two frames at the same time and size are the same and nothing is kept between them.
namespace ardentwick::DigitalRainFrame {

inline constexpr double kCellSize = 18;        // column width and row height
inline constexpr int kTrailLength = 22;        // the head and 21 glyphs behind it
inline constexpr int kFramesPerSecond = 15;    // at most
inline constexpr double kGlyphPixelSize = 13;  // the glyph font's size
inline constexpr std::uint64_t kColumnSeed = 0x9E3779B97F4A7C15;  // the 64-bit golden ratio
inline constexpr std::uint64_t kStepMultiplier = 6364136223846793005u;
inline constexpr std::uint64_t kStepIncrement = 1442695040888963407u;
inline constexpr std::uint64_t kRowHash = 0xC2B2AE3D27D4EB4F;
inline constexpr std::uint64_t kTickHash = 0x165667B19E3779F9;

// The radial mask: the rain shows at this share within kMaskInnerRadius of the centre, rising
// evenly to full strength at kMaskOuterRadius.
inline constexpr double kMaskInnerOpacity = 0.35;
inline constexpr double kMaskInnerRadius = 80;
inline constexpr double kMaskOuterRadius = 700;

// The 59 glyphs, built once: the half-width katakana U+FF71 to U+FF9D, the ten digits and the
// letters Q, O, V, A.
const std::vector<QString>& glyphs();

// Generator states of a column: state(c, 0) is the seed c × K + 1, each further step one step
// of the 64-bit linear congruential generator. All arithmetic wraps.
std::uint64_t state(std::int64_t column, int step);
// The top 53 bits of a state as a value in [0, 1).
double uniform(std::uint64_t state);

// How one column falls: its speed in rows per second, its cycle in rows and its phase share.
struct Column {
  double speed = 0;
  double cycle = 0;
  double phase = 0;  // in [0, 1): where in its cycle the column is at time 0
};
// `rows` is the number of whole rows the view holds.
Column column(std::int64_t column, std::int64_t rows);

// The row of the column's head at time t (seconds since 2001-01-01 UTC); may be past the view.
std::int64_t headRow(const Column& motion, double t);

// The glyph of a cell at time t: each cell changes its glyph ((column + row) mod 5 + 2) times
// a second. An index into glyphs().
std::size_t glyphIndex(std::int64_t column, std::int64_t row, double t);

// The opacity of the i-th glyph of a trail, the head being 0.
double trailAlpha(int i);

// The mask's opacity at a distance from the view's centre.
double maskOpacity(double distance);

// One glyph of a frame: its centre, its glyph and its trail opacity (before the view's opacity
// and the mask).
struct Cell {
  double x = 0;
  double y = 0;
  std::size_t glyph = 0;
  double alpha = 0;

  friend bool operator==(const Cell&, const Cell&) = default;
};

// Every glyph of a frame of a view `width` × `height` at time t, column by column, head first.
// `cells` is cleared first; reusing one vector spares a frame's allocations.
void frame(double width, double height, double t, std::vector<Cell>& cells);

}  // namespace ardentwick::DigitalRainFrame
