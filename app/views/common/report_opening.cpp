/*
 * Hands reports to the desktop, first as one request and then, if that fails, one by one.
 */
#include "app/views/common/report_opening.h"

#include <optional>

#include "app/services/document_opener.h"

namespace ardentwick {

std::vector<std::filesystem::path> openReports(const std::vector<std::filesystem::path>& reports,
                                               DocumentOpener& opener) {
  if (reports.empty()) return {};
  if (std::optional<DocumentOpener::Application> viewer = opener.pdfViewer()) {
    if (opener.open(reports, *viewer)) return {};
  }
  // Reached without a viewer or when it refused the batch; one failure does not stop the reports
  // after it.
  std::vector<std::filesystem::path> notOpened;
  for (const std::filesystem::path& report : reports) {
    if (!opener.open(report)) notOpened.push_back(report);
  }
  return notOpened;
}

}  // namespace ardentwick
