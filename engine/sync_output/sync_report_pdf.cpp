/*
 * Draws a sync report from top to bottom on a PDF canvas, starting new pages as space runs out.
 * One cursor, m_y, holds the height of the next thing drawn: the helpers check the room left, draw
 * at the cursor and move it down, so sections appear in the order they are called. List lines are
 * wrapped and measured before they are drawn, while table rows have a fixed height. The canvas is
 * finished once, after the last section.
 */
#include "engine/sync_output/sync_report_pdf.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/reports/pdf_canvas.h"

namespace ardentwick::SyncReportPDF {

namespace {

using Style = PdfCanvas::Style;
using Face = PdfCanvas::Face;
using Color = PdfCanvas::Color;

constexpr double kLeft = 40;
constexpr double kRight = 555;
constexpr double kWidth = 515;
constexpr double kTop = 40;
constexpr double kBottom = 802;  // nothing is started that would pass it
constexpr size_t kListedLines = 50;
constexpr size_t kListedSkipped = 20;

const Style kTitle{Face::sans, 22, true, PdfCanvas::kBlack};
const Style kHeading{Face::sans, 12, true, PdfCanvas::kBlack};
const Style kTableHead{Face::sans, 9, true, PdfCanvas::kGrey};
const Style kTableHeadRight{Face::sans, 9, true, PdfCanvas::kGrey, true};
const Style kDigits{Face::tabularDigits, 10, false, PdfCanvas::kBlack, true};

Style body(Color color) { return Style{Face::sans, 10, false, color}; }

class Renderer {
 public:
  explicit Renderer(Date created) : m_canvas(created) {}

  std::string render(const SyncReport& report, std::string_view projectName) {
    m_canvas.text("Ardentwick Sync Report", kTitle, {kLeft, 40, kWidth});
    m_y = 78;
    const std::pair<const char*, std::string_view> rows[] = {{"Project", projectName},
                                                             {"Day", report.day},
                                                             {"Frame rate", report.rate},
                                                             {"Reference", report.reference}};
    // Four rows of 16 points from 78 leave the cursor at 142, so no page check is needed.
    for (const auto& [label, value] : rows) {
      m_canvas.text(label, body(PdfCanvas::kGrey), {40, m_y, 100});
      m_canvas.text(value, body(PdfCanvas::kBlack), {150, m_y, 405});
      m_y += 16;
    }

    section("Clips by group");
    if (report.counts.empty()) {
      listLine("No clips on this day.", PdfCanvas::kGrey, kLeft, kWidth);
    } else {
      tableHeader();
      for (const std::string& group : report.groupOrder()) {
        // A row that would pass the bottom moves to a new page, where the header is repeated so
        // the columns keep their titles; the first row there starts at 40 + 16 + 3 = 59.
        if (m_y + 14 > kBottom) {
          newPage();
          tableHeader();
        }
        const ReportCounts& counts = report.counts.at(group);
        m_canvas.text(group, body(PdfCanvas::kBlack), {40, m_y, 150});
        m_canvas.text(std::to_string(counts.timecode), kDigits, {250, m_y, 70});
        m_canvas.text(std::to_string(counts.waveform), kDigits, {340, m_y, 70});
        m_canvas.text(std::to_string(counts.atEnd), kDigits, {430, m_y, 70});
        m_y += 14;
      }
    }

    section("Clips at the end of the sequence");
    if (report.endItems.empty()) none();
    for (const EndItem& item : report.endItems) {
      listLine(item.file + " \u2014 " + EndReasons::marker(item.reason), PdfCanvas::kBlack, kLeft,
               kWidth);
    }

    section("Warnings");
    limitedList(report.warnings);
    section("Not yet verified");
    limitedList(report.unverified);

    section("Skipped files");
    if (report.skipped.empty()) {
      none();
    } else {
      // The tally covers every skipped file, including those the capped list below leaves out.
      for (const auto& [label, count] : report.skippedByExtension()) {
        listLine(std::to_string(count) + " \u00D7 " + label, PdfCanvas::kBlack, kLeft, kWidth);
      }
      m_y += 4;
      // With 25 skipped files, 20 are listed and the last line reads "and 5 more". The indent of
      // 10 is taken off the width, so the right edge stays at 555.
      const size_t shown = std::min(report.skipped.size(), kListedSkipped);
      for (size_t i = 0; i < shown; ++i) listLine(report.skipped[i], PdfCanvas::kGrey, 50, 505);
      if (report.skipped.size() > kListedSkipped) {
        listLine("and " + std::to_string(report.skipped.size() - kListedSkipped) + " more",
                 PdfCanvas::kGrey, 50, 505);
      }
    }
    return m_canvas.finish();
  }

 private:
  // The cursor must go back to the top whenever the canvas changes page, so page changes go
  // through here.
  void newPage() {
    m_canvas.nextPage();
    m_y = kTop;
  }

  // A wrapped line of at least 14 points that moves to the next page whole.
  void listLine(const std::string& text, Color color, double x, double width) {
    // Measured with the same style and width as the drawing below, or the cursor would not match
    // the text. A wrapped height of 24.2 becomes 25 and moves the cursor by 27.
    const double height =
        std::max(14.0, std::ceil(m_canvas.wrappedHeight(text, body(color), width)));
    if (m_y + height > kBottom) newPage();
    m_canvas.wrapped(text, body(color), {x, m_y, width});
    m_y += height + 2;
  }

  void none() { listLine("None", PdfCanvas::kGrey, kLeft, kWidth); }

  // A heading starts only with room for a few lines below it.
  void section(const char* heading) {
    // The heading itself takes 10 + 22 = 32 of these 60 points, which leaves 28, enough for a
    // 14-point list line.
    if (m_y + 60 > kBottom) newPage();
    m_y += 10;
    m_canvas.text(heading, kHeading, {kLeft, m_y, kWidth});
    m_y += 22;
  }

  void tableHeader() {
    // The header takes 19 points, so at least 21 remain for a first row of 14 and the titles don't
    // stand alone at the foot of a page.
    if (m_y + 40 > kBottom) newPage();
    m_canvas.text("Group", kTableHead, {40, m_y, 150});
    m_canvas.text("Timecode", kTableHeadRight, {250, m_y, 70});
    m_canvas.text("Audio", kTableHeadRight, {340, m_y, 70});
    m_canvas.text("At end", kTableHeadRight, {430, m_y, 70});
    m_y += 16;
    m_canvas.rule(m_y - 1, kLeft, kRight, PdfCanvas::kLightGrey);
    m_y += 3;
  }

  // The first 50 lines, then how many more there are.
  void limitedList(const std::vector<std::string>& lines) {
    if (lines.empty()) {
      none();
      return;
    }
    const size_t shown = std::min(lines.size(), kListedLines);
    for (size_t i = 0; i < shown; ++i) listLine(lines[i], PdfCanvas::kBlack, kLeft, kWidth);
    // Exactly 50 lines get no closing line; 53 end with "…and 3 more".
    if (lines.size() > kListedLines) {
      listLine("\u2026and " + std::to_string(lines.size() - kListedLines) + " more",
               PdfCanvas::kGrey, kLeft, kWidth);
    }
  }

  PdfCanvas m_canvas;
  double m_y = kTop;
};

}  // namespace

// Each call makes its own Renderer, so no canvas or cursor position carries over.
std::string render(const SyncReport& report, std::string_view projectName, Date created) {
  return Renderer(created).render(report, projectName);
}

}  // namespace ardentwick::SyncReportPDF
