// Proxies in the model: the decision for a verified card, one card at a time through the proxy
// pipeline, the Proxies tab's questions and actions, and the cards of earlier sessions.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "app/model/app_model.h"
#include "app/services/app_settings.h"
#include "engine/platform/files.h"
#include "engine/sources/card_detector.h"
#include "engine/sources/source_scanner.h"

namespace ardentwick {

namespace fs = std::filesystem;

// --- Earlier cards ---------------------------------------------------------------------------

std::vector<OffloadedCard> AppModel::earlierCards() const {
  return ardentwick::earlierCards(m_project, m_sources, m_queuedCards);
}

void AppModel::refreshEarlierProxies() {
  if (!m_project || m_project->roots.empty()) {
    setEarlierProxyInfo({});
    return;
  }
  std::vector<OffloadedCard> videoCards;
  for (OffloadedCard& card : earlierCards()) {
    if (card.kind == MediaKind::video) videoCards.push_back(std::move(card));
  }
  std::vector<fs::path> roots = m_project->roots;
  BackupScope scope = m_project->state.backupScope;
  runForSession(
      BackgroundWork::Priority::utility,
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
      [this](std::map<Uuid, EarlierProxyInfo> found) { setEarlierProxyInfo(std::move(found)); });
}

// --- The decision and the loop ---------------------------------------------------------------

void AppModel::queueProxies(const DetectedSource& source, bool asked) {
  if (!asked && !m_settings.makeProxies()) return;
  if (!m_project || m_project->roots.empty()) return;
  const fs::path& mainRoot = m_project->roots.front();

  auto half = std::find_if(source.halves.begin(), source.halves.end(), [this](const Uuid& id) {
    auto kind = m_halfKinds.find(id);
    return kind != m_halfKinds.end() && kind->second == MediaKind::video;
  });
  if (half == source.halves.end()) return;
  auto queued = m_queuedCards.find(*half);
  auto planned = m_plannedRoots.find(*half);
  if (queued == m_queuedCards.end() || planned == m_plannedRoots.end()) return;

  ProxyDecision decision =
      ProxyPlanner::decide(queued->second.plan, MediaKind::video, queued->second.cardType,
                           planned->second, mainRoot, m_project->state.backupScope);
  switch (decision.kind()) {
    case ProxyDecision::Kind::skip:
      return;
    case ProxyDecision::Kind::noMainCopy:
      setProxyState(source.id(), ProxyState::failed(ProxyText::noMainCopy));
      return;
    case ProxyDecision::Kind::makeInResolve:
      setProxyState(source.id(), ProxyState::unsupported());
      return;
    case ProxyDecision::Kind::make:
      // A copy missing on the main drive right now gets no state: "Make Proxies" stays offered.
      if (!files::existsNoFollow(decision.job()->cardRoot())) return;
      if (!m_proxyOrder.add(source.id())) return;
      m_proxyJobs.insert_or_assign(source.id(), *decision.job());
      setProxyState(source.id(), ProxyState::waiting());
      runProxies();
      return;
  }
}

void AppModel::runProxies() {
  if (m_proxyTask) return;
  m_proxySession = recorder();
  m_proxyTask = std::make_shared<ModelTask>(this);
  // Cancelling the task (stopping proxies, the end of the session) cancels the card being made.
  m_proxyCancel.emplace(m_proxyTask->stopToken(), std::function<void()>([this] {
                          if (m_proxyRun) m_proxyRun->cancel();
                        }));
  m_sleep.hold(true);
  nextProxyCard();
}

void AppModel::nextProxyCard() {
  // A cancelled run of an ended session ends first: two pipelines never run at once. Its end
  // comes back here.
  if (!m_proxyTask || m_proxyRun || m_retiredProxyRun) return;
  if (m_proxyTask->isCancelled() || recorder() != m_proxySession) {
    leaveProxyLoop();
    return;
  }
  while (true) {
    std::optional<Uuid> card = m_proxyOrder.next();
    if (!card) break;
    auto job = m_proxyJobs.find(*card);
    if (job == m_proxyJobs.end()) {
      m_proxyOrder.finished();
      continue;
    }
    // The settings as they are now hold for the whole card; every card gets a new engine and
    // a new stop.
    ProxyScale scale = m_settings.proxyScale();
    ProxyCodec codec = m_settings.proxyCodec();
    m_proxyStop = std::make_shared<ProxyStop>();
    ProxyPipeline pipeline =
        m_makePipeline ? m_makePipeline(scale, codec)
                       : ProxyPipeline(scale, codec, CopyEngine(ProjectSession::kCopyBufferSize));
    // Proxies go only to the project's drives as they are when each is reached: a mount folder
    // a drive left behind gets nothing.
    pipeline.checkRootsWith(
        [known = m_project ? m_project->volumes : ProjectRoots::KnownVolumes{}](
            const fs::path& root) { return ProjectRoots::isAvailable(root, known); });
    const Uuid id = *card;
    m_proxyRun = std::make_unique<ProxyCardRun>(
        std::move(pipeline), job->second, m_proxyStop,
        [this, id](const ProxyTally& tally) {
          change(m_proxyTallies, &AppModel::proxyTalliesChanged,
                 [&](auto& tallies) { tallies.insert_or_assign(id, tally); });
          setProxyState(id, tally.state());
        },
        [this, id](ProxyCardRun* run) { proxyRunEnded(run, id); });
    return;
  }
  leaveProxyLoop();
}

void AppModel::leaveProxyLoop() {
  std::shared_ptr<ModelTask> task = std::move(m_proxyTask);
  m_proxyCancel.reset();
  m_proxySession.reset();
  m_sleep.hold(isBusy());
  task->end();
  refreshEarlierProxies();
}

void AppModel::proxyRunEnded(ProxyCardRun* run, const Uuid& card) {
  if (run == m_retiredProxyRun.get()) {
    // Its session is over: nothing of it reaches the current one.
    m_retiredProxyRun.release()->deleteLater();
    if (m_retiredProxyTask) m_retiredProxyTask->end();
    m_retiredProxyTask.reset();
    nextProxyCard();
    return;
  }
  if (run != m_proxyRun.get()) return;
  const bool cancelled = run->isCancelled();
  m_proxyRun.release()->deleteLater();
  if (cancelled && m_proxyStates.count(card) > 0) {
    setProxyState(card, ProxyState::failed(ProxyText::stopped));
  }
  m_proxyOrder.finished();
  // The card is no longer queued, which opens its "Make Proxies" again after a failure.
  emit proxyStatesChanged();
  nextProxyCard();
}

void AppModel::stopQueuedProxies() {
  for (const Uuid& card : m_proxyOrder.dropPending()) {
    setProxyState(card, ProxyState::failed(ProxyText::stopped));
  }
  if (m_proxyStop) m_proxyStop->request();
}

void AppModel::endProxies() {
  if (m_proxyTask) {
    m_proxyTask->cancel();
    m_proxyCancel.reset();
    if (m_proxyRun) {
      // Kept until its pipeline has ended; the next session's loop waits for it.
      m_retiredProxyRun = std::move(m_proxyRun);
      m_retiredProxyTask = std::move(m_proxyTask);
    } else {
      std::shared_ptr<ModelTask> task = std::move(m_proxyTask);
      task->end();
    }
  }
  m_proxySession.reset();
  m_proxyOrder = ProxyOrder{};
  m_proxyJobs.clear();
  setProxyStates({});
  if (!m_proxyTallies.empty()) {
    m_proxyTallies.clear();
    emit proxyTalliesChanged();
  }
}

void AppModel::setProxyState(const Uuid& card, ProxyState state) {
  change(m_proxyStates, &AppModel::proxyStatesChanged,
         [&](auto& states) { states.insert_or_assign(card, std::move(state)); });
}

// --- The Proxies tab -------------------------------------------------------------------------

bool AppModel::isProxyCard(const DetectedSource& source) const {
  if (!std::holds_alternative<TransferStatus::Verified>(status(source).value)) return false;
  return std::any_of(source.halves.begin(), source.halves.end(), [this](const Uuid& half) {
    auto kind = m_halfKinds.find(half);
    return kind != m_halfKinds.end() && kind->second == MediaKind::video;
  });
}

bool AppModel::offersProxies(const DetectedSource& source) const {
  if (!isProxyCard(source) || m_proxyOrder.isQueued(source.id())) return false;
  auto state = m_proxyStates.find(source.id());
  return ProxyAction::canMake(
      state == m_proxyStates.end() ? std::nullopt : std::optional<ProxyState>(state->second),
      CardTypes::supportsProxies(source.cardType));
}

void AppModel::makeProxies(const DetectedSource& source) {
  if (!offersProxies(source)) return;
  if (m_proxyTallies.erase(source.id()) > 0) emit proxyTalliesChanged();
  queueProxies(source, true);
}

void AppModel::makeProxies(const OffloadedCard& card) {
  if (!canMakeProxies(card)) return;
  // The folder is not checked here: a missing one makes the pipeline say "Drive disconnected".
  const ProxyJob& job = *m_earlierProxyInfo.at(card.id).job;
  if (!m_proxyOrder.add(card.id)) return;
  if (m_proxyTallies.erase(card.id) > 0) emit proxyTalliesChanged();
  m_proxyJobs.insert_or_assign(card.id, job);
  setProxyState(card.id, ProxyState::waiting());
  runProxies();
}

bool AppModel::canMakeProxies(const OffloadedCard& card) const {
  auto info = m_earlierProxyInfo.find(card.id);
  if (info == m_earlierProxyInfo.end() || !info->second.job) return false;
  if (!CardTypes::supportsProxies(info->second.cardType)) return false;
  if (m_proxyOrder.isQueued(card.id)) return false;
  if (auto state = m_proxyStates.find(card.id);
      state != m_proxyStates.end() && state->second.kind() == ProxyState::Kind::failed) {
    return true;
  }
  if (!info->second.missing) return true;
  return !info->second.missing->isComplete();
}

std::optional<fs::path> AppModel::proxyFolder(const DetectedSource& source) const {
  auto job = m_proxyJobs.find(source.id());
  if (job == m_proxyJobs.end() || !files::existsNoFollow(job->second.proxyCardRoot()))
    return std::nullopt;
  return job->second.proxyCardRoot();
}

std::optional<fs::path> AppModel::proxyFolder(const OffloadedCard& card) const {
  if (!m_project || m_project->roots.empty()) return std::nullopt;
  std::optional<fs::path> folder = ProxyPlanner::proxyFolder(card, m_project->roots.front());
  if (!folder || !files::existsNoFollow(*folder)) return std::nullopt;
  return folder;
}

std::int64_t AppModel::cardsMissingProxies() const {
  std::int64_t count = 0;
  for (const DetectedSource& source : m_sources) {
    if (offersProxies(source)) ++count;
  }
  for (const OffloadedCard& card : earlierCards()) {
    if (canMakeProxies(card)) ++count;
  }
  return count;
}

void AppModel::makeAllMissingProxies() {
  for (const OffloadedCard& card : earlierCards()) makeProxies(card);
  // Copies: queueing may change the list's entries under the walk.
  const std::vector<DetectedSource> sources = m_sources;
  for (const DetectedSource& source : sources) makeProxies(source);
}

}  // namespace ardentwick
