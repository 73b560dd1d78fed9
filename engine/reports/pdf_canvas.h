#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/platform/date.h"

namespace ardentwick {

// An A4 PDF drawn in memory with Cairo and Pango at 72 dpi: positions and sizes in points, y
// running down from the top edge of each page. Text is DejaVu Sans (WenQuanYi Micro Hei for
// what it cannot show), semibold where the font has it and bold where not.
class PdfCanvas {
 public:
  struct Color {
    double red, green, blue;
  };
  static constexpr Color kBlack{0, 0, 0};
  static constexpr Color kGrey{0.4, 0.4, 0.4};
  static constexpr Color kLightGrey{0.8, 0.8, 0.8};

  // Proportional text, the same with fixed-width digits, or a fixed-width face.
  enum class Face { sans, tabularDigits, mono };

  struct Style {
    Face face;
    double size;
    bool semibold;
    Color color;
    bool alignRight = false;
  };

  struct Rect {
    double x, y, width;
  };

  static constexpr double kPageWidth = 595;
  static constexpr double kPageHeight = 842;

  // The document's only information is its creation date, so one input always gives the same
  // bytes. Throws Error when no PDF surface can be made.
  explicit PdfCanvas(Date created);
  ~PdfCanvas();
  PdfCanvas(const PdfCanvas&) = delete;
  PdfCanvas& operator=(const PdfCanvas&) = delete;

  // One line in its box; a text too long loses its middle to an ellipsis.
  void text(std::string_view text, const Style& style, Rect rect);
  // Text wrapped at word boundaries (within a word where one does not fit) at the box's width.
  void wrapped(std::string_view text, const Style& style, Rect rect);
  // The height of the lines `wrapped` would draw.
  double wrappedHeight(std::string_view text, const Style& style, double width);
  // A horizontal line, 0.5 pt wide.
  void rule(double y, double left, double right, Color color);
  void nextPage();

  // Ends the last page and returns the document. Throws Error.
  std::string finish();

 private:
  struct Parts;
  std::unique_ptr<Parts> m_parts;
};

}  // namespace ardentwick
