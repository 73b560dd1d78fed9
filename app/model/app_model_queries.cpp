#include "app/model/app_model.h"

#include <algorithm>
#include <system_error>
#include <variant>

#include "app/services/folder_display.h"
#include "engine/platform/files.h"

namespace ardentwick {

bool AppModel::isBusy() const {
  return std::any_of(m_cardStates.begin(), m_cardStates.end(), [](const auto& entry) {
    const CardState::Value& state = entry.second.value;
    return std::holds_alternative<CardState::Queued>(state) ||
           std::holds_alternative<CardState::Copying>(state) ||
           std::holds_alternative<CardState::Verifying>(state);
  });
}

std::vector<OffloadedCard> AppModel::earlierCards() const {
  return ardentwick::earlierCards(m_project, m_sources, m_queuedCards);
}

void AppModel::earlierFolder(const OffloadedCard& card, FolderFound found) {
  std::vector<std::filesystem::path> roots;
  ProjectRoots::KnownVolumes volumes;
  if (m_project) {
    roots = m_project->roots;
    volumes = m_project->volumes;
  }
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [card, roots = std::move(roots),
       volumes = std::move(volumes)](std::stop_token) -> std::optional<std::filesystem::path> {
        const std::vector<std::filesystem::path> available =
            ProjectRoots::available(roots, volumes);
        if (available.empty()) return std::nullopt;
        std::optional<std::filesystem::path> folder = card.folder(available.front());
        if (!folder || !files::existsFollowing(*folder)) return std::nullopt;
        return folder;
      },
      std::move(found));
}

void AppModel::revealTarget(FolderFound found) {
  std::optional<std::filesystem::path> root;
  if (m_project && !m_availableRoots.empty()) root = m_availableRoots.front();
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [root, day = m_currentDay](std::stop_token) -> std::optional<std::filesystem::path> {
        if (!root) return std::nullopt;
        if (day) {
          std::filesystem::path folder =
              Layout::capturedRoot(*root, MediaKind::video) / day->name();
          if (files::existsNoFollow(folder)) return folder;
        }
        return root;
      },
      std::move(found));
}

void AppModel::foldersThere(std::vector<std::optional<std::filesystem::path>> folders,
                            FoldersFound found) {
  m_work.run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folders = std::move(folders)](std::stop_token) {
        std::vector<std::optional<NamedFolder>> found;
        for (const std::optional<std::filesystem::path>& folder : folders) {
          std::error_code error;
          // One that cannot be looked at counts as absent.
          if (!folder || !std::filesystem::exists(*folder, error)) {
            found.emplace_back();
          } else {
            found.push_back(NamedFolder{*folder, FolderDisplay::name(*folder)});
          }
        }
        return found;
      },
      std::move(found));
}

std::optional<std::filesystem::path> AppModel::reportsRoot() const {
  if (!m_project || m_availableRoots.empty()) return std::nullopt;
  return m_availableRoots.front();
}

std::vector<HalfState> AppModel::halfStates(const DetectedSource& source) const {
  std::vector<HalfState> states;
  for (const Uuid& half : source.halves) {
    HalfState state;
    if (auto found = m_cardStates.find(half); found != m_cardStates.end()) {
      state.state = found->second;
    }
    if (auto queued = m_queuedCards.find(half); queued != m_queuedCards.end()) {
      for (const SourceFile& file : queued->second.job.files) state.bytes += file.size;
      state.destinationCount = static_cast<int>(queued->second.job.destinations.size());
    } else {
      state.destinationCount = 1;
    }
    if (auto fraction = m_lastFraction.find(half); fraction != m_lastFraction.end()) {
      state.lastFraction = fraction->second;
    }
    states.push_back(std::move(state));
  }
  return states;
}

bool AppModel::reportMissing(const DetectedSource& source) const {
  return std::any_of(source.halves.begin(), source.halves.end(),
                     [this](const Uuid& half) { return m_missingReports.count(half) > 0; });
}

std::int64_t AppModel::destinationCount(const DetectedSource& source) const {
  if (!source.halves.empty()) {
    if (auto queued = m_queuedCards.find(source.halves.front()); queued != m_queuedCards.end()) {
      return static_cast<std::int64_t>(queued->second.job.destinations.size());
    }
  }
  if (!m_project) return 0;
  return static_cast<std::int64_t>(m_availableRoots.size());
}

PresentedError AppModel::busyError() {
  return PresentedError(
      QStringLiteral("Cards are still copying."),
      QStringLiteral(
          "Wait until every card has finished before opening or creating another project."));
}

bool AppModel::blockedWhileCopying() {
  if (!isBusy()) return false;
  setPresentedError(busyError());
  return true;
}

}  // namespace ardentwick
