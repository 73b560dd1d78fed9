#include "engine/reports/pdf_report.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "engine/copy/xxh64.h"
#include "engine/platform/byte_format.h"
#include "engine/platform/date.h"
#include "engine/platform/error.h"
#include "engine/platform/unicode.h"
#include "engine/reports/report_writer.h"

namespace ardentwick::PDFReportWriter {

namespace {

constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;
constexpr double kLeft = 40;
constexpr double kRight = 555;
constexpr double kContentWidth = 515;
constexpr double kTop = 40;
constexpr double kPageBreakBelow = 788;  // a line or row starting below this opens a new page

// Proportional sans-serif, fixed-width, and a CJK face for names DejaVu cannot show.
constexpr const char* kSansFamilies = "DejaVu Sans, WenQuanYi Micro Hei";
constexpr const char* kMonoFamilies = "DejaVu Sans Mono, WenQuanYi Micro Hei Mono";
constexpr const char* kNoHash = "\u2014";

struct Color {
  double red, green, blue;
};

constexpr Color kBlack{0, 0, 0};
constexpr Color kSecondary{0.4, 0.4, 0.4};
constexpr Color kRule{0.8, 0.8, 0.8};
constexpr Color kVerified{0.1, 0.5, 0.2};
constexpr Color kFailed{0.75, 0.15, 0.1};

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

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* value) const { Free(value); }
};
template <typename T>
void unrefGObject(T* object) {
  g_object_unref(object);
}

using SurfacePtr =
    std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t,
                                       Deleter<cairo_font_options_t, cairo_font_options_destroy>>;
using ContextPtr = std::unique_ptr<PangoContext, Deleter<PangoContext, unrefGObject<PangoContext>>>;
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<PangoLayout, unrefGObject<PangoLayout>>>;
using FontPtr = std::unique_ptr<PangoFontDescription,
                                Deleter<PangoFontDescription, pango_font_description_free>>;
using AttributesPtr = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;

