// The start of an offload: the camera question, the start check, the split of every ready
// source into halves, the duplicate questions one at a time, and the planning and queuing of
// the halves the user decided to copy.

#include <sys/stat.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "app/model/model_work.h"
#include "app/model/offload_controller.h"
#include "app/model/project_session.h"
#include "engine/copy/space_check.h"
#include "engine/offload/offload_planner.h"
#include "engine/offload/source_list.h"
#include "engine/offload/start_check.h"
#include "engine/platform/overloaded.h"
#include "engine/platform/paths.h"
#include "engine/project/duplicate_check.h"
#include "engine/project/layout.h"
#include "engine/sources/card_type.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// How long a drive asked whether it answers may take before a start names it as what it waits
// for, and how long after a drive answered it is asked again while a start still runs.
constexpr std::chrono::seconds kAnswerWithin{1};
constexpr std::chrono::seconds kAskAgainAfter{1};

// The audio group's tag of an audio half: the recorder's own, "Other" for any other card.
std::optional<std::string> audioTag(MediaKind kind, CardType type) {
  if (kind != MediaKind::audio) return std::nullopt;
  return std::string(CardTypes::audioTag(type).value_or("Other"));
}

}  // namespace

// What planning found: the cards to queue, or the error that queues none of them.
struct OffloadController::Planned {
  std::vector<QueuedCard> cards;
  std::map<Uuid, std::vector<UnfinishedCard>> interruptedOf;
  bool resumed = false;
  std::optional<QString> error;
  std::optional<SourceOverlap> overlap;  // with a project folder: nothing planned
  std::map<Uuid, std::string> heldIn;    // see HalfEntry::heldIn
};

namespace {

// Whether a job copies nothing: every file has a copy on every one of its drives already.
bool copiesNothing(const CopyJob& job) {
  std::set<int> everyDrive;
  for (std::size_t drive = 0; drive < job.destinations.size(); ++drive) {
    everyDrive.insert(static_cast<int>(drive));
  }
  return std::all_of(job.files.begin(), job.files.end(), [&](const SourceFile& file) {
    auto existing = job.existingCopies.find(file.relativePath);
    return existing != job.existingCopies.end() && existing->second.destinations == everyDrive;
  });
}

// "A-Cam Card01" of the duplicate check's "Day01, A-Cam, Card01". Day and card folder names
// hold no comma, so the group is all that lies between the first and the last separator.
std::optional<std::string> groupAndCard(const std::optional<std::string>& location) {
  if (!location) return std::nullopt;
  const std::size_t first = location->find(", ");
  const std::size_t last = location->rfind(", ");
  if (first == std::string::npos || last <= first) return std::nullopt;
  return location->substr(first + 2, last - first - 2) + " " + location->substr(last + 2);
}

}  // namespace

void OffloadController::makeCapturedFolder(const fs::path& root, MediaKind kind) {
  // A mount folder left behind by its drive is a folder too, but holds no project.
  if (!ProjectRoots::holdsProject(root)) return;
  fs::path folder = root;
  for (const fs::path& part : Layout::capturedRoot(root, kind).lexically_relative(root)) {
    folder /= part;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return;
  }
}

std::map<fs::path, std::int64_t> OffloadController::alreadyCopied(
    const std::vector<DetectedSource>& ready, const std::vector<fs::path>& roots,
    const std::vector<FileRecord>& records, const std::set<fs::path>& reserved) {
  // A card that resumes needs room only for what its folders lack: what the queue will find
  // when it plans it, asked now of the same markers.
  std::map<fs::path, std::int64_t> copied;
  for (const DetectedSource& source : ready) {
    for (const CardHalf& half : CardHalves::split(source.files(), source.kind)) {
      std::string group;
      try {
        group = OffloadPlanner::groupFolderName(half.kind, source.letter,
                                                audioTag(half.kind, source.cardType));
      } catch (const std::exception&) {
        continue;  // planning refuses it with its own message
      }
      std::optional<UnfinishedCards::Resume> resume = UnfinishedCards::resume(
          UnfinishedCards::fingerprint(half.files), half.kind, group, roots, records, reserved);
      if (!resume) continue;
      for (const fs::path& folder : resume->plan.destinations) {
        if (resume->ownFolders.count(paths::standardize(folder).string()) == 0) continue;
        const fs::path root = Layout::projectRoot(folder);
        for (const fs::path& candidate : roots) {
          if (paths::standardize(candidate) != root) continue;
          std::int64_t& bytes = copied[candidate];
          if (__builtin_add_overflow(bytes, UnfinishedCards::copiedBytes(folder, half.files),
                                     &bytes)) {
            bytes = std::numeric_limits<std::int64_t>::max();
          }
          break;
        }
      }
    }
  }
  return copied;
}

