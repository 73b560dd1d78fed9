/*
 * Filters detected sources and recent projects down to what the sidebar lists, and words a recent
 * project's button. Each list function walks its input once and copies the entries that pass into
 * a new vector, so the input order is kept.
 */
#include "app/views/sidebar/sidebar_presenter.h"

#include <variant>

namespace ardentwick::SidebarPresenter {

namespace {

bool hasWorkOrFailure(const TransferStatus& status) {
  return std::holds_alternative<TransferStatus::Copying>(status.value) ||
         std::holds_alternative<TransferStatus::Verifying>(status.value) ||
         std::holds_alternative<TransferStatus::Failed>(status.value) ||
         std::holds_alternative<TransferStatus::Queued>(status.value);
}

}  // namespace

std::vector<DetectedSource> cards(const std::vector<DetectedSource>& sources,
                                  const HalfStates& halfStates) {
  std::vector<DetectedSource> listed;
  for (const DetectedSource& source : sources) {
    if (source.role != DetectedSource::Role::card) continue;
    // A connected card passes at once. A pulled one stays if its combined status is Failed, say,
    // and goes if it is Verified; halfStates is called only for pulled cards with no choice
    // waiting.
    if (!source.isConnected && (source.isAwaitingChoice ||
                                !hasWorkOrFailure(TransferStatus::combine(halfStates(source))))) {
      continue;
    }
    listed.push_back(source);
  }
  return listed;
}

std::vector<DetectedSource> otherDrives(const std::vector<DetectedSource>& sources) {
  std::vector<DetectedSource> listed;
  for (const DetectedSource& source : sources) {
    if (source.role == DetectedSource::Role::otherDrive && source.isConnected) {
      listed.push_back(source);
    }
  }
  return listed;
}

std::vector<RecentProject> recentProjects(const std::vector<RecentProject>& recents,
                                          const std::optional<std::string>& openProjectName) {
  std::vector<RecentProject> listed;
  for (const RecentProject& recent : recents) {
    // Counts the entries kept, not those visited: of six recents with the second one open, the
    // other five are all listed.
    if (listed.size() == kRecentLimit) break;
    if (openProjectName && recent.name == QString::fromStdString(*openProjectName)) continue;
    listed.push_back(recent);
  }
  return listed;
}

RecentButton recentButton(const RecentProject& recent, bool busy) {
  RecentButton button;
  button.title = recent.name;
  button.enabled = !busy;
  // A disabled button explains why; an enabled one shows its project roots, one per line.
  button.tooltip = busy ? QStringLiteral("Finish the current offload first")
                        : recent.projectRoots.join(QLatin1Char('\n'));
  return button;
}

}  // namespace ardentwick::SidebarPresenter
