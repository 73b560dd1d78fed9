#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/views/common/menu_entry.h"
#include "engine/platform/date.h"
#include "engine/reports/report_list.h"

namespace ardentwick {}

// What the Reports tab shows and does, as values: its texts and columns, the reports a menu or
// a double-click acts on, the menu, and how reports are opened.
namespace ardentwick::ReportsTab {

inline constexpr const char* kEmptyTitle = "No reports yet";
inline constexpr const char* kEmptySymbol = "doc.text";
inline constexpr const char* kEmptyDescription =
    "A report is saved for each card once it's safe to format.";
inline constexpr const char* kOpen = "Open";
inline constexpr const char* kShowInFileManager = "Show in File Manager";

// The table's columns, left to right.
enum class Column { date, card, size };
inline constexpr int kColumnCount = 3;
struct ColumnLook {
  const char* title;
  int minimumWidth;
  int idealWidth;
  bool trailing;  // aligned to the trailing edge
};
ColumnLook column(Column column);

// The date in the locale's abbreviated date and short time ("Dec 14, 2026, 5:02 PM"). The
// locale and zone are ICU's names; empty for the user's own.
QString dateText(Date date, const std::string& locale = {}, const std::string& timeZone = {});
QString sizeText(std::int64_t bytes);

// The reports a click acts on: the whole selection when the clicked report is selected, else
// the clicked one alone; none for a click beside the rows.
std::vector<std::filesystem::path> actedOn(const std::set<std::filesystem::path>& selection,
                                           const std::optional<std::filesystem::path>& clicked);

// The context menu for the reports acted on: none for no reports, else "Open" and "Show in
// File Manager".
enum class MenuAction { open, showInFileManager };
using MenuEntry = ardentwick::MenuEntry<MenuAction>;
std::vector<MenuEntry> menu(const std::vector<std::filesystem::path>& reports);

}  // namespace ardentwick::ReportsTab