cairo_status_t appendToBuffer(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws one page after another; y runs downward from the top edge, as Cairo's does.
class Canvas {
 public:
  Canvas(cairo_t* cairo, PangoContext* context) : m_cairo(cairo), m_context(context) {}

  // One line of text in its rectangle; too long a text loses its middle to an ellipsis.
  void text(std::string_view text, const Style& style, Rect rect) {
    LayoutPtr layout(pango_layout_new(m_context));
    FontPtr font(pango_font_description_new());
    pango_font_description_set_family(font.get(),
                                      style.face == Face::mono ? kMonoFamilies : kSansFamilies);
    pango_font_description_set_weight(font.get(),
                                      style.semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_size(font.get(), static_cast<int>(style.size * PANGO_SCALE));
    pango_layout_set_font_description(layout.get(), font.get());
    if (style.face == Face::tabularDigits) {
      AttributesPtr attributes(pango_attr_list_new());
      pango_attr_list_insert(attributes.get(), pango_attr_font_features_new("tnum=1"));
      pango_layout_set_attributes(layout.get(), attributes.get());
    }
    // Names on Linux are bytes; Pango takes UTF-8 only.
    std::string valid = unicode::toValidUtf8(text);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_text(layout.get(), valid.data(), static_cast<int>(valid.size()));
    pango_layout_set_width(layout.get(), static_cast<int>(rect.width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_MIDDLE);
    pango_layout_set_alignment(layout.get(),
                               style.alignRight ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    cairo_set_source_rgb(m_cairo, style.color.red, style.color.green, style.color.blue);
    cairo_move_to(m_cairo, rect.x, rect.y);
    pango_cairo_show_layout(m_cairo, layout.get());
  }

  void rule(double y) {
    cairo_set_source_rgb(m_cairo, kRule.red, kRule.green, kRule.blue);
    cairo_set_line_width(m_cairo, 0.5);
    cairo_move_to(m_cairo, kLeft, y);
    cairo_line_to(m_cairo, kRight, y);
    cairo_stroke(m_cairo);
  }

  void nextPage() { cairo_show_page(m_cairo); }

 private:
  cairo_t* m_cairo;
  PangoContext* m_context;
};

const Style kTitle{Face::sans, 22, true, kBlack};
const Style kSubtitle{Face::sans, 14, false, kSecondary};
const Style kLabel{Face::sans, 10, false, kSecondary};
const Style kValue{Face::sans, 10, false, kBlack};
const Style kHeading{Face::sans, 12, true, kBlack};
const Style kDetailValue{Face::tabularDigits, 10, false, kBlack};
const Style kColumnHeader{Face::sans, 9, true, kSecondary};
const Style kColumnHeaderRight{Face::sans, 9, true, kSecondary, true};
const Style kCellPath{Face::sans, 10, false, kBlack};
const Style kCellSize{Face::tabularDigits, 10, false, kBlack, true};
const Style kCellHash{Face::mono, 8.5, false, kBlack};

std::string dateText(Date date) {
  // Local time; the month's abbreviation follows the process's locale.
  return unicode::toValidUtf8(dates::formatLocal(date, "%-d %b %Y, %H:%M:%S"));
}

std::string durationText(const OffloadSummary& summary) {
  auto elapsed = summary.finishedAt - summary.startedAt;
  return byteFormat::elapsed(std::chrono::duration<double>(elapsed).count());
}

std::int64_t totalSize(const OffloadSummary& summary) {
  std::int64_t total = 0;
  for (const FileResult& result : summary.files) {
    // Sizes come from file systems; saturate rather than overflow.
    if (__builtin_add_overflow(total, result.file.size, &total)) {
      return std::numeric_limits<std::int64_t>::max();
    }
  }
  return total;
}

std::string sourceText(const OffloadSummary& summary) {
  return summary.sourceVolumeName + " (" + CardTypes::displayName(summary.cardType) + ")";
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

double columnHeader(Canvas& canvas, double y) {
  canvas.text("File", kColumnHeader, {40, y, 300});
  canvas.text("Size", kColumnHeaderRight, {345, y, 80});
  canvas.text("xxHash64", kColumnHeader, {440, y, 115});
  y += 16;
  canvas.rule(y - 1);
  return y + 3;
}

void draw(Canvas& canvas, const OffloadSummary& summary) {
  const Color status = summary.verified ? kVerified : kFailed;
  const Style result{Face::sans, 13, true, status};
  const Style failedPath{Face::sans, 10, false, status};

  canvas.text("Ardentwick Report", kTitle, {kLeft, 40, kContentWidth});
  canvas.text(summary.projectName, kSubtitle, {kLeft, 74, kContentWidth});
  double y = 98;
  const std::pair<const char*, const std::string*> head[] = {
      {"Day", &summary.day}, {"Camera", &summary.group}, {"Card", &summary.card}};
  for (const auto& [label, value] : head) {
    canvas.text(label, kLabel, {40, y, 100});
    canvas.text(*value, kValue, {150, y, 405});
    y += 16;
  }
  canvas.text("Result", kLabel, {40, y, 100});
  canvas.text(summary.verified ? "Safe to format" : "Failed", result, {150, y, 405});
  y += 28;
  canvas.text("Details", kHeading, {kLeft, y, kContentWidth});
  y += 22;

  const std::pair<const char*, std::string> details[] = {
      {"Source", sourceText(summary)},
      {"Destinations", joined(summary.destinations)},
      {"Started", dateText(summary.startedAt)},
      {"Finished", dateText(summary.finishedAt)},
      {"Duration", durationText(summary)},
      {"Files", std::to_string(summary.files.size())},
      {"Total size", byteFormat::byteCount(totalSize(summary))},
  };
  for (const auto& [label, value] : details) {
    canvas.text(label, kLabel, {40, y, 100});
    canvas.text(value, kDetailValue, {150, y, 405});
    y += 16;
  }
  y += 10;

  std::vector<const FileResult*> failed;
  for (const FileResult& file : summary.files) {
    if (!file.failedDestinations.empty()) failed.push_back(&file);
  }
  if (!summary.verified || !failed.empty()) {
    canvas.text("Failed files", kHeading, {kLeft, y, kContentWidth});
    y += 22;
    for (const FileResult* file : failed) {
      if (y > kPageBreakBelow) {
        canvas.nextPage();
        y = kTop;
      }
      canvas.text(file->file.relativePath, failedPath, {40, y, 515});
      y += 14;
    }
    y += 10;
  }

  canvas.text("Files", kHeading, {kLeft, y, kContentWidth});
  y += 22;
  y = columnHeader(canvas, y);
  for (const FileResult& file : summary.files) {
    if (y > kPageBreakBelow) {
      canvas.nextPage();
      y = columnHeader(canvas, kTop);
    }
    canvas.text(file.file.relativePath, kCellPath, {40, y, 300});
    canvas.text(byteFormat::byteCount(file.file.size), kCellSize, {345, y, 80});
    // An unread file has no hash; its digest field is not one.
    canvas.text(OffloadSummary::hasHash(file) ? XXH64::hex(file.xxh64) : kNoHash, kCellHash,
                {440, y, 115});
    y += 14;
  }
}

}  // namespace

std::string render(const OffloadSummary& summary) {
  std::string buffer;
  SurfacePtr surface(
      cairo_pdf_surface_create_for_stream(appendToBuffer, &buffer, kPageWidth, kPageHeight));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw Error(std::string("The PDF report could not be made: ") +
                cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  // The only document information: a fixed creation date keeps renders byte-identical.
  std::string created = dates::formatIso8601(summary.finishedAt, false);
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, created.c_str());

  CairoPtr cairo(cairo_create(surface.get()));
  ContextPtr context(pango_cairo_create_context(cairo.get()));
  // Sizes are in points; Pango's default of 96 dpi would scale every font by 4/3.
  pango_cairo_context_set_resolution(context.get(), 72);
  FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context.get(), options.get());

  Canvas canvas(cairo.get(), context.get());
  draw(canvas, summary);
  cairo_show_page(cairo.get());
  cairo.reset();
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw Error(std::string("The PDF report could not be made: ") +
                cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  return buffer;
}

std::filesystem::path write(const OffloadSummary& summary, const std::filesystem::path& folder) {
  std::string bytes = render(summary);
  ReportWriter::createFolder(folder);
  return ReportWriter::storeNew(folder, summary.baseFileName() + ".pdf", bytes);
}

}  // namespace ardentwick::PDFReportWriter
