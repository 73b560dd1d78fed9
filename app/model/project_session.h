#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/finish_contexts.h"
#include "app/model/model_values.h"
#include "app/model/proxy_controller.h"
#include "app/model/queue_state_follower.h"
#include "app/services/owned_threads.h"
#include "engine/copy/copy_engine.h"
#include "engine/offload/offload_queue.h"
#include "engine/platform/volume_info.h"
#include "engine/project/project_recorder.h"
#include "engine/reports/report_list.h"

namespace ardentwick {

class SettingsStore;
class VolumeWatcher;

// Offload queues of ended sessions. A queue that still has halves to copy is not stopped: it
// is kept until its last half has published its final state, so what the user started is
// finished, recorded and reported by the recorder of its own session. Destroying this object
// stops the queues still kept.
class RetiredQueues {
 public:
  // Takes the last reference the session held. An idle queue goes at once.
  void retire(std::shared_ptr<OffloadQueue> queue);

  // How many queues are still kept.
  std::size_t kept() const { return m_waiters.running(); }

 private:
  OwnedThreads m_waiters;  // one per kept queue, holding it
};

// What exists only while a project is open, kept as values by its session: ending the
// session drops it all, so nothing of one project reaches the next.
struct SessionState {
  // The listed cards, folders and other drives, in list order.
  std::vector<DetectedSource> sources;
  // The alert the project window shows, and the source whose camera letter is being chosen.
  std::optional<PendingAlert> pendingAlert;
  std::optional<Uuid> pickerSource;
  // The project's saved card reports, newest first, and the reports folder as last listed.
  std::vector<ReportEntry> reports;
  std::optional<std::filesystem::path> reportsFolder;
  // The newest recorder revision applied to the open project.
  std::int64_t appliedRevision = 0;
  // Mount points whose remount check runs, with the number of that check: a later event at
  // the mount point makes the check's result stale.
  std::map<std::filesystem::path, std::uint64_t> remountChecks;
  std::uint64_t lastRemountCheck = 0;

  // The offload's (OffloadController): every half it knows, per half; per source, those that
  // resume an unfinished card and those announced safe to format; the duplicate questions
  // waiting for their turn, oldest first.
  std::map<Uuid, HalfEntry> halves;
  std::set<Uuid> resumedSources;
  std::set<Uuid> notified;
  std::vector<WaitingDuplicates> duplicateQueue;
  // The project drives asked, while an offload starts, whether they answer, and of those the
  // ones slow to answer: what a start waits for.
  std::set<std::filesystem::path> drivesAsked;
  std::set<std::filesystem::path> unansweredDrives;

  // The proxies' (ProxyController).
  ProxyCards proxies;

  // Whether any half was queued, copying or verifying when the half states last changed, and
  // the destination rows' connected flags as last set: the sync rows are read again when
  // copying ends and when a project drive comes or goes.
  bool wasBusy = false;
  std::vector<bool> connectedDrives;
};

// One project session: the recorder (whose identity marks the session), the offload queue over
// its copy engine, the finish contexts of its halves, the follower of the queue's states, the
// volume watcher, and the session's state. The model always has one: while no project is open
// it is one that runs nothing; open() starts the project's, and the model ends the session by
// putting a new one in its place. Lives on the GUI thread.
class ProjectSession {
 public:
  // The model's finish step, with the recorder and the finish contexts of the session the half
  // was queued in.
  using FinishStep = std::function<void(const QueuedCard&, const OffloadQueue::Outcome&,
                                        const std::shared_ptr<ProjectRecorder>&, FinishContexts&)>;

  // Every session's copy engine reads and writes through a buffer of 8 MiB.
  static constexpr std::int64_t kCopyBufferSize = 8'388'608;

  // How many halves copy at once for the concurrency setting: the setting from 2 up, else 1.
  static int concurrency(std::int64_t setting);

  // A session of no project: it runs nothing until opened.
  ProjectSession();
  // A session opened at once.
  ProjectSession(OpenProject project, std::int64_t concurrencySetting, CopyEngine engine,
                 FinishStep finishStep, QueueStateFollower::Apply applyStates,
                 RetiredQueues& retired);
  // In this order: stops the watcher, stops following the states, hands the queue on to the
  // retired queues, releases the recorder; then the state goes.
  ~ProjectSession();
  ProjectSession(const ProjectSession&) = delete;
  ProjectSession& operator=(const ProjectSession&) = delete;

  // Makes the recorder, which takes the project's record, then the queue over `engine` with the
  // given concurrency, then starts following its states; `applyStates` runs on the GUI thread.
  // At most once.
  void open(OpenProject project, std::int64_t concurrencySetting, CopyEngine engine,
            FinishStep finishStep, QueueStateFollower::Apply applyStates, RetiredQueues& retired);
  bool isOpen() const { return m_recorder != nullptr; }

  // None while the session is not open.
  const std::shared_ptr<ProjectRecorder>& recorder() const { return m_recorder; }
  // The rest only while it is open.
  OffloadQueue& queue() const { return *m_queue; }
  // The queue itself, for work that must keep it while it runs past the session.
  const std::shared_ptr<OffloadQueue>& sharedQueue() const { return m_queue; }
  // Kept by the queue's finish step as long as the queue runs, also past the session.
  FinishContexts& finishContexts() const { return *m_finishContexts; }
  int maxConcurrent() const { return m_maxConcurrent; }

  // Creates and starts the volume watcher, which reports the volumes already mounted as their
  // facts arrive, in the mount table's order; it reads the volume names to ignore from `store` and
  // looks for users' drives below `driveFolders`.
  void startWatcher(const SettingsStore& store, std::vector<std::filesystem::path> driveFolders,
                    std::function<std::set<std::string>()> destinationUUIDs,
                    std::function<void(const VolumeInfo&)> onMount,
                    std::function<void(const std::filesystem::path&)> onUnmount);

  SessionState& state() { return m_state; }
  const SessionState& state() const { return m_state; }

 private:
  SessionState m_state;  // first: it goes after everything that may still report to it
  RetiredQueues* m_retired = nullptr;
  std::shared_ptr<ProjectRecorder> m_recorder;
  std::shared_ptr<FinishContexts> m_finishContexts;
  int m_maxConcurrent = 1;
  std::shared_ptr<OffloadQueue> m_queue;
  std::unique_ptr<QueueStateFollower> m_states;
  std::unique_ptr<VolumeWatcher> m_watcher;
};

}  // namespace ardentwick
