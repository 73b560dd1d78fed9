// The start of an offload: the camera question, the start check, the split of every ready
// source into halves, the duplicate questions one at a time, and the planning and queuing of
// the halves the user decided to copy.

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include "app/model/app_model.h"
#include "engine/offload/offload_planner.h"
#include "engine/offload/start_check.h"
#include "engine/offload/unfinished_cards.h"
#include "engine/platform/overloaded.h"
#include "engine/platform/paths.h"
#include "engine/project/duplicate_check.h"
#include "engine/sources/card_type.h"
#include "engine/sources/source_guard.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// The audio group's tag of an audio half: the recorder's own, "Other" for any other card.
std::optional<std::string> audioTag(MediaKind kind, CardType type) {
  if (kind != MediaKind::audio) return std::nullopt;
  return std::string(CardTypes::audioTag(type).value_or("Other"));
}

}  // namespace

void AppModel::makeCapturedFolder(const fs::path& root, MediaKind kind) {
  // A mount folder left behind by its drive is a folder too, but holds no project.
  if (!ProjectRoots::holdsProject(root)) return;
  fs::path folder = root;
  for (const fs::path& part : Layout::capturedRoot(root, kind).lexically_relative(root)) {
    folder /= part;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return;
  }
}

std::int64_t AppModel::bytesToCopy() const {
  std::vector<HalfState> halves;
  for (const DetectedSource& source : m_sources) {
    std::vector<HalfState> states = halfStates(source);
    halves.insert(halves.end(), states.begin(), states.end());
  }
  return SourceList::bytesToCopy(m_sources, halves);
}

std::vector<DestinationSpace> AppModel::destinationSpaces() const {
  return destinationSpaces(m_copiedByRoot);
}

std::vector<DestinationSpace> AppModel::destinationSpaces(
    const std::map<fs::path, std::int64_t>& copiedByRoot) const {
  // Roots on one drive share its free space and each takes a whole copy: they are one entry
  // that counts them all, so the start check asks for the bytes once per root.
  std::vector<DestinationSpace> spaces;
  std::vector<std::optional<std::uint64_t>> devices;
  for (const DestinationInfo& info : m_destinationInfo) {
    if (!info.isConnected) continue;
    std::optional<std::uint64_t> device;
    if (auto found = m_destinationDevices.find(info.root); found != m_destinationDevices.end()) {
      device = found->second;
    }
    std::int64_t copied = 0;
    if (auto found = copiedByRoot.find(info.root); found != copiedByRoot.end()) {
      copied = found->second;
    }
    auto same = std::find(devices.begin(), devices.end(), device);
    if (device && same != devices.end()) {
      DestinationSpace& space = spaces[static_cast<std::size_t>(same - devices.begin())];
      ++space.rootCount;
      if (__builtin_add_overflow(space.alreadyCopied, copied, &space.alreadyCopied)) {
        space.alreadyCopied = std::numeric_limits<std::int64_t>::max();
      }
      continue;
    }
    spaces.push_back(DestinationSpace{info.name, info.available, 1, copied});
    devices.push_back(device);
  }
  return spaces;
}

std::map<fs::path, std::int64_t> AppModel::alreadyCopied(const std::vector<DetectedSource>& ready,
                                                         const std::vector<fs::path>& roots,
                                                         const std::vector<FileRecord>& records,
                                                         const std::set<fs::path>& reserved) {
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

void AppModel::offload() {
  if (!m_project || !m_session) return;
  std::vector<DetectedSource> ready = SourceList::ready(m_sources);
  if (ready.empty()) {
    refreshDestinations();
    return;
  }
  for (const DetectedSource& candidate : ready) {
    if (candidate.needsCamera()) {
      refreshDestinations();
      setPickerSource(candidate.id());
      return;
    }
  }
  // The drives and the markers of resuming cards are read in the background; the start check
  // and the duplicate checks follow in that order.
  // (The read counts what the ready cards that resume hold already on each drive.)
  std::vector<Uuid> ids;
  for (const DetectedSource& candidate : ready) ids.push_back(candidate.id());
  inOrder(
      BackgroundWork::Ending::abandonable,
      [this] {
        return [asked = destinationsAsked()](std::stop_token) { return readDestinations(asked); };
      },
      [this, ids = std::move(ids)](DestinationsRead read) {
        const std::map<fs::path, std::int64_t> copied = read.copied;
        applyDestinations(std::move(read));
        startChecked(ids, copied);
      });
}

void AppModel::startChecked(const std::vector<Uuid>& ready,
                            const std::map<fs::path, std::int64_t>& copiedByRoot) {
  if (!m_project || !m_session) return;
  StartCheck check =
      StartCheck::evaluate(bytesToCopy(), destinationSpaces(copiedByRoot), m_singleDriveConfirmed);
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
    setPendingAlert(std::move(alert));
    return;
  }

  m_singleDriveConfirmed = false;
  // The record and drives as they were when the check passed, for every source.
  std::vector<DetectedSource> sources;
  for (const Uuid& id : ready) {
    const DetectedSource* listed = source(id);
    if (listed != nullptr) sources.push_back(*listed);
  }
  inOrder(
      BackgroundWork::Ending::abandonable,
      [sources = std::move(sources), records = m_project->state.records,
       destinations = m_availableRoots, protectedFolders = m_protectedFolders] {
        return [sources, records, destinations, protectedFolders](std::stop_token) {
          std::vector<Prepared> prepared;
          for (const DetectedSource& source : sources) {
            // Comparing the source with the project folders looks at the drives too.
            if (std::optional<fs::path> overlap = SourceGuard::conflict(source, protectedFolders)) {
              prepared.push_back(Prepared{source.id(), {}, {}, std::move(overlap)});
              continue;
            }
            prepared.push_back(prepare(source, records, destinations));
          }
          return prepared;
        };
      },
      [this](std::vector<Prepared> prepared) {
        for (Prepared& each : prepared) applyPrepared(std::move(each));
        showNextDuplicatePrompt();
      });
}

