// The Retry button of a listed source: its failed halves go back to the queue.

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "app/model/model_work.h"
#include "app/model/offload_controller.h"
#include "app/model/project_session.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

namespace fs = std::filesystem;

void OffloadController::retry(const Uuid& sourceId) {
  const DetectedSource* listed = m_model.source(sourceId);
  if (listed == nullptr || !listed->isConnected || !m_model.session().isOpen()) return;
  // Comparing the source with the project folders looks at the drives: off the GUI thread.
  m_model.work().runForSession(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [source = *listed, folders = m_model.protectedFolders()](std::stop_token) {
        return SourceOverlap::of(source, folders);
      },
      [this, sourceId](std::optional<SourceOverlap> overlap) {
        const DetectedSource* listed = m_model.source(sourceId);
        if (listed == nullptr || !listed->isConnected || !m_model.session().isOpen()) return;
        if (overlap) {
          m_model.refuseOverlap(*listed, *overlap);
          return;
        }
        retryFailedHalves(*listed);
      });
}

void OffloadController::retryFailedHalves(const DetectedSource& source) {
  for (const Uuid& id : source.halves) {
    const HalfEntry* failed = half(id);
    if (failed == nullptr || !failed->state ||
        !std::holds_alternative<CardState::Failed>(failed->state->value)) {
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
    std::vector<fs::path> roots = failed->plannedRoots.value_or(std::vector<fs::path>{});
    ProjectRoots::KnownVolumes volumes;
    if (m_model.project()) volumes = m_model.project()->volumes;
    // Re-planning reads the project's folders: off the GUI thread, keeping the queue alive.
    // Joined: the queue it holds runs the half's copy and finish step, which write and reach
    // this model.
    m_model.work().runForSession(
        BackgroundWork::Priority::userInitiated,
        [queue = m_model.session().sharedQueue(), id, root = source.root, reserved = reserved(),
         roots = std::move(roots), volumes = std::move(volumes),
         kind = failed->kind()](std::stop_token) {
          if (kind) {
            for (const fs::path& projectRoot : ProjectRoots::available(roots, volumes)) {
              makeCapturedFolder(projectRoot, *kind);
            }
          }
          Answer answer;
          try {
            answer.card = queue->retry(id, root, reserved);
          } catch (const std::exception& error) {
            answer.failure = PresentedError::messageFor(error);
          }
          return answer;
        },
        [this, id, label = source.label()](Answer answer) {
          if (answer.failure) {
            m_model.setPresentedError(PresentedError(
                QStringLiteral("\u201C") + QString::fromStdString(label) +
                    QStringLiteral("\u201D couldn't be retried."),
                QStringLiteral("A folder on the project's drives couldn't be read (") +
                    *answer.failure + QStringLiteral("). Check the drives, then try again.")));
            return;
          }
          if (!answer.card) return;
          HalfEntry& retried = entry(id);
          if (retried.failures) {
            retried.failures.reset();
            emit failuresChanged();
          }
          if (retried.reportMissing) {
            retried.reportMissing = false;
            emit missingReportsChanged();
          }
          // The folders of the new plan are given to it too; those of the old one stay given.
          retried.reserved.insert(answer.card->plan.destinations.begin(),
                                  answer.card->plan.destinations.end());
          retried.card = std::move(*answer.card);
        });
  }
}

}  // namespace ardentwick
