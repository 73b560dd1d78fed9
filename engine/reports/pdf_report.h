#pragma once

#include <filesystem>
#include <string>

#include "engine/offload/offload_summary.h"

namespace ardentwick::PDFReportWriter {

// The A4 report of a card half: head, details, failed files and a table of every file with
// its size and XXH64, continued on further pages as needed. The document's creation date is
// the summary's finish time, so one summary always gives the same bytes. Throws Error when
// no PDF surface can be made.
std::string render(const OffloadSummary& summary);

// Renders the report, then stores it in `folder` (a project's reports folder, created as
// ReportWriter::createFolder does when missing) as "<base>.pdf", or
// "<base> (n).pdf" when that name is taken; never replaces a file and leaves nothing behind
// when it fails. Returns the file written; throws Error or PosixError.
std::filesystem::path write(const OffloadSummary& summary, const std::filesystem::path& folder);

}  // namespace ardentwick::PDFReportWriter
