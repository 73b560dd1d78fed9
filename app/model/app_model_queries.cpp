/*
 * Answers questions about the open project: its record, the cards offloaded before, and the
 * folders that can be shown. Whatever must look at a drive runs through m_work on values copied
 * beforehand, and its answer arrives later through the caller's callback. The rest is answered at
 * once from what the model holds.
 */
#include "app/model/app_model.h"

#include <algorithm>
#include <system_error>
#include <variant>

#include "app/services/folder_display.h"
#include "engine/platform/files.h"

namespace ardentwick {

std::vector<OffloadedCard> AppModel::earlierCards() const {
  // Held in a local so that the record outlives the raw pointer passed below, which is null when
  // no project is open.
  const std::shared_ptr<const ProjectState> held = record();
  return ardentwick::earlierCards(held.get(), sources(), m_offload.halves());
}

std::shared_ptr<const ProjectState> AppModel::record() const {
  if (!m_project) return nullptr;
  // The recorder's snapshot comes first because a shown project's own state is kept without its
  // file records.
  if (const std::shared_ptr<ProjectRecorder>& recorder = m_session->recorder()) {
    return recorder->snapshot();
  }
  return std::make_shared<const ProjectState>(m_project->state);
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
        // Only the first available root is tried: with two drives there and the folder on the
        // second alone, the answer is none.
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
          // Without a folder for the day, the project root is the answer.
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
            // An empty entry keeps positions matched: three folders with the second absent give
            // three results, the second empty.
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

// Also puts up the busy alert, so callers just return. Those that wait on background work ask
// again afterwards, since copying may have started meanwhile.
bool AppModel::blockedWhileCopying() {
  if (!isBusy()) return false;
  setPresentedError(OffloadController::busyError());
  return true;
}

}  // namespace ardentwick