bool OffloadController::isUnderWay(const DetectedSource& source) const {
  return source.isAwaitingChoice || TransferStatus::combine(halfStates(source)).isActive();
}

void OffloadController::setStarting(const Uuid& id, bool starting) {
  const DetectedSource* listed = m_model.source(id);
  if (listed == nullptr || listed->isStarting == starting) return;
  m_model.editSource(id, [starting](DetectedSource& source) { source.isStarting = starting; });
}

bool OffloadController::anyStarting() const {
  const std::vector<DetectedSource>& sources = m_model.sources();
  return std::any_of(sources.begin(), sources.end(),
                     [](const DetectedSource& source) { return source.isStarting; });
}

const std::set<fs::path>& OffloadController::unansweredDrives() const {
  return m_model.session().state().unansweredDrives;
}

std::weak_ptr<ProjectRecorder> OffloadController::currentSession() const {
  return m_model.recorder();
}

bool OffloadController::isCurrentSession(const std::weak_ptr<ProjectRecorder>& session) const {
  const std::shared_ptr<ProjectRecorder> current = m_model.recorder();
  return current != nullptr && current == session.lock();
}

void OffloadController::askDrives() {
  for (const fs::path& root : m_model.availableRoots()) askDrive(root);
}

void OffloadController::askDrive(const fs::path& root) {
  SessionState& state = m_model.session().state();
  if (!state.drivesAsked.insert(root).second) return;  // still being asked
  // What the start asks of every drive first, its free space: a drive that does not answer
  // that holds the start. Abandoned at quit, as the start's own reads are.
  m_model.work().runForSession(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [root](std::stop_token) {
        try {
          SpaceCheck::available(root);
        } catch (const std::exception&) {
          // An error is an answer.
        }
        return true;
      },
      [this, root](bool) {
        SessionState& state = m_model.session().state();
        state.drivesAsked.erase(root);
        if (state.unansweredDrives.erase(root) > 0) emit startWaitsChanged();
        // A drive may stop answering in the middle of a start too.
        QTimer::singleShot(kAskAgainAfter, this, [this, root, session = currentSession()] {
          if (!isCurrentSession(session) || !anyStarting()) return;
          const std::vector<fs::path>& roots = m_model.availableRoots();
          if (std::find(roots.begin(), roots.end(), root) != roots.end()) askDrive(root);
        });
      });
  // A drive is named only once it is slow to answer, so a start that goes through at once
  // names none.
  QTimer::singleShot(kAnswerWithin, this, [this, root, session = currentSession()] {
    if (!isCurrentSession(session)) return;
    SessionState& state = m_model.session().state();
    if (state.drivesAsked.count(root) > 0 && state.unansweredDrives.insert(root).second) {
      emit startWaitsChanged();
    }
  });
}

void OffloadController::offload() {
  if (!m_model.project() || !m_model.session().isOpen()) return;
  std::vector<DetectedSource> ready = SourceList::ready(m_model.sources());
  if (ready.empty()) {
    m_model.refreshDestinations();
    return;
  }
  for (const DetectedSource& candidate : ready) {
    if (candidate.needsCamera()) {
      m_model.refreshDestinations();
      m_model.setPickerSource(candidate.id());
      return;
    }
  }
  // The drives and the markers of resuming cards are read in the background (the read counts
  // what the ready cards that resume hold already on each drive); the start check and the
  // duplicate checks follow in that order. Meanwhile the sources are starting: not ready, so
  // a second press does not start them again.
  std::vector<Uuid> ids;
  for (const DetectedSource& candidate : ready) {
    ids.push_back(candidate.id());
    setStarting(candidate.id(), true);
  }
  askDrives();
  m_model.refreshDestinations([this, ids = std::move(ids)] { startChecked(ids); });
}

