// What comes back from the offload queue: every snapshot of the halves' states, turned into the
// halves' entries, the "safe to format" notice and the sleep assertion; and the finish step the
// queue awaits for every half whose copy ended, which records the half on every drive and
// writes its reports.

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "app/model/offload_controller.h"
#include "app/model/project_session.h"
#include "app/services/app_settings.h"
#include "app/services/folder_display.h"
#include "app/services/gui_thread.h"
#include "engine/offload/offload_summary.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/paths.h"
#include "engine/platform/unicode.h"
#include "engine/project/layout.h"
#include "engine/reports/report_writer.h"
#include "engine/sources/destination_names.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

bool isFinal(const CardState& state) {
  return std::holds_alternative<CardState::Failed>(state.value) ||
         std::holds_alternative<CardState::Verified>(state.value);
}

// The root among `roots` that holds the card folder, by standardized path.
std::optional<fs::path> rootOf(const fs::path& cardFolder, const std::vector<fs::path>& roots) {
  const fs::path root = Layout::projectRoot(cardFolder);
  for (const fs::path& candidate : roots) {
    if (paths::standardize(candidate) == root) return candidate;
  }
  return std::nullopt;
}

// An earlier attempt at the card got as far as its record and was stopped before its reports
// (the program was killed): the reports its drives lack are written from the record, and its
// markers go once every drive present has them. False when some report could not be written.
bool completeInterrupted(const QueuedCard& card, const UnfinishedCard& earlier,
                         const ProjectRecorder& recorder,
                         const std::function<std::string(const fs::path&)>& nameOf,
                         const ReportChoice& choice) {
  const std::vector<fs::path> roots = recorder.availableRoots();
  // Borrowed until the reports are written: the record is not copied.
  const std::shared_ptr<const ProjectState> held = recorder.snapshot();
  const ProjectState& state = *held;
  const Layout::DayFolder day{earlier.dayIndex, earlier.dateString};
  std::vector<FileRecord> records;
  for (const FileRecord& record : state.records) {
    if (record.kind == earlier.kind && unicode::canonicallyEqual(record.day, day.name()) &&
        unicode::canonicallyEqual(record.camera, earlier.group) &&
        unicode::canonicallyEqual(record.card, earlier.card)) {
      records.push_back(record);
    }
  }
  std::vector<fs::path> folders;
  std::vector<std::string> identities;
  std::vector<std::string> driveNames;
  for (const fs::path& root : roots) {
    folders.push_back(UnfinishedCards::cardFolder(root, earlier));
    identities.push_back(DestinationIdentity::of(root));
    // The report names the drives the card is on.
    const bool holds = std::any_of(records.begin(), records.end(), [&](const FileRecord& record) {
      const std::vector<std::string> copies = record.copies.value_or(std::vector<std::string>{});
      return std::find(copies.begin(), copies.end(), identities.back()) != copies.end();
    });
    if (holds) driveNames.push_back(nameOf(root));
  }
  if (roots.empty() || records.empty()) return false;

  if (choice.saveReports && (choice.pdf || choice.mhl)) {
    const CardPlan plan(day, earlier.group, earlier.card, folders, earlier.kind);
    OffloadSummary summary = OffloadSummary::ofRecords(
        state.name, plan, card.cardType, card.sourceName, records, identities,
        std::move(driveNames), earlier.startedAt, dates::now());
    if (earlier.kind == MediaKind::photo) summary.card += "_Photos";
    ReportWriter::writeMissing(summary, roots, choice.pdf, choice.mhl);
    if (ReportWriter::countMissing(summary, roots, choice.pdf, choice.mhl) > 0) return false;
  }
  for (const fs::path& folder : folders) {
    UnfinishedCards::clear(folder, earlier.fingerprint, earlier.kind);
  }
  return true;
}

}  // namespace

void OffloadController::apply(const OffloadQueue::Snapshot& snapshot) {
  ProjectSession& session = m_model.session();
  bool statesChanged = false;
  bool fractionsChanged = false;
  bool halfEnded = false;
  for (const auto& [id, state] : snapshot) {
    HalfEntry& half = entry(id);
    const std::optional<double> fractionBefore = half.lastFraction;
    if (const auto* copying = std::get_if<CardState::Copying>(&state.value)) {
      if (!half.startedAt) {
        const Date now = dates::now();
        half.startedAt = now;
        if (session.isOpen()) session.finishContexts().started(id, now);
      }
      half.lastFraction = copying->fraction;
    } else if (std::holds_alternative<CardState::Verifying>(state.value)) {
      half.lastFraction = 1.0;
    }
    if (half.lastFraction != fractionBefore) fractionsChanged = true;
    const bool changed = !(half.state == state);
    half.state = state;
    if (changed) statesChanged = true;
    if (changed && isFinal(state)) halfEnded = true;
  }
  if (fractionsChanged) emit lastFractionChanged();
  if (statesChanged) emit cardStatesChanged();
  if (halfEnded) {
    m_model.refreshDestinations();
    m_model.reloadReports();
  }

  // Copies of the list: the notice and the proxy step must not see it change under them.
  const std::vector<DetectedSource> listed = m_model.sources();
  std::set<Uuid>& notified = session.state().notified;
  for (const DetectedSource& source : listed) {
    if (notified.count(source.id()) > 0) continue;
    if (!std::holds_alternative<TransferStatus::Verified>(status(source).value)) continue;
    notified.insert(source.id());
    if (source.halves.empty()) continue;
    const HalfEntry* firstHalf = half(source.halves.front());
    if (firstHalf == nullptr || !firstHalf->card) continue;
    const CardPlan& plan = firstHalf->card->plan;
    const std::string name =
        firstHalf->heldIn.value_or(plan.groupFolderName + " " + plan.cardFolderName);
    m_notifier.post(QString::fromStdString(name + " is safe to format"));
  }
  for (const DetectedSource& source : listed) {
    if (std::holds_alternative<TransferStatus::Verified>(status(source).value)) {
      m_model.sourceVerified(source);
    }
  }
  m_model.holdSleep(isBusy() || m_model.proxiesMaking());
}

