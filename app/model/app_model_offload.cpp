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

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> audioTag(MediaKind kind, CardType type) {
  if (kind != MediaKind::audio) return std::nullopt;
  if (type == CardType::zoomF8n) return "F8n";
  if (type == CardType::djiMic) return "DJI";
  return "Other";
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
  return destinationSpaces(alreadyCopied(SourceList::ready(m_sources)));
}

std::vector<DestinationSpace> AppModel::destinationSpaces(
    const std::map<fs::path, std::int64_t>& copiedByRoot) const {
  // Roots on one drive share its free space and each takes a whole copy: they are one entry
  // that counts them all, so the start check asks for the bytes once per root.
  std::vector<DestinationSpace> spaces;
  std::vector<std::optional<dev_t>> devices;
  for (const DestinationInfo& info : m_destinationInfo) {
    if (!info.isConnected) continue;
    std::optional<dev_t> device;
    struct stat status {};
    if (::stat(info.root.c_str(), &status) == 0) device = status.st_dev;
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

std::map<fs::path, std::int64_t> AppModel::alreadyCopied(
    const std::vector<DetectedSource>& ready) const {
  // A card that resumes needs room only for what its folders lack: what the queue will find
  // when it plans it, asked now of the same markers.
  std::map<fs::path, std::int64_t> copied;
  if (!m_project || ready.empty()) return copied;
  const std::vector<fs::path> roots = m_project->availableRoots();
  for (const DetectedSource& source : ready) {
    for (const CardHalf& half : CardHalves::split(source.files(), source.kind)) {
      std::string group;
      try {
        group = OffloadPlanner::groupFolderName(half.kind, source.letter,
                                                audioTag(half.kind, source.cardType));
      } catch (const std::exception&) {
        continue;  // planning refuses it with its own message
      }
      std::optional<UnfinishedCards::Resume> resume =
          UnfinishedCards::resume(UnfinishedCards::fingerprint(half.files), half.kind, group, roots,
                                  m_project->state.records, m_reserved);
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
  refreshDestinations();
  std::vector<DetectedSource> ready = SourceList::ready(m_sources);
  if (ready.empty()) return;
  for (const DetectedSource& candidate : ready) {
    if (candidate.needsCamera()) {
      setPickerSource(candidate.id());
      return;
    }
  }

  StartCheck check =
      StartCheck::evaluate(bytesToCopy(), destinationSpaces(), m_singleDriveConfirmed);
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
  // The record and drives as they were when the button was pressed, for every source.
  const std::vector<FileRecord> records = m_project->state.records;
  const std::vector<fs::path> destinations = m_project->availableRoots();
  for (const DetectedSource& candidate : ready) {
    // Queuing an earlier source may have changed the list: go by id.
    const DetectedSource* listed = source(candidate.id());
    if (listed == nullptr) continue;
    if (refuseIfOverlapping(*listed)) continue;
    prepare(*listed, records, destinations);
  }
  showNextDuplicatePrompt();
}

void AppModel::prepare(const DetectedSource& source, const std::vector<FileRecord>& records,
                       const std::vector<fs::path>& destinations) {
  const Uuid id = source.id();
  std::vector<CardHalf> halves = CardHalves::split(source.files(), source.kind);
  std::optional<fs::path> volume;
  if (source.volume) volume = source.volume->url;
  const std::string prefix = DuplicateCheck::pathPrefix(source.root, volume);
  std::vector<DuplicateReport> reports;
  for (const CardHalf& half : halves) {
    reports.push_back(DuplicateCheck::compare(half.files, records, prefix, destinations));
  }
  if (std::any_of(reports.begin(), reports.end(),
                  [](const DuplicateReport& report) { return report.hasDuplicates(); })) {
    changeSource(id, [](DetectedSource& listed) { listed.isAwaitingChoice = true; });
    m_duplicateQueue.push_back(WaitingDuplicates{id, std::move(halves), std::move(reports)});
    return;
  }
  std::vector<DuplicateResolution::HalfToCopy> whole;
  for (CardHalf& half : halves) whole.push_back({std::move(half), std::nullopt});
  enqueue(id, whole);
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
  const DetectedSource* listed = source(id);
  if (listed == nullptr || !m_project || !m_session || halves.empty()) return;
  if (refuseIfOverlapping(*listed)) return;
  const DetectedSource source = *listed;

  const std::vector<fs::path> roots = m_project->availableRoots();
  const Date now = dates::now();
  std::set<fs::path> reserved = m_reserved;
  std::set<Uuid> resumed;
  std::vector<QueuedCard> cards;
  std::map<Uuid, std::vector<UnfinishedCard>> interruptedOf;
  for (const DuplicateResolution::HalfToCopy& pair : halves) {
    const CardHalf& half = pair.half;
    for (const fs::path& root : roots) makeCapturedFolder(root, half.kind);
    CardPlan plan;
    try {
      plan = OffloadPlanner::plan(roots, half.kind, source.letter,
                                  audioTag(half.kind, source.cardType), now, m_usePreviousDay,
                                  reserved);
    } catch (const std::exception& error) {
      // Nothing of this source is queued: it stays ready for another try.
      setPresentedError(
          PresentedError(QStringLiteral("\u201C") + QString::fromStdString(source.label()) +
                             QStringLiteral("\u201D can't be offloaded yet."),
                         QStringLiteral("A folder on the project's drives couldn't be read (") +
                             PresentedError::messageFor(error) +
                             QStringLiteral("). Check the drives, then try again.")));
      return;
    }
    CopyJob job(source.root, half.files, plan.destinations);
    if (pair.report && pair.report->hasDuplicates()) {
      job = pair.report->newOnlyJob(job, m_project->state.records);
    }
    const std::string fingerprint = UnfinishedCards::fingerprint(job.files);
    std::vector<UnfinishedCard> interrupted = UnfinishedCards::interrupted(
        fingerprint, half.kind, plan.groupFolderName, roots, m_project->state.records);
    if (std::optional<UnfinishedCards::Resume> resume =
            UnfinishedCards::resume(fingerprint, half.kind, plan.groupFolderName, roots,
                                    m_project->state.records, reserved)) {
      plan = resume->plan;
      resumed.insert(id);
      CopyJob resumedJob(source.root, job.files, plan.destinations, job.existingCopies, true);
      resumedJob.ownFolders = resume->ownFolders;
      job = std::move(resumedJob);
    }
    job.sourceIdentity = source.identity;
    reserved.insert(plan.destinations.begin(), plan.destinations.end());
    QueuedCard card(Uuid::random(), source.name(), source.cardType, std::move(plan),
                    std::move(job));
    card.resumeKey = fingerprint;
    interruptedOf.emplace(card.id, std::move(interrupted));
    cards.push_back(std::move(card));
  }
  m_reserved = std::move(reserved);
  if (!resumed.empty()) {
    std::set<Uuid> sources = m_resumedSources;
    sources.insert(resumed.begin(), resumed.end());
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
