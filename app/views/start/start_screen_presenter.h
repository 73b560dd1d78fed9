#pragma once

#include <QString>
#include <QUuid>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/presented_error.h"
#include "app/services/recent_projects.h"
#include "app/views/common/menu_entry.h"
#include "engine/platform/date.h"

// What the start screen shows and does, as values: its texts, the recent list's height and
// rows, the context menu of a row, the error of a failed open and the items a reveal shows.
namespace ardentwick::StartScreen {

inline constexpr const char* kTitle = "Ardentwick";
inline constexpr const char* kTagline = "Back up camera cards to every drive at once.";
inline constexpr const char* kNewProject = "New Project";
inline constexpr const char* kOpenFolder = "Open Project Folder…";
inline constexpr const char* kPlaceholder = "Projects you open will appear here.";
inline constexpr const char* kRecentHeading = "Recent projects";

// Layout, in logical pixels.
inline constexpr int kInset = 40;
inline constexpr int kMinimumWidth = 720;
inline constexpr int kMinimumHeight = 560;
inline constexpr int kIconSize = 128;
inline constexpr int kButtonMinimumWidth = 180;
inline constexpr int kListMaximumWidth = 520;
inline constexpr int kRowMinimumHeight = 44;
inline constexpr double kRainOpacity = 0.35;
// The window's background in the dark appearance: white level 0.035.
inline constexpr double kDarkBackgroundWhite = 0.035;

// The recent list's height: 52 per entry and 16 more, at most 234 (then the list scrolls).
int listHeight(std::size_t entries);

// The drive name of a folder; FolderDisplay::driveName on the real screen.
using DriveNamer = std::function<std::string(const std::filesystem::path&)>;

// The drives that hold the project's roots, in root order, each named once: "A, B".
QString drives(const RecentProject& recent, const DriveNamer& driveName);

// "now", "yesterday", "3 hours ago", "last week": `date` relative to `now` in the largest whole
// unit (year, month, week, day, hour, minute, second), with named forms where the language has
// them and units written out.
QString relativeDate(Date date, Date now);

// The entry whose id is the first of `ids`; nothing for no ids or no such entry.
std::optional<RecentProject> recentFor(const std::vector<RecentProject>& recents,
                                       const std::vector<QUuid>& ids);

// The context menu of a row.
enum class MenuAction { open, showInFileManager, remove };
using MenuEntry = ardentwick::MenuEntry<MenuAction>;
// "Open", "Show in File Manager", a divider, "Remove from Recent Projects" when a project was
// found under the pointer or selected; nothing otherwise.
std::vector<MenuEntry> menu(const std::optional<RecentProject>& found);

// The roots to reveal: those that exist now, in their order (possibly none).
std::vector<std::filesystem::path> revealItems(const RecentProject& recent);

}  // namespace ardentwick::StartScreen