void OffloadController::cardFinished(const QueuedCard& card, const OffloadQueue::Outcome& outcome,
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
  const FinishContext context = contexts.context(card);
  const ReportChoice choice = contexts.reportChoice();

  if (!result->verified()) {
    std::vector<FailedFile> failed = FailedFile::list(*result, [&](const fs::path& folder) {
      std::optional<fs::path> root = DestinationNames::root(folder, roots);
      if (root) {
        if (auto found = names.find(*root); found != names.end()) return found->second;
      }
      return FolderDisplay::driveName(folder);
    });
    GuiThread::post(this, [this, id = card.id, failed = std::move(failed), recorder]() mutable {
      noteFailures(id, std::move(failed), recorder);
    });
  }
  bool completed = true;
  for (const UnfinishedCard& earlier : context.interrupted) {
    completed = completeInterrupted(card, earlier, *recorder, nameOf, choice) && completed;
  }
  if (!completed) {
    GuiThread::post(this, [this, id = card.id, recorder] { reportFailed(id, recorder); });
  }

  if (result->files.empty() || std::all_of(result->files.begin(), result->files.end(),
                                           [](const FileResult& file) { return file.skipped; })) {
    // Every copy was there already: nothing new to record or report. A drive that missed an
    // earlier save of the record gets it now.
    if (std::optional<ProjectRecorder::Outcome> caught = recorder->catchUp()) {
      GuiThread::post(this, [this, saved = std::move(*caught), recorder, names] {
        m_model.recorded(saved, recorder, names);
      });
    }
    return;
  }

  ProjectRecorder::Outcome saved =
      recorder->record(*result, card.plan, context.cameraKey, context.letter, dates::now());
  GuiThread::post(this, [this, saved = std::move(saved), recorder, names] {
    m_model.recorded(saved, recorder, names);
  });

  if (!choice.saveReports || (!choice.pdf && !choice.mhl)) return;
  // The report names the drives the half was copied to.
  std::vector<std::string> driveNames;
  for (const fs::path& cardFolder : card.plan.destinations) {
    if (std::optional<fs::path> root = rootOf(cardFolder, roots)) {
      driveNames.push_back(nameOf(*root));
    }
  }
  const Date finishedAt = dates::now();
  OffloadSummary summary =
      OffloadSummary::of(recorder->projectName(), card.plan, card.cardType, card.sourceName,
                         *result, driveNames, context.startedAt.value_or(finishedAt), finishedAt);
  if (context.isPhotos) summary.card += "_Photos";
  // A drive that left, or whose mount folder stayed behind empty, gets no reports; nor does one
  // whose record save has not answered, which would hold this step too: its reports are
  // missing.
  const std::vector<fs::path> reportRoots = recorder->availableRoots();
  const bool unanswered = !recorder->unansweredRoots().empty();
  std::vector<fs::path> written =
      ReportWriter::writeAll(summary, reportRoots, choice.pdf, choice.mhl);
  const std::size_t expected =
      (static_cast<std::size_t>(choice.pdf) + static_cast<std::size_t>(choice.mhl)) *
      reportRoots.size();
  if (reportRoots.empty() || written.size() < expected || unanswered) {
    GuiThread::post(this, [this, id = card.id, recorder] { reportFailed(id, recorder); });
  }
}

void OffloadController::noteFailures(const Uuid& half, std::vector<FailedFile> failed,
                                     const std::shared_ptr<ProjectRecorder>& recorder) {
  if (m_model.recorder() != recorder) return;
  entry(half).failures = std::move(failed);
  emit failuresChanged();
}

void OffloadController::reportFailed(const Uuid& half,
                                     const std::shared_ptr<ProjectRecorder>& recorder) {
  if (m_model.recorder() != recorder) return;
  entry(half).reportMissing = true;
  emit missingReportsChanged();
}

void OffloadController::updateReportChoice() {
  ProjectSession& session = m_model.session();
  if (!session.isOpen()) return;
  const AppSettings& settings = m_model.settings();
  session.finishContexts().setReportChoice(
      ReportChoice{settings.saveReports(), settings.writePDF(), settings.writeMHL()});
}

}  // namespace ardentwick