void OffloadController::startChecked(const std::vector<Uuid>& ready) {
  const std::optional<OpenProject>& project = m_model.project();
  if (!project || !m_model.session().isOpen()) return;
  StartCheck check =
      StartCheck::evaluate(bytesToCopy(), m_model.destinationSpaces(), m_singleDriveConfirmed);
  std::optional<PendingAlert> alert = std::visit(
      Overloaded{
          [](const StartCheck::InsufficientSpace& space) -> std::optional<PendingAlert> {
            return PendingAlert{PendingAlert::InsufficientSpace{space.shortfalls}};
          },
          [](const StartCheck::NoDestinations&) -> std::optional<PendingAlert> {
            return PendingAlert{PendingAlert::NoDestinations{}};
          },
          [](const StartCheck::ConfirmSingleDrive&) -> std::optional<PendingAlert> {
            return PendingAlert{PendingAlert::SingleDrive{}};
          },
          [](const StartCheck::Ready&) -> std::optional<PendingAlert> { return std::nullopt; },
      },
      check.value);
  if (alert) {
    // The start stops at its question: the sources are ready again.
    for (const Uuid& id : ready) setStarting(id, false);
    m_model.setPendingAlert(std::move(alert));
    return;
  }

  m_singleDriveConfirmed = false;
  // The record and drives as they were when the check passed, for every source.
  std::vector<DetectedSource> sources;
  for (const Uuid& id : ready) {
    const DetectedSource* listed = m_model.source(id);
    if (listed != nullptr) sources.push_back(*listed);
  }
  m_model.work().inOrder(
      BackgroundWork::Ending::abandonable,
      // The record borrowed from the recorder, not copied: a large project's records are
      // hundreds of megabytes.
      [sources = std::move(sources), records = borrowedRecords(m_model.recorder()),
       destinations = m_model.availableRoots(),
       protectedFolders = m_model.protectedFolders()]() mutable {
        // Lent to the work alone, which gives it back as soon as it is done: a record still
        // borrowed when the card is recorded would be copied whole.
        return [sources, records = std::move(records), destinations,
                protectedFolders](std::stop_token) mutable {
          std::vector<Prepared> prepared;
          // Built once for every source: each half then costs its own files, not the project.
          DuplicateCheck::RecordLookup lookup(*records);
          for (const DetectedSource& source : sources) {
            // Comparing the source with the project folders looks at the drives too.
            if (std::optional<SourceOverlap> overlap =
                    SourceOverlap::of(source, protectedFolders)) {
              prepared.push_back(Prepared{source.id(), {}, {}, std::move(overlap)});
              continue;
            }
            prepared.push_back(prepare(source, *records, lookup, destinations));
          }
          records.reset();
          return prepared;
        };
      },
      [this](std::vector<Prepared> prepared) {
        for (Prepared& each : prepared) applyPrepared(std::move(each));
        showNextDuplicatePrompt();
      });
}

OffloadController::Prepared OffloadController::prepare(const DetectedSource& source,
                                                       const std::vector<FileRecord>& records,
                                                       DuplicateCheck::RecordLookup& lookup,
                                                       const std::vector<fs::path>& destinations) {
  Prepared prepared{source.id(), CardHalves::split(source.files(), source.kind), {}, {}};
  std::optional<fs::path> volume;
  if (source.volume) volume = source.volume->url;
  const std::string prefix = DuplicateCheck::pathPrefix(source.root, volume);
  for (const CardHalf& half : prepared.halves) {
    prepared.reports.push_back(
        DuplicateCheck::compare(half.files, records, lookup, prefix, destinations));
  }
  return prepared;
}

void OffloadController::applyPrepared(Prepared prepared) {
  // The source may have gone while its files were compared.
  const DetectedSource* listed = m_model.source(prepared.id);
  if (listed == nullptr) return;
  if (prepared.overlap) {
    setStarting(prepared.id, false);
    m_model.refuseOverlap(*listed, *prepared.overlap);
    return;
  }
  // Queued or asked about meanwhile, by another start: never twice.
  if (isUnderWay(*listed)) {
    setStarting(prepared.id, false);
    return;
  }
  if (std::any_of(prepared.reports.begin(), prepared.reports.end(),
                  [](const DuplicateReport& report) { return report.hasDuplicates(); })) {
    m_model.editSource(prepared.id, [](DetectedSource& listed) {
      listed.isAwaitingChoice = true;
      listed.isStarting = false;
    });
    m_model.session().state().duplicateQueue.push_back(
        WaitingDuplicates{prepared.id, std::move(prepared.halves), std::move(prepared.reports)});
    return;
  }
  std::vector<DuplicateResolution::HalfToCopy> whole;
  for (CardHalf& half : prepared.halves) whole.push_back({std::move(half), std::nullopt});
  enqueue(prepared.id, whole);
}

