#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/model/finish_contexts.h"
#include "app/model/model_values.h"
#include "app/model/queue_state_follower.h"
#include "app/services/owned_threads.h"
#include "engine/copy/copy_engine.h"
#include "engine/offload/offload_queue.h"
#include "engine/platform/volume_info.h"
#include "engine/project/project_recorder.h"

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

// What one open project runs besides the model's lists: the recorder (whose identity marks the
// session), the offload queue over its copy engine, the finish contexts of its halves, the
// follower of the queue's states and the volume watcher. Built when a project is shown and
// destroyed before the next one is, or when it is closed. Lives on the GUI thread.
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

  // Makes the recorder, then the queue over `engine` with the given concurrency, then starts
  // following its states; `applyStates` runs on the GUI thread.
  ProjectSession(const OpenProject& project, std::int64_t concurrencySetting, CopyEngine engine,
                 FinishStep finishStep, QueueStateFollower::Apply applyStates,
                 RetiredQueues& retired);
  // In this order: stops the watcher, stops following the states, hands the queue on to the
  // retired queues, releases the recorder.
  ~ProjectSession();
  ProjectSession(const ProjectSession&) = delete;
  ProjectSession& operator=(const ProjectSession&) = delete;

  const std::shared_ptr<ProjectRecorder>& recorder() const { return m_recorder; }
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

 private:
  RetiredQueues& m_retired;
  std::shared_ptr<ProjectRecorder> m_recorder;
  std::shared_ptr<FinishContexts> m_finishContexts;
  int m_maxConcurrent = 1;
  std::shared_ptr<OffloadQueue> m_queue;
  std::unique_ptr<QueueStateFollower> m_states;
  std::unique_ptr<VolumeWatcher> m_watcher;
};

}  // namespace ardentwick