AppModel::Prepared AppModel::prepare(const DetectedSource& source,
                                     const std::vector<FileRecord>& records,
                                     const std::vector<fs::path>& destinations) {
  Prepared prepared{source.id(), CardHalves::split(source.files(), source.kind), {}, {}};
  std::optional<fs::path> volume;
  if (source.volume) volume = source.volume->url;
  const std::string prefix = DuplicateCheck::pathPrefix(source.root, volume);
  for (const CardHalf& half : prepared.halves) {
    prepared.reports.push_back(DuplicateCheck::compare(half.files, records, prefix, destinations));
  }
  return prepared;
}

void AppModel::applyPrepared(Prepared prepared) {
  // The source may have gone while its files were compared.
  const DetectedSource* listed = source(prepared.id);
  if (listed == nullptr) return;
  if (prepared.overlap) {
    refuseOverlap(*listed, *prepared.overlap);
    return;
  }
  if (std::any_of(prepared.reports.begin(), prepared.reports.end(),
                  [](const DuplicateReport& report) { return report.hasDuplicates(); })) {
    changeSource(prepared.id, [](DetectedSource& listed) { listed.isAwaitingChoice = true; });
    m_duplicateQueue.push_back(
        WaitingDuplicates{prepared.id, std::move(prepared.halves), std::move(prepared.reports)});
    return;
  }
  std::vector<DuplicateResolution::HalfToCopy> whole;
  for (CardHalf& half : prepared.halves) whole.push_back({std::move(half), std::nullopt});
  enqueue(prepared.id, whole);
}

void AppModel::showNextDuplicatePrompt() {
  if (m_pendingAlert || m_duplicateQueue.empty()) return;
  const WaitingDuplicates& next = m_duplicateQueue.front();
  std::vector<DuplicatePrompt::Half> halves;
  for (std::size_t index = 0; index < std::min(next.halves.size(), next.reports.size()); ++index) {
    halves.push_back(DuplicatePrompt::Half{next.halves[index].kind, next.reports[index]});
  }
  setPendingAlert(PendingAlert{PendingAlert::Duplicates{next.id, DuplicatePrompt(halves)}});
}

void AppModel::resolveDuplicates(DuplicateChoice choice, const Uuid& id) {
  if (m_pendingAlert) {
    if (const auto* shown = std::get_if<PendingAlert::Duplicates>(&m_pendingAlert->value);
        shown != nullptr && shown->sourceId == id) {
      setPendingAlert(std::nullopt);
    }
  }
  auto waiting = std::find_if(m_duplicateQueue.begin(), m_duplicateQueue.end(),
                              [&](const WaitingDuplicates& entry) { return entry.id == id; });
  if (waiting == m_duplicateQueue.end()) return;
  WaitingDuplicates entry = std::move(*waiting);
  m_duplicateQueue.erase(waiting);
  changeSource(id, [](DetectedSource& listed) { listed.isAwaitingChoice = false; });
  std::vector<DuplicateResolution::HalfToCopy> selection =
      DuplicateResolution::halvesToCopy(entry.halves, entry.reports, choice);
  if (!selection.empty()) enqueue(id, selection);
  showNextDuplicatePrompt();
}

