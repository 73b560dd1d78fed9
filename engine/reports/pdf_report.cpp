/*
 * Lays out the report of an offload on A4 pages and stores it as a new .pdf file. One vertical
 * position, y, runs through draw: each block is placed at it and moves it down, from the head and
 * details through the failed files to the table of all files. The two file lists test y before
 * each row and open a new page when it is too low. All drawing goes through one PdfCanvas, whose
 * finished bytes are handed to ReportWriter.
 */
#include "engine/reports/pdf_report.h"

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
#include "engine/reports/pdf_canvas.h"
#include "engine/reports/report_writer.h"

namespace ardentwick::PDFReportWriter {

namespace {

constexpr double kLeft = 40;
constexpr double kRight = 555;
// Has to stay kRight - kLeft; with the page 595 wide this leaves 40 on both sides.
constexpr double kContentWidth = 515;
constexpr double kTop = 40;
// Compared with the top of a row: one starting at exactly 788 is still drawn, leaving it 54 of the
// page's 842 points.
constexpr double kPageBreakBelow = 788;  // a line or row starting below this opens a new page

constexpr const char* kNoHash = "\u2014";

using Color = PdfCanvas::Color;
using Face = PdfCanvas::Face;
using Style = PdfCanvas::Style;

constexpr Color kBlack = PdfCanvas::kBlack;
constexpr Color kSecondary = PdfCanvas::kGrey;
constexpr Color kRule = PdfCanvas::kLightGrey;
constexpr Color kVerified{0.1, 0.5, 0.2};
constexpr Color kFailed{0.75, 0.15, 0.1};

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
  // Sizes are added in list order, and an empty list gives 0.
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
    // The comma depends on the text so far, not on the position: an empty first name leaves no
    // leading comma, and an empty list gives an empty string.
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// Returns the y of the first row under the header: called with 40, it draws the titles at 40 and
// the line at 55 and returns 59. The x positions and widths have to match the cells drawn in draw.
double columnHeader(PdfCanvas& canvas, double y) {
  canvas.text("File", kColumnHeader, {40, y, 300});
  canvas.text("Size", kColumnHeaderRight, {345, y, 80});
  canvas.text("xxHash64", kColumnHeader, {440, y, 115});
  y += 16;
  canvas.rule(y - 1, kLeft, kRight, kRule);
  return y + 3;
}

void draw(PdfCanvas& canvas, const OffloadSummary& summary) {
  // One colour for both the result line and the failed paths, so in a verified summary any failed
  // paths appear in green.
  const Color status = summary.verified ? kVerified : kFailed;
  const Style result{Face::sans, 13, true, status};
  const Style failedPath{Face::sans, 10, false, status};

  canvas.text("Ardentwick Report", kTitle, {kLeft, 40, kContentWidth});
  canvas.text(summary.projectName, kSubtitle, {kLeft, 74, kContentWidth});
  // With no failed section the rest of the first page is fixed: three head rows bring y to 146,
  // the details start at 196 and end at 308, the Files heading is at 318 and the first table row
  // at 359.
  double y = 98;
  // Points at the summary's own strings instead of copying them; they outlive the loop.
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
  // The heading also appears for an unverified summary in which no file names a failed
  // destination; the list under it is then empty.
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
    // Tested before a row is drawn, so a table that ends at the bottom of a page opens no empty
    // one after it. A continued page starts its rows at 59 and holds 53 of them, the last at 787.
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
  // The creation date is the end of the offload, not the time of rendering, so a report made again
  // later carries the same date.
  PdfCanvas canvas(summary.finishedAt);
  draw(canvas, summary);
  return canvas.finish();
}

std::filesystem::path write(const OffloadSummary& summary, const std::filesystem::path& folder) {
  // Rendering comes first, so a failure there throws before any folder or file is made.
  std::string bytes = render(summary);
  ReportWriter::createFolder(folder);
  return ReportWriter::storeNew(folder, summary.baseFileName() + ".pdf", bytes);
}

}  // namespace ardentwick::PDFReportWriter