void OffloadController::showNextDuplicatePrompt() {
  const std::vector<WaitingDuplicates>& waiting = m_model.session().state().duplicateQueue;
  if (m_model.pendingAlert() || waiting.empty()) return;
  const WaitingDuplicates& next = waiting.front();
  std::vector<DuplicatePrompt::Half> halves;
  for (std::size_t index = 0; index < std::min(next.halves.size(), next.reports.size()); ++index) {
    halves.push_back(DuplicatePrompt::Half{next.halves[index].kind, next.reports[index]});
  }
  m_model.setPendingAlert(PendingAlert{PendingAlert::Duplicates{next.id, DuplicatePrompt(halves)}});
}

void OffloadController::resolveDuplicates(DuplicateChoice choice, const Uuid& id) {
  if (const std::optional<PendingAlert>& alert = m_model.pendingAlert()) {
    if (const auto* shown = std::get_if<PendingAlert::Duplicates>(&alert->value);
        shown != nullptr && shown->sourceId == id) {
      m_model.setPendingAlert(std::nullopt);
    }
  }
  std::vector<WaitingDuplicates>& queue = m_model.session().state().duplicateQueue;
  auto waiting = std::find_if(queue.begin(), queue.end(),
                              [&](const WaitingDuplicates& entry) { return entry.id == id; });
  if (waiting == queue.end()) return;
  WaitingDuplicates entry = std::move(*waiting);
  queue.erase(waiting);
  std::vector<DuplicateResolution::HalfToCopy> selection =
      DuplicateResolution::halvesToCopy(entry.halves, entry.reports, choice);
  // What the answer queues is starting until it is planned; a cancelled card is ready again.
  m_model.editSource(id, [starting = !selection.empty()](DetectedSource& listed) {
    listed.isAwaitingChoice = false;
    listed.isStarting = starting;
  });
  if (!selection.empty()) enqueue(id, selection);
  showNextDuplicatePrompt();
}

void OffloadController::sourcesRemoved(const std::set<Uuid>& ids) {
  std::erase_if(m_model.session().state().duplicateQueue,
                [&](const WaitingDuplicates& waiting) { return ids.count(waiting.id) > 0; });
  if (const std::optional<PendingAlert>& alert = m_model.pendingAlert()) {
    if (const auto* duplicates = std::get_if<PendingAlert::Duplicates>(&alert->value);
        duplicates != nullptr && ids.count(duplicates->sourceId) > 0) {
      m_model.setPendingAlert(std::nullopt);
      showNextDuplicatePrompt();
    }
  }
}

