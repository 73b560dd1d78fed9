// The Retry and Eject buttons of a listed source.

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/model/app_model.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

namespace fs = std::filesystem;

void AppModel::retry(const Uuid& sourceId) {
  const DetectedSource* listed = source(sourceId);
  if (listed == nullptr || !listed->isConnected || !m_session) return;
  // Comparing the source with the project folders looks at the drives: off the GUI thread.
  runForSession(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [source = *listed, folders = m_protectedFolders](std::stop_token) {
        return SourceGuard::conflict(source, folders);
      },
      [this, sourceId](std::optional<fs::path> overlap) {
        const DetectedSource* listed = source(sourceId);
        if (listed == nullptr || !listed->isConnected || !m_session) return;
        if (overlap) {
          refuseOverlap(*listed, *overlap);
          return;
        }
        retryFailedHalves(*listed);
      });
}

void AppModel::retryFailedHalves(const DetectedSource& source) {
  for (const Uuid& half : source.halves) {
    auto state = m_cardStates.find(half);
    if (state == m_cardStates.end() ||
        !std::holds_alternative<CardState::Failed>(state->second.value)) {
      continue;
    }
    // What the queue answered: the half queued again, nothing, or why re-planning failed.
    struct Answer {
      std::optional<QueuedCard> card;
      std::optional<QString> failure;
    };
    // The queue takes a missing captured-media folder for a drive that is gone, so a half
    // that failed because its folder could not be made (a drive that refused writes) would
    // fail again on every retry: the folder is made again, as queuing made it, below every
    // project root of the half that exists.
    std::vector<fs::path> roots;
    if (auto planned = m_plannedRoots.find(half); planned != m_plannedRoots.end()) {
      roots = planned->second;
    }
    ProjectRoots::KnownVolumes volumes;
    if (m_project) volumes = m_project->volumes;
    std::optional<MediaKind> kind;
    if (auto known = m_halfKinds.find(half); known != m_halfKinds.end()) kind = known->second;
    // Re-planning reads the project's folders: off the GUI thread, keeping the queue alive.
    // Joined: the queue it holds runs the half's copy and finish step, which write and reach
    // this model.
    runForSession(
        BackgroundWork::Priority::userInitiated,
        [queue = m_session->sharedQueue(), half, root = source.root, reserved = m_reserved,
         roots = std::move(roots), volumes = std::move(volumes), kind](std::stop_token) {
          if (kind) {
            for (const fs::path& projectRoot : ProjectRoots::available(roots, volumes)) {
              makeCapturedFolder(projectRoot, *kind);
            }
          }
          Answer answer;
          try {
            answer.card = queue->retry(half, root, reserved);
          } catch (const std::exception& error) {
            answer.failure = PresentedError::messageFor(error);
          }
          return answer;
        },
        [this, half, label = source.label()](Answer answer) {
          if (answer.failure) {
            setPresentedError(PresentedError(
                QStringLiteral("\u201C") + QString::fromStdString(label) +
                    QStringLiteral("\u201D couldn't be retried."),
                QStringLiteral("A folder on the project's drives couldn't be read (") +
                    *answer.failure + QStringLiteral("). Check the drives, then try again.")));
            return;
          }
          if (!answer.card) return;
          if (m_failures.count(half) > 0) {
            change(
                m_failures, &AppModel::failuresChanged,
                [&](std::map<Uuid, std::vector<FailedFile>>& failures) { failures.erase(half); });
          }
          if (m_missingReports.count(half) > 0) {
            change(m_missingReports, &AppModel::missingReportsChanged,
                   [&](std::set<Uuid>& halves) { halves.erase(half); });
          }
          auto earlier = m_queuedCards.find(half);
          if (earlier != m_queuedCards.end() && !(earlier->second.plan == answer.card->plan)) {
            m_reserved.insert(answer.card->plan.destinations.begin(),
                              answer.card->plan.destinations.end());
          }
          m_queuedCards.insert_or_assign(half, std::move(*answer.card));
        });
  }
}

void AppModel::eject(const Uuid& sourceId) {
  const DetectedSource* listed = source(sourceId);
  if (listed == nullptr || !listed->canEject(status(*listed)) || !listed->volume) return;
  // The source stays listed: the unmount event takes it off or marks it disconnected.
  m_ejector.eject(
      listed->volume->url, [this, name = listed->name()](std::optional<QString> failure) {
        if (!failure) return;
        setPresentedError(PresentedError(
            QStringLiteral("Couldn't eject ") + QString::fromStdString(name) + QStringLiteral("."),
            *failure));
      });
}

}  // namespace ardentwick
