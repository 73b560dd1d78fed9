#include "app/model/proxy_controller.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "app/model/model_work.h"
#include "app/model/offload_controller.h"
#include "app/model/project_session.h"
#include "app/services/app_settings.h"
#include "app/services/gui_thread.h"
#include "engine/platform/files.h"
#include "engine/sources/card_detector.h"
#include "engine/sources/source_scanner.h"

namespace ardentwick {

namespace fs = std::filesystem;

ProxyController::ProxyController(Model& model) : m_model(model) {}

Question ProxyController::stopQuestion() {
  return {QStringLiteral("Proxies are still being made"),
          QStringLiteral("Your footage is safely copied. Stop making proxies?"),
          {QStringLiteral("Keep Making Proxies"), QStringLiteral("Stop")},
          0,
          std::nullopt};
}

ProxyCards& ProxyController::cards() { return m_model.proxyCards(); }

const ProxyCards& ProxyController::cards() const { return m_model.proxyCards(); }

// --- Observed fields -------------------------------------------------------------------------

void ProxyController::setEarlierInfo(std::map<Uuid, EarlierProxyInfo> info) {
  if (cards().earlierInfo == info) return;
  cards().earlierInfo = std::move(info);
  emit earlierInfoChanged();
}

void ProxyController::setState(const Uuid& card, ProxyState state) {
  cards().states.insert_or_assign(card, std::move(state));
  emit statesChanged();
}

void ProxyController::setTally(const Uuid& card, const ProxyTally& tally) {
  cards().tallies.insert_or_assign(card, tally);
  emit talliesChanged();
}

// --- Earlier cards ---------------------------------------------------------------------------

void ProxyController::refreshEarlier() {
  const std::optional<OpenProject>& project = m_model.project();
  if (!project || project->roots.empty()) {
    setEarlierInfo({});
    return;
  }
  std::vector<OffloadedCard> videoCards;
  for (OffloadedCard& card : m_model.earlierCards()) {
    if (card.kind == MediaKind::video) videoCards.push_back(std::move(card));
  }
  std::vector<fs::path> roots = project->roots;
  BackupScope scope = project->state.backupScope;
  // Only reads: quitting leaves it to end by itself when a drive hangs.
  m_model.work().runForSession(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::utility,
      [videoCards = std::move(videoCards), roots = std::move(roots), scope](std::stop_token stop) {
        const fs::path& mainRoot = roots.front();
        std::map<Uuid, EarlierProxyInfo> found;
        for (const OffloadedCard& card : videoCards) {
          if (stop.stop_requested()) break;
          // Built by the card itself, which gives no folder for unsafe recorded names.
          std::optional<fs::path> folder = card.folder(mainRoot);
          if (!folder || !files::existsNoFollow(*folder)) {
            found[card.id] = EarlierProxyInfo{};
            continue;
          }
          CardType type = CardType::unknown;
          try {
            type = CardDetector::detect(SourceScanner::scan(*folder), *folder);
          } catch (const std::exception&) {
            // An unreadable folder keeps the unknown family but still gets a job.
          }
          EarlierProxyInfo info;
          info.cardType = type;
          info.job = ProxyPlanner::job(card, type, roots, mainRoot, scope);
          if (info.job) {
            try {
              info.missing = ProxyPlanner::missing(*info.job);
            } catch (const std::exception&) {
              // Counts that cannot be worked out stay empty.
            }
          }
          found[card.id] = std::move(info);
        }
        return found;
      },
      [this](std::map<Uuid, EarlierProxyInfo> found) { setEarlierInfo(std::move(found)); });
}

// --- The decision and the loop ---------------------------------------------------------------

bool ProxyController::isVideoHalf(const Uuid& half) const {
  const HalfEntry* entry = m_model.offloads().half(half);
  return entry != nullptr && entry->kind() == MediaKind::video;
}

void ProxyController::verified(const DetectedSource& source) {
  if (!cards().decided.insert(source.id()).second) return;
  queue(source, false);
}

void ProxyController::queue(const DetectedSource& source, bool asked) {
  if (!asked && !m_model.settings().makeProxies()) return;
  const std::optional<OpenProject>& project = m_model.project();
  if (!project || project->roots.empty()) return;
  const fs::path& mainRoot = project->roots.front();

  auto half = std::find_if(source.halves.begin(), source.halves.end(),
                           [this](const Uuid& id) { return isVideoHalf(id); });
  if (half == source.halves.end()) return;
  const HalfEntry* entry = m_model.offloads().half(*half);
  if (entry == nullptr || !entry->card || !entry->plannedRoots) return;

  ProxyDecision decision =
      ProxyPlanner::decide(entry->card->plan, MediaKind::video, entry->card->cardType,
                           *entry->plannedRoots, mainRoot, project->state.backupScope);
  switch (decision.kind()) {
    case ProxyDecision::Kind::skip:
      return;
    case ProxyDecision::Kind::noMainCopy:
      setState(source.id(), ProxyState::failed(ProxyText::noMainCopy));
      return;
    case ProxyDecision::Kind::makeInResolve:
      setState(source.id(), ProxyState::unsupported());
      return;
    case ProxyDecision::Kind::make:
      if (!cards().order.add(source.id())) return;
      cards().jobs.insert_or_assign(source.id(), *decision.job());
      // Its copy on the main drive is looked for on the run's thread when its turn comes, never
      // here: a missing one then leaves the card with no state (runEnded).
      cards().copyChecked.insert(source.id());
      setState(source.id(), ProxyState::waiting());
      run();
      return;
  }
}

void ProxyController::run() {
  if (m_task) return;
  m_session = m_model.recorder();
  m_task = std::make_shared<ModelTask>(this);
  // Cancelling the task (stopping proxies, the end of the session) cancels the card being made.
  m_cancel.emplace(m_task->stopToken(), std::function<void()>([this] {
                     if (m_run) m_run->cancel();
                   }));
  m_model.holdSleep(true);
  nextCard();
}

void ProxyController::nextCard() {
  // A cancelled run of an ended session ends first: two pipelines never run at once. Its end
  // comes back here.
  if (!m_task || m_run || m_retiredRun) return;
  if (m_task->isCancelled() || m_model.recorder() != m_session) {
    leaveLoop();
    return;
  }
  while (true) {
    std::optional<Uuid> card = cards().order.next();
    if (!card) break;
    auto job = cards().jobs.find(*card);
    if (job == cards().jobs.end()) {
      cards().order.finished();
      continue;
    }
    // The settings as they are now hold for the whole card; every card gets a new engine and
    // a new stop.
    ProxyScale scale = m_model.settings().proxyScale();
    ProxyCodec codec = m_model.settings().proxyCodec();
    m_stop = std::make_shared<ProxyStop>();
    ProxyPipeline pipeline =
        m_makePipeline ? m_makePipeline(scale, codec)
                       : ProxyPipeline(scale, codec, CopyEngine(ProjectSession::kCopyBufferSize));
    // Proxies go only to the project's drives as they are when each is reached: a mount folder
    // a drive left behind gets nothing.
    pipeline.checkRootsWith(
        [known = m_model.project() ? m_model.project()->volumes : ProjectRoots::KnownVolumes{}](
            const fs::path& root) { return ProjectRoots::isAvailable(root, known); });
    const Uuid id = *card;
    const ProxyCardRun::Check check = cards().copyChecked.erase(id) > 0
                                          ? ProxyCardRun::Check::copyOnMain
                                          : ProxyCardRun::Check::none;
    m_run = std::make_unique<ProxyCardRun>(
        std::move(pipeline), job->second, m_stop, check,
        [this, id](const ProxyTally& tally) {
          setTally(id, tally);
          setState(id, tally.state());
        },
        [this, id](ProxyCardRun* run) { runEnded(run, id); });
    return;
  }
  leaveLoop();
}

void ProxyController::leaveLoop() {
  std::shared_ptr<ModelTask> task = std::move(m_task);
  m_cancel.reset();
  m_session.reset();
  m_model.holdSleep(m_model.isBusy());
  task->end();
  refreshEarlier();
}

void ProxyController::runEnded(ProxyCardRun* run, const Uuid& card) {
  if (run == m_retiredRun.get()) {
    // Its session is over: nothing of it reaches the current one.
    m_retiredRun.release()->deleteLater();
    if (m_retiredTask) m_retiredTask->end();
    m_retiredTask.reset();
    nextCard();
    return;
  }
  if (run != m_run.get()) return;
  const bool cancelled = run->isCancelled();
  const bool copyMissing = run->copyWasMissing();
  m_run.release()->deleteLater();
  if (copyMissing) {
    // No copy on the main drive when its turn came: nothing is recorded of the card, so "Make
    // Proxies" stays offered.
    cards().jobs.erase(card);
    cards().states.erase(card);
  } else if (cancelled && cards().states.count(card) > 0) {
    setState(card, ProxyState::failed(ProxyText::stopped));
  }
  cards().order.finished();
  // The card is no longer queued, which opens its "Make Proxies" again after a failure.
  emit statesChanged();
  nextCard();
}

// --- Stopping and the end of a session -------------------------------------------------------

void ProxyController::stopQueued() {
  for (const Uuid& card : cards().order.dropPending()) {
    setState(card, ProxyState::failed(ProxyText::stopped));
  }
  if (m_stop) m_stop->request();
}

void ProxyController::stop(Then stopped) {
  for (const Uuid& id : cards().order.dropPending()) {
    setState(id, ProxyState::failed(ProxyText::stopped));
  }
  if (isMaking()) {
    // The task ends through its own cancellation handling; it is not cleared here.
    m_task->cancel();
    m_task->whenEnded(std::move(stopped));
    return;
  }
  GuiThread::post(this, std::move(stopped));
}

bool ProxyController::isMaking() const { return m_task && !m_task->hasEnded(); }

void ProxyController::end() {
  if (m_task) {
    m_task->cancel();
    m_cancel.reset();
    if (m_run) {
      // Kept until its pipeline has ended; the next session's loop waits for it.
      m_retiredRun = std::move(m_run);
      m_retiredTask = std::move(m_task);
    } else {
      std::shared_ptr<ModelTask> task = std::move(m_task);
      task->end();
    }
  }
  m_session.reset();
  emit statesChanged();
  emit talliesChanged();
  emit earlierInfoChanged();
}

// --- The Proxies tab -------------------------------------------------------------------------

bool ProxyController::isProxyCard(const DetectedSource& source) const {
  if (!std::holds_alternative<TransferStatus::Verified>(m_model.offloads().status(source).value)) {
    return false;
  }
  return std::any_of(source.halves.begin(), source.halves.end(),
                     [this](const Uuid& half) { return isVideoHalf(half); });
}

bool ProxyController::offers(const DetectedSource& source) const {
  if (!isProxyCard(source) || cards().order.isQueued(source.id())) return false;
  auto state = cards().states.find(source.id());
  return ProxyAction::canMake(
      state == cards().states.end() ? std::nullopt : std::optional<ProxyState>(state->second),
      CardTypes::supportsProxies(source.cardType));
}

void ProxyController::make(const DetectedSource& source) {
  if (!offers(source)) return;
  if (cards().tallies.erase(source.id()) > 0) emit talliesChanged();
  queue(source, true);
}

void ProxyController::make(const OffloadedCard& card) {
  if (!canMake(card)) return;
  // The folder is not checked here: a missing one makes the pipeline say "Drive disconnected".
  const ProxyJob& job = *cards().earlierInfo.at(card.id).job;
  if (!cards().order.add(card.id)) return;
  if (cards().tallies.erase(card.id) > 0) emit talliesChanged();
  cards().jobs.insert_or_assign(card.id, job);
  setState(card.id, ProxyState::waiting());
  run();
}

bool ProxyController::canMake(const OffloadedCard& card) const {
  auto info = cards().earlierInfo.find(card.id);
  if (info == cards().earlierInfo.end() || !info->second.job) return false;
  if (!CardTypes::supportsProxies(info->second.cardType)) return false;
  if (cards().order.isQueued(card.id)) return false;
  if (auto state = cards().states.find(card.id);
      state != cards().states.end() && state->second.kind() == ProxyState::Kind::failed) {
    return true;
  }
  if (!info->second.missing) return true;
  return !info->second.missing->isComplete();
}

void ProxyController::existing(std::optional<fs::path> folder, FolderFound found) {
  m_model.work().run(
      BackgroundWork::Ending::abandonable, BackgroundWork::Priority::userInitiated,
      [folder = std::move(folder)](std::stop_token) -> std::optional<fs::path> {
        if (!folder || !files::existsNoFollow(*folder)) return std::nullopt;
        return folder;
      },
      std::move(found));
}

void ProxyController::folder(const DetectedSource& source, FolderFound found) {
  auto job = cards().jobs.find(source.id());
  existing(job == cards().jobs.end() ? std::nullopt : std::optional(job->second.proxyCardRoot()),
           std::move(found));
}

void ProxyController::folder(const OffloadedCard& card, FolderFound found) {
  const std::optional<OpenProject>& project = m_model.project();
  existing(project && !project->roots.empty()
               ? ProxyPlanner::proxyFolder(card, project->roots.front())
               : std::nullopt,
           std::move(found));
}

std::int64_t ProxyController::cardsMissing() const {
  std::int64_t count = 0;
  for (const DetectedSource& source : m_model.sources()) {
    if (offers(source)) ++count;
  }
  for (const OffloadedCard& card : m_model.earlierCards()) {
    if (canMake(card)) ++count;
  }
  return count;
}

void ProxyController::makeAllMissing() {
  for (const OffloadedCard& card : m_model.earlierCards()) make(card);
  // Copies: queueing may change the list's entries under the walk.
  const std::vector<DetectedSource> sources = m_model.sources();
  for (const DetectedSource& source : sources) make(source);
}

}  // namespace ardentwick