void OffloadController::enqueue(const Uuid& id,
                                const std::vector<DuplicateResolution::HalfToCopy>& halves) {
  // Planning reads the folders of the drives as the halves planned before left them.
  std::shared_ptr<std::optional<DetectedSource>> planned =
      std::make_shared<std::optional<DetectedSource>>();
  // Abandonable: it reads, and writes only the captured-media folders, one mkdir at a time, so
  // quitting while a hung drive holds it leaves what a kill would (empty layout folders).
  m_model.work().inOrder(
      BackgroundWork::Ending::abandonable,
      [this, id, halves, planned] {
        const DetectedSource* listed = m_model.source(id);
        const std::optional<OpenProject>& project = m_model.project();
        if (listed != nullptr && project && m_model.session().isOpen() && !halves.empty() &&
            !isUnderWay(*listed)) {
          *planned = *listed;
        }
        return [source = *planned, halves, roots = m_model.availableRoots(), taken = reserved(),
                records = project ? borrowedRecords(m_model.recorder())
                                  : std::make_shared<const std::vector<FileRecord>>(),
                protectedFolders = m_model.protectedFolders(),
                usePreviousDay = m_model.usePreviousDay()](std::stop_token) mutable {
          Planned result;
          if (!source) return result;
          // Comparing the source with the project folders looks at the drives too.
          result.overlap = SourceOverlap::of(*source, protectedFolders);
          if (result.overlap) return result;
          const Date now = dates::now();
          for (const DuplicateResolution::HalfToCopy& pair : halves) {
            const CardHalf& half = pair.half;
            for (const fs::path& root : roots) makeCapturedFolder(root, half.kind);
            CardPlan plan;
            try {
              plan = OffloadPlanner::plan(roots, half.kind, source->letter,
                                          audioTag(half.kind, source->cardType), now,
                                          usePreviousDay, taken);
            } catch (const std::exception& error) {
              result.error = PresentedError::messageFor(error);
              return result;
            }
            CopyJob job(source->root, half.files, plan.destinations);
            if (pair.report && pair.report->hasDuplicates()) {
              job = pair.report->newOnlyJob(job, *records);
            }
            const std::string fingerprint = UnfinishedCards::fingerprint(job.files);
            std::vector<UnfinishedCard> interrupted = UnfinishedCards::interrupted(
                fingerprint, half.kind, plan.groupFolderName, roots, *records);
            if (std::optional<UnfinishedCards::Resume> resume = UnfinishedCards::resume(
                    fingerprint, half.kind, plan.groupFolderName, roots, *records, taken)) {
              plan = resume->plan;
              result.resumed = true;
              CopyJob resumedJob(source->root, job.files, plan.destinations, job.existingCopies,
                                 true);
              resumedJob.ownFolders = resume->ownFolders;
              job = std::move(resumedJob);
            }
            job.sourceIdentity = source->identity;
            // A half whose every file is on every drive already makes no card folder of its
            // own: it is announced by the folder that holds it.
            std::optional<std::string> heldIn;
            if (pair.report && !job.files.empty() && copiesNothing(job)) {
              heldIn = groupAndCard(pair.report->previousLocation);
            }
            taken.insert(plan.destinations.begin(), plan.destinations.end());
            QueuedCard card(Uuid::random(), source->name(), source->cardType, std::move(plan),
                            std::move(job));
            card.resumeKey = fingerprint;
            if (heldIn) result.heldIn.emplace(card.id, std::move(*heldIn));
            result.interruptedOf.emplace(card.id, std::move(interrupted));
            result.cards.push_back(std::move(card));
          }
          records.reset();  // given back before the copy, and so before the card is recorded
          return result;
        };
      },
      [this, id, planned](Planned result) {
        if (!*planned || !m_model.project() || !m_model.session().isOpen()) {
          setStarting(id, false);
          return;
        }
        const DetectedSource& source = **planned;
        if (result.overlap) {
          setStarting(id, false);
          m_model.refuseOverlap(source, *result.overlap);
          return;
        }
        if (result.error) {
          setStarting(id, false);
          // Nothing of this source is queued: it stays ready for another try.
          m_model.setPresentedError(PresentedError(
              QStringLiteral("\u201C") + QString::fromStdString(source.label()) +
                  QStringLiteral("\u201D can't be offloaded yet."),
              QStringLiteral("A folder on the project's drives couldn't be read (") +
                  *result.error + QStringLiteral("). Check the drives, then try again.")));
          return;
        }
        enqueuePlanned(id, source, std::move(result));
      });
}

void OffloadController::enqueuePlanned(const Uuid& id, const DetectedSource& source,
                                       Planned planned) {
  // Whoever planned it: a source queued, copying or asked about meanwhile is not queued again.
  // Its planned folders were never reserved, and nothing of them was made but the
  // captured-media folders every card shares.
  if (const DetectedSource* listed = m_model.source(id); listed != nullptr && isUnderWay(*listed)) {
    setStarting(id, false);
    return;
  }
  ProjectSession& session = m_model.session();
  const std::vector<fs::path>& roots = m_model.availableRoots();
  if (planned.resumed) {
    std::set<Uuid> sources = resumedSources();
    sources.insert(id);
    setResumedSources(std::move(sources));
  }

  std::vector<Uuid> ids;
  for (const QueuedCard& card : planned.cards) {
    HalfEntry& half = entry(card.id);
    half.card = card;
    half.plannedRoots = roots;
    half.reserved.insert(card.plan.destinations.begin(), card.plan.destinations.end());
    half.state = CardState::queued();
    if (auto held = planned.heldIn.find(card.id); held != planned.heldIn.end()) {
      half.heldIn = held->second;
    }
    ids.push_back(card.id);
    // What the finish step will need of the source, taken now: it runs off the GUI thread.
    session.finishContexts().prepare(
        card.id, FinishContext{source.assignmentKey(),
                               source.kind == MediaKind::video ? source.letter : std::nullopt,
                               std::nullopt, card.plan.kind == MediaKind::photo,
                               std::move(planned.interruptedOf[card.id])});
  }
  if (!ids.empty()) emit cardStatesChanged();
  m_model.editSource(id, [&](DetectedSource& queued) {
    queued.halves = ids;
    queued.isStarting = false;
  });
  m_model.holdSleep(true);
  // The queue takes the halves in order; enqueue only takes its lock, so it runs here.
  for (QueuedCard& card : planned.cards) session.queue().enqueue(std::move(card));
  m_model.refreshDestinations();
}

}  // namespace ardentwick
