/*
 * Draws PDF pages through Cairo into a string held in memory, with Pango shaping the text. The
 * constructor chains the pieces together: the surface writes to the buffer, the Cairo context
 * draws on the surface, and the Pango context takes its settings from the Cairo context. Each text
 * call builds a fresh layout from these and either shows or measures it. finish has to be the last
 * call, because it releases both contexts and gives the buffer away.
 */
#include "engine/reports/pdf_canvas.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include "engine/platform/error.h"
#include "engine/platform/unicode.h"

namespace ardentwick {

namespace {

// Proportional sans-serif, fixed-width, and a CJK face for names DejaVu cannot show.
constexpr const char* kSansFamilies = "DejaVu Sans, WenQuanYi Micro Hei";
constexpr const char* kMonoFamilies = "DejaVu Sans Mono, WenQuanYi Micro Hei Mono";

// Takes the release function as a template argument, so the deleter holds no state and each handle
// stays as small as a plain pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* value) const { Free(value); }
};
// g_object_unref takes an untyped pointer and so does not fit Deleter's parameter; this gives it a
// typed signature.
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

// Cairo calls this with each piece of the document as it is produced; closure is the buffer passed
// when the surface was made.
cairo_status_t appendToBuffer(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

[[noreturn]] void cannotMake(cairo_status_t status) {
  throw Error(std::string("The PDF report could not be made: ") + cairo_status_to_string(status));
}

}  // namespace

struct PdfCanvas::Parts {
  // Declared first: the surface writes into it until it is finished.
  std::string buffer;
  // Members are destroyed in reverse order, so a canvas dropped before finish releases both
  // contexts first, then the surface, whose last output still finds the buffer alive.
  SurfacePtr surface;
  CairoPtr cairo;
  ContextPtr context;

  // Drawing and measuring both come through here, which is what makes wrappedHeight agree with
  // wrapped; a setting made elsewhere would break that.
  LayoutPtr layout(std::string_view text, const Style& style, double width, bool wrap) const {
    LayoutPtr layout(pango_layout_new(context.get()));
    FontPtr font(pango_font_description_new());
    pango_font_description_set_family(font.get(),
                                      style.face == Face::mono ? kMonoFamilies : kSansFamilies);
    pango_font_description_set_weight(font.get(),
                                      style.semibold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
    // Pango counts in 1/1024 of a point: 8.5 becomes 8704. The width below is scaled the same way.
    pango_font_description_set_size(font.get(), static_cast<int>(style.size * PANGO_SCALE));
    pango_layout_set_font_description(layout.get(), font.get());
    if (style.face == Face::tabularDigits) {
      AttributesPtr attributes(pango_attr_list_new());
      // The list takes over the new attribute and the layout takes its own reference to the list,
      // so the local pointer may let go. The feature gives all digits one width, which lines up
      // columns of numbers.
      pango_attr_list_insert(attributes.get(), pango_attr_font_features_new("tnum=1"));
      pango_layout_set_attributes(layout.get(), attributes.get());
    }
    // Names on Linux are bytes; Pango takes UTF-8 only.
    std::string valid = unicode::toValidUtf8(text);
    if (wrap) {
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    } else {
      // Keeps a name that contains a line break on one line, where it would otherwise run into the
      // row below.
      pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
      pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_MIDDLE);
    }
    pango_layout_set_text(layout.get(), valid.data(), static_cast<int>(valid.size()));
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_alignment(layout.get(),
                               style.alignRight ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    return layout;
  }

  void show(PangoLayout* layout, const Style& style, Rect rect) {
    cairo_set_source_rgb(cairo.get(), style.color.red, style.color.green, style.color.blue);
    // Pango draws a layout from its top left corner, not from the baseline, so rect.y is the top
    // of the text.
    cairo_move_to(cairo.get(), rect.x, rect.y);
    pango_cairo_show_layout(cairo.get(), layout);
  }
};

PdfCanvas::PdfCanvas(Date created) : m_parts(std::make_unique<Parts>()) {
  Parts& parts = *m_parts;
  // Cairo keeps the address of the buffer, so Parts must not move; it lives on the heap behind
  // m_parts.
  parts.surface.reset(
      cairo_pdf_surface_create_for_stream(appendToBuffer, &parts.buffer, kPageWidth, kPageHeight));
  // Cairo reports failure through an error object instead of a null pointer, so the status is what
  // has to be tested.
  if (cairo_surface_status(parts.surface.get()) != CAIRO_STATUS_SUCCESS) {
    cannotMake(cairo_surface_status(parts.surface.get()));
  }
  // The only document information: a fixed creation date keeps renders byte-identical.
  std::string date = dates::formatIso8601(created, false);
  cairo_pdf_surface_set_metadata(parts.surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
  parts.cairo.reset(cairo_create(parts.surface.get()));
  if (cairo_status(parts.cairo.get()) != CAIRO_STATUS_SUCCESS) {
    cannotMake(cairo_status(parts.cairo.get()));
  }
  parts.context.reset(pango_cairo_create_context(parts.cairo.get()));
  // Sizes are in points; Pango's default of 96 dpi would scale every font by 4/3.
  pango_cairo_context_set_resolution(parts.context.get(), 72);
  FontOptionsPtr options(cairo_font_options_create());
  // Hinting would fit glyphs and their widths to a pixel grid, which a page measured in points
  // does not have.
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(parts.context.get(), options.get());
}

// Defined here because Parts is incomplete in the header, where unique_ptr could not delete it.
PdfCanvas::~PdfCanvas() = default;

void PdfCanvas::text(std::string_view text, const Style& style, Rect rect) {
  LayoutPtr layout = m_parts->layout(text, style, rect.width, false);
  m_parts->show(layout.get(), style, rect);
}

void PdfCanvas::wrapped(std::string_view text, const Style& style, Rect rect) {
  LayoutPtr layout = m_parts->layout(text, style, rect.width, true);
  m_parts->show(layout.get(), style, rect);
}

double PdfCanvas::wrappedHeight(std::string_view text, const Style& style, double width) {
  LayoutPtr layout = m_parts->layout(text, style, width, true);
  PangoRectangle logical{};
  // The logical extents include the full line height, not just the inked part, so blocks can be
  // stacked by adding heights. 12288 units come out as 12 points.
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return static_cast<double>(logical.height) / PANGO_SCALE;
}

void PdfCanvas::rule(double y, double left, double right, Color color) {
  cairo_t* cairo = m_parts->cairo.get();
  cairo_set_source_rgb(cairo, color.red, color.green, color.blue);
  // The stroke is centred on y and reaches 0.25 pt to either side.
  cairo_set_line_width(cairo, 0.5);
  cairo_move_to(cairo, left, y);
  cairo_line_to(cairo, right, y);
  cairo_stroke(cairo);
}

void PdfCanvas::nextPage() { cairo_show_page(m_parts->cairo.get()); }

// The order matters: the last page is emitted, the contexts let go of the surface, and finishing
// the surface then writes the rest of the document to the buffer.
std::string PdfCanvas::finish() {
  cairo_show_page(m_parts->cairo.get());
  m_parts->context.reset();
  m_parts->cairo.reset();
  cairo_surface_finish(m_parts->surface.get());
  // Checked after finishing, since errors from any earlier drawing on the surface or from the
  // final output show up here.
  if (cairo_surface_status(m_parts->surface.get()) != CAIRO_STATUS_SUCCESS) {
    cannotMake(cairo_surface_status(m_parts->surface.get()));
  }
  // A member is not moved implicitly on return; without std::move the whole document would be
  // copied.
  return std::move(m_parts->buffer);
}

}  // namespace ardentwick
