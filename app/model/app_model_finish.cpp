// What comes back from the offload queue: every snapshot of the halves' states, turned into the
// model's state, the "safe to format" notice and the sleep assertion; and the finish step the
// queue awaits for every half whose copy ended, which records the half on every drive and
// writes its reports.

#include <algorithm>
#include <utility>
#include <variant>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "app/services/folder_display.h"
#include "app/services/gui_thread.h"
#include "engine/offload/offload_summary.h"
#include "engine/reports/report_writer.h"
#include "engine/sources/destination_names.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

bool isFinal(const CardState& state) {
  return std::holds_alternative<CardState::Failed>(state.value) ||
         std::holds_alternative<CardState::Verified>(state.value);
}

}  // namespace

// Works on copies of both maps and sets each once, so a snapshot arrives as a whole. Halves the
// snapshot doesn't mention keep their state and fraction.
void AppModel::apply(const OffloadQueue::Snapshot& snapshot) {
  std::map<Uuid, CardState> states = m_cardStates;
  std::map<Uuid, double> fractions = m_lastFraction;
  bool halfEnded = false;
  for (const auto& [id, state] : snapshot) {
    if (const auto* copying = std::get_if<CardState::Copying>(&state.value)) {
      // Only the first snapshot that shows the half copying sets its start. The finish contexts
      // get the same time, and cardFinished takes its start time for the report from a context.
      if (m_startedAt.count(id) == 0) {
        const Date now = dates::now();
        m_startedAt.emplace(id, now);
        if (m_session) m_session->finishContexts().started(id, now);
      }
      fractions[id] = copying->fraction;
    } else if (std::holds_alternative<CardState::Verifying>(state.value)) {
      // Other states leave the last fraction alone: a half that fails at 0.4 stays at 0.4.
      fractions[id] = 1.0;
    }
    // Compared before the insert overwrites the old entry. A final state that comes again in a
    // later snapshot is no change, so it doesn't start another refresh, and several halves ending
    // in one snapshot share one.
    auto previous = states.find(id);
    bool changed = previous == states.end() || !(previous->second == state);
    states.insert_or_assign(id, state);
    if (changed && isFinal(state)) halfEnded = true;
  }
  setLastFraction(std::move(fractions));
  setCardStates(std::move(states));
  if (halfEnded) {
    refreshDestinations();
    reloadReports();
  }

  // Copies of the list: the notice and the proxy step must not see it change under them.
  const std::vector<DetectedSource> listed = m_sources;
  for (const DetectedSource& source : listed) {
    if (m_notified.count(source.id()) > 0) continue;
    if (!std::holds_alternative<TransferStatus::Verified>(status(source).value)) continue;
    // Marked before the checks below, so a source without halves or without a queued card is
    // passed over for good, not looked up at every snapshot.
    m_notified.insert(source.id());
    if (source.halves.empty()) continue;
    // One notice covers the whole source, however many halves it has; the folder names come from
    // the first half's plan.
    auto first = m_queuedCards.find(source.halves.front());
    if (first == m_queuedCards.end()) continue;
    const CardPlan& plan = first->second.plan;
    m_notifier.post(QString::fromStdString(plan.groupFolderName + " " + plan.cardFolderName +
                                           " is safe to format"));
  }
  for (const DetectedSource& source : listed) {
    if (m_proxyDecided.count(source.id()) > 0) continue;
    if (!std::holds_alternative<TransferStatus::Verified>(status(source).value)) continue;
    // Kept apart from m_notified, and marked before the call, so the proxy step is decided once
    // for each source.
    m_proxyDecided.insert(source.id());
    queueProxies(source, false);
  }
  // Comes after the proxy step, so proxies queued just now count too.
  m_sleep.hold(isBusy() || isMakingProxies());
}

