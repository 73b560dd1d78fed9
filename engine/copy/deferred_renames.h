#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/copy/copy_worker.h"
#include "engine/copy/direct_output.h"

namespace ardentwick {

// Files whose copies are written and wait for their fsyncs. They are synced in groups (closed
// by time, or by the descriptors the process's waiting copies hold), each on a thread of its
// own while the next files are written, and each copy is renamed to its final
// name, without replacing anything, only once its own fsync returned 0. Throws only
// CopyFailure (a drive found gone) or Cancelled.
class DeferredRenames {
 public:
  // The end of a file whose fsyncs waited: its copies now renamed and those that failed.
  struct Finished {
    std::string relativePath;
    std::vector<int> written;
    std::vector<int> failed;
  };

  explicit DeferredRenames(CopyWorker& worker);
  ~DeferredRenames();
  DeferredRenames(const DeferredRenames&) = delete;
  DeferredRenames& operator=(const DeferredRenames&) = delete;

  // Files wait, or their fsyncs run.
  bool anyWaiting() const;
  // A file whose copies are written: it waits for its fsyncs.
  void add(std::string relativePath, std::vector<DirectOutput> outputs, const struct stat& source);
  // Before the next file is written: the groups whose fsyncs returned are finished, and when
  // the waiting files have waited long enough, or hold enough descriptors, their fsyncs start
  // on a thread of their own.
  void syncWhenEnoughWait();
  // Waits for the fsyncs already running, forces the other waiting files' copies to disk in
  // one batch, and renames them now. Every file has its turn before a drive found gone fails
  // the run.
  void finishAll();
  // The file finished last; finishAll must have finished one since the last takeFinished.
  Finished takeLast();
  // The files finished since the last call, in the order they were finished.
  std::vector<Finished> takeFinished();

 private:
  class Held;
  struct Pending;
  using Waiting = std::vector<std::unique_ptr<Pending>>;
  struct Syncing;

  // Renames the copies whose fsync returned 0 and fails the others; `syncs` are the fsyncs
  // of the pending copies, in their order.
  Finished finish(Pending& pending, std::span<const BatchCall> syncs);
  // Finishes every waiting file in order, `syncs` holding the fsyncs of all their copies.
  // A drive found gone fails the run only once every file had its turn.
  void finishGroup(Waiting& waiting, std::span<const BatchCall> syncs);
  // fsyncs every copy of the waiting files in one batch of its own, then finishes them.
  void syncAndFinish(Waiting& waiting);
  // Adds an fsync of every copy of the waiting files to `batch`, in their order.
  static void appendSyncs(const Waiting& waiting, std::vector<BatchCall>& batch);
  // Hands the waiting files' fsyncs to a thread of their own; synced here when no thread
  // can be started.
  void startSyncs();
  // Finishes, oldest first, the groups whose fsyncs returned, waiting for the oldest while
  // more than `atMost` groups remain.
  void finishSynced(std::size_t atMost);

  CopyWorker& m_worker;
  const std::size_t m_groupCopies;    // copies that close a group; 0: m_allHeldCopies decides
  const std::size_t m_allHeldCopies;  // copies held in every run that close a group
  Waiting m_pending;
  std::size_t m_pendingCopies = 0;
  std::chrono::steady_clock::time_point m_firstWaiting;
  std::deque<std::unique_ptr<Syncing>> m_syncing;  // oldest first
  std::vector<Finished> m_finished;
};

}  // namespace ardentwick
