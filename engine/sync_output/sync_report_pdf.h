#pragma once

#include <string>
#include <string_view>

#include "engine/platform/date.h"
#include "engine/sync_output/sync_report.h"

namespace ardentwick::SyncReportPDF {

// The day's sync report as an A4 PDF in memory: title, project, day, rate and reference, the
// clip counts per group, then the clips at the end of the sequence, warnings, clips not yet
// verified and skipped files. `created` is the document's creation date (the sync's time), so
// one report always gives the same bytes. Throws Error when no PDF can be made.
std::string render(const SyncReport& report, std::string_view projectName, Date created);

}  // namespace ardentwick::SyncReportPDF