void AppModel::enqueue(const Uuid& id, const std::vector<DuplicateResolution::HalfToCopy>& halves) {
  // What planning found: the cards to queue, or the error that queues none of them.
  struct Planned {
    std::vector<QueuedCard> cards;
    std::map<Uuid, std::vector<UnfinishedCard>> interruptedOf;
    std::set<fs::path> reserved;
    bool resumed = false;
    std::optional<QString> error;
    std::optional<fs::path> overlap;  // the project folder the source overlaps: nothing planned
  };
  // Planning reads the folders of the drives as the halves planned before left them.
  std::shared_ptr<std::optional<DetectedSource>> planned =
      std::make_shared<std::optional<DetectedSource>>();
  // Abandonable: it reads, and writes only the captured-media folders, one mkdir at a time, so
  // quitting while a hung drive holds it leaves what a kill would (empty layout folders).
  inOrder(
      BackgroundWork::Ending::abandonable,
      [this, id, halves, planned] {
        const DetectedSource* listed = source(id);
        if (listed != nullptr && m_project && m_session && !halves.empty()) *planned = *listed;
        return [source = *planned, halves, roots = m_availableRoots, reserved = m_reserved,
                records = m_project ? m_project->state.records : std::vector<FileRecord>{},
                protectedFolders = m_protectedFolders,
                usePreviousDay = m_usePreviousDay](std::stop_token) {
          Planned result;
          if (!source) return result;
          // Comparing the source with the project folders looks at the drives too.
          result.overlap = SourceGuard::conflict(*source, protectedFolders);
          if (result.overlap) return result;
          const Date now = dates::now();
          result.reserved = reserved;
          for (const DuplicateResolution::HalfToCopy& pair : halves) {
            const CardHalf& half = pair.half;
            for (const fs::path& root : roots) makeCapturedFolder(root, half.kind);
            CardPlan plan;
            try {
              plan = OffloadPlanner::plan(roots, half.kind, source->letter,
                                          audioTag(half.kind, source->cardType), now,
                                          usePreviousDay, result.reserved);
            } catch (const std::exception& error) {
              result.error = PresentedError::messageFor(error);
              return result;
            }
            CopyJob job(source->root, half.files, plan.destinations);
            if (pair.report && pair.report->hasDuplicates()) {
              job = pair.report->newOnlyJob(job, records);
            }
            const std::string fingerprint = UnfinishedCards::fingerprint(job.files);
            std::vector<UnfinishedCard> interrupted = UnfinishedCards::interrupted(
                fingerprint, half.kind, plan.groupFolderName, roots, records);
            if (std::optional<UnfinishedCards::Resume> resume =
                    UnfinishedCards::resume(fingerprint, half.kind, plan.groupFolderName, roots,
                                            records, result.reserved)) {
              plan = resume->plan;
              result.resumed = true;
              CopyJob resumedJob(source->root, job.files, plan.destinations, job.existingCopies,
                                 true);
              resumedJob.ownFolders = resume->ownFolders;
              job = std::move(resumedJob);
            }
            job.sourceIdentity = source->identity;
            result.reserved.insert(plan.destinations.begin(), plan.destinations.end());
            QueuedCard card(Uuid::random(), source->name(), source->cardType, std::move(plan),
                            std::move(job));
            card.resumeKey = fingerprint;
            result.interruptedOf.emplace(card.id, std::move(interrupted));
            result.cards.push_back(std::move(card));
          }
          return result;
        };
      },
      [this, id, planned](Planned result) {
        if (!*planned || !m_project || !m_session) return;
        const DetectedSource& source = **planned;
        if (result.overlap) {
          refuseOverlap(source, *result.overlap);
          return;
        }
        if (result.error) {
          // Nothing of this source is queued: it stays ready for another try.
          setPresentedError(PresentedError(
              QStringLiteral("\u201C") + QString::fromStdString(source.label()) +
                  QStringLiteral("\u201D can't be offloaded yet."),
              QStringLiteral("A folder on the project's drives couldn't be read (") +
                  *result.error + QStringLiteral("). Check the drives, then try again.")));
          return;
        }
        enqueuePlanned(id, source, std::move(result.cards), std::move(result.interruptedOf),
                       std::move(result.reserved), result.resumed);
      });
}

void AppModel::enqueuePlanned(const Uuid& id, const DetectedSource& source,
                              std::vector<QueuedCard> cards,
                              std::map<Uuid, std::vector<UnfinishedCard>> interruptedOf,
                              std::set<fs::path> reserved, bool resumed) {
  const std::vector<fs::path>& roots = m_availableRoots;
  m_reserved = std::move(reserved);
  if (resumed) {
    std::set<Uuid> sources = m_resumedSources;
    sources.insert(id);
    setResumedSources(std::move(sources));
  }

  std::map<Uuid, CardState> states = m_cardStates;
  std::vector<Uuid> ids;
  for (const QueuedCard& card : cards) {
    m_queuedCards.insert_or_assign(card.id, card);
    m_halfKinds.insert_or_assign(card.id, card.plan.kind);
    m_plannedRoots.insert_or_assign(card.id, roots);
    states.insert_or_assign(card.id, CardState::queued());
    ids.push_back(card.id);
    // What the finish step will need of the source, taken now: it runs off the GUI thread.
    m_session->finishContexts().prepare(
        card.id,
        FinishContext{source.assignmentKey(),
                      source.kind == MediaKind::video ? source.letter : std::nullopt, std::nullopt,
                      card.plan.kind == MediaKind::photo, std::move(interruptedOf[card.id])});
  }
  setCardStates(std::move(states));
  changeSource(id, [&](DetectedSource& queued) { queued.halves = ids; });
  m_sleep.hold(true);
  // The queue takes the halves in order; enqueue only takes its lock, so it runs here.
  for (QueuedCard& card : cards) m_session->queue().enqueue(std::move(card));
  refreshDestinations();
}

}  // namespace ardentwick