void AppModel::cardFinished(const QueuedCard& card, const OffloadQueue::Outcome& outcome,
                            const std::shared_ptr<ProjectRecorder>& recorder,
                            FinishContexts& contexts) {
  // On the half's own thread: whatever is told to the model is posted, never waited for.
  const auto* result = std::get_if<CardCopyResult>(&outcome);
  if (result == nullptr) return;  // the card failed as a whole; the queue says why

  const std::vector<fs::path> roots = recorder->roots();
  const std::map<fs::path, std::string> names = destinationNames(roots);
  auto nameOf = [&](const fs::path& root) {
    auto found = names.find(root);
    return found != names.end() ? found->second : root.filename().string();
  };

  // No return here: a half with failed files still goes on to the record and the reports below.
  if (!result->verified()) {
    std::vector<FailedFile> failed = FailedFile::list(*result, [&](const fs::path& folder) {
      // Maps the failed copy's folder back to its project root to use that root's name. A folder
      // under no root, or a root without a name, gets the drive's name.
      std::optional<fs::path> root = DestinationNames::root(folder, roots);
      if (root) {
        if (auto found = names.find(*root); found != names.end()) return found->second;
      }
      return FolderDisplay::driveName(folder);
    });
    // The recorder travels along so that noteFailures can tell whether its project is still the
    // open one. The lambda is mutable because the list is moved out of its capture.
    GuiThread::post(this, [this, id = card.id, failed = std::move(failed), recorder]() mutable {
      noteFailures(id, std::move(failed), recorder);
    });
  }
  // One file that was not skipped is enough to go on: with 9 of 10 skipped, the half is still
  // recorded.
  if (result->files.empty() || std::all_of(result->files.begin(), result->files.end(),
                                           [](const FileResult& file) { return file.skipped; })) {
    return;  // every copy was there already: nothing new to record or report
  }

  const FinishContext context = contexts.context(card);
  ProjectRecorder::Outcome saved =
      recorder->record(*result, card.plan, context.cameraKey, context.letter, dates::now());
  GuiThread::post(this, [this, saved = std::move(saved), recorder] { recorded(saved, recorder); });

  // Read after the copy, so a choice changed while the half was copying applies to it.
  const ReportChoice choice = contexts.reportChoice();
  if (!choice.saveReports || (!choice.pdf && !choice.mhl)) return;
  std::vector<std::string> driveNames;
  for (const fs::path& root : roots) driveNames.push_back(nameOf(root));
  const Date finishedAt = dates::now();
  // Without a known start, the finish time stands in for it and the duration is zero.
  OffloadSummary summary =
      OffloadSummary::of(recorder->projectName(), card.plan, card.cardType, card.sourceName,
                         *result, driveNames, context.startedAt.value_or(finishedAt), finishedAt);
  if (context.isPhotos) summary.card += "_Photos";
  std::vector<fs::path> reportRoots;
  // The summary names all roots, but reports go only to those that exist now. The error_code form
  // makes an unreadable root count as absent instead of throwing.
  for (const fs::path& root : roots) {
    std::error_code error;
    if (fs::exists(root, error)) reportRoots.push_back(root);
  }
  std::vector<fs::path> written =
      ReportWriter::writeAll(summary, reportRoots, choice.pdf, choice.mhl);
  // Each flag counts as 0 or 1: both formats on three roots expect 2 * 3 = 6 files, so 5 written
  // means a report is missing.
  const std::size_t expected =
      (static_cast<std::size_t>(choice.pdf) + static_cast<std::size_t>(choice.mhl)) *
      reportRoots.size();
  // With no root left, expected is 0 and the comparison alone would pass, hence the separate test.
  if (reportRoots.empty() || written.size() < expected) {
    GuiThread::post(this, [this, id = card.id, recorder] { reportFailed(id, recorder); });
  }
}

void AppModel::noteFailures(const Uuid& half, std::vector<FailedFile> failed,
                            const std::shared_ptr<ProjectRecorder>& recorder) {
  // A result of a project that is no longer open is dropped. The posted lambda keeps the old
  // recorder alive, so a new one can't have the same address.
  if (this->recorder() != recorder) return;
  change(m_failures, &AppModel::failuresChanged,
         [&](std::map<Uuid, std::vector<FailedFile>>& failures) {
           failures.insert_or_assign(half, std::move(failed));
         });
}

void AppModel::recorded(const ProjectRecorder::Outcome& outcome,
                        const std::shared_ptr<ProjectRecorder>& recorder) {
  if (!recorder || this->recorder() != recorder) return;
  // Halves finish on their own threads, so outcomes can arrive out of order: once revision 7 is
  // applied, a late 6 must not put the older state back.
  if (!outcome.isNewer(m_appliedRevision)) return;
  m_appliedRevision = outcome.revision;
  if (m_project) {
    OpenProject project = *m_project;
    project.state = outcome.state;
    setProject(std::move(project));
  }
  // The state above is taken over even when a drive couldn't be written, so the model still knows
  // about the copy.
  if (!outcome.saved) {
    setPresentedError(
        PresentedError(QStringLiteral("The offload record couldn't be saved on every drive."),
                       QStringLiteral("The footage was copied. Check that the project's drives are "
                                      "connected and writable.")));
  }
}

// Halves are kept as a set, so a second report failure of the same half adds nothing.
void AppModel::reportFailed(const Uuid& half, const std::shared_ptr<ProjectRecorder>& recorder) {
  if (this->recorder() != recorder) return;
  change(m_missingReports, &AppModel::missingReportsChanged,
         [&](std::set<Uuid>& halves) { halves.insert(half); });
}

// Hands the settings to the finish contexts, because cardFinished runs on another thread and reads
// the choice there instead of from m_settings. Has to be called again when a setting changes or a
// session opens.
void AppModel::updateReportChoice() {
  if (!m_session) return;
  m_session->finishContexts().setReportChoice(
      ReportChoice{m_settings.saveReports(), m_settings.writePDF(), m_settings.writeMHL()});
}

}  // namespace ardentwick
