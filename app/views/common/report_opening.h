#pragma once

#include <filesystem>
#include <vector>

namespace ardentwick {

class DocumentOpener;

// Opens reports as every view that shows them does: all of them with one request in the
// desktop's PDF viewer; without one (or when it cannot be started), each in its own default
// application, in order. Nothing for no reports. Gives back the reports no application could
// open.
std::vector<std::filesystem::path> openReports(const std::vector<std::filesystem::path>& reports,
                                               DocumentOpener& opener);

}  // namespace ardentwick
