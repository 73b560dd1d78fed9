#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/services/recent_projects.h"
#include "engine/sources/card_halves.h"
#include "engine/sources/detected_source.h"

namespace ardentwick {

// What the sidebar lists, computed from the model's values without widgets.
namespace SidebarPresenter {

inline constexpr std::size_t kRecentLimit = 5;

using HalfStates = std::function<std::vector<HalfState>(const DetectedSource&)>;

// The cards listed under "Cards": connected cards, and pulled cards that still have copy work
// or a failure to show (never one whose duplicate question waits).
std::vector<DetectedSource> cards(const std::vector<DetectedSource>& sources,
                                  const HalfStates& halfStates);
// The connected other drives.
std::vector<DetectedSource> otherDrives(const std::vector<DetectedSource>& sources);
// The first five recent projects not named like the open project.
std::vector<RecentProject> recentProjects(const std::vector<RecentProject>& recents,
                                          const std::optional<std::string>& openProjectName);

// A recent project's button.
struct RecentButton {
  QString title;
  QString tooltip;
  bool enabled = true;

  friend bool operator==(const RecentButton&, const RecentButton&) = default;
};
RecentButton recentButton(const RecentProject& recent, bool busy);

}  // namespace SidebarPresenter
}  // namespace ardentwick
