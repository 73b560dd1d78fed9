#include "engine/copy/deferred_renames.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include "engine/copy/no_overwrite_rename.h"
#include "engine/copy/timed_section.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// Files whose copies wait for their fsyncs, synced together as one group on a thread of
// their own while the next files are written. A drive behind a write cache takes the writes
// at once and does the real work on the flush an fsync asks for: the flush of one group then
// overlaps the next group's writes instead of holding them up. A file system that writes a
// file's inode, its folder and a cache flush on every fsync also does that work once per
// group. A group closes at kWaitingFiles files or kWaitingBytes written, whichever comes
// first: small files share their flushes, and a large clip is not left unrenamed (to be
// copied again after a crash) while others follow. At most kSyncingGroups groups sync at once
// (their descriptors stay open till then).
constexpr std::size_t kWaitingFiles = 64;
constexpr off_t kWaitingBytes = off_t{512} << 20;
constexpr std::size_t kSyncingGroups = 2;

// Some file systems (FAT through FUSE) stamp a renamed file with the current time.
void keepTimesAfterRename(const std::string& finalPath, const struct stat& source,
                          FileCalls& calls) {
  struct stat renamed {};
  if (calls.lstat(finalPath, &renamed) == 0 && S_ISREG(renamed.st_mode) &&
      renamed.st_mtim.tv_sec == source.st_mtim.tv_sec &&
      renamed.st_mtim.tv_nsec == source.st_mtim.tv_nsec) {
    return;  // kept by the rename, as most file systems do
  }
  int fd = calls.open(finalPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd file(fd, calls);
  timespec times[2] = {source.st_atim, source.st_mtim};
  calls.futimens(fd, times);
}

}  // namespace

struct DeferredRenames::Pending {
  std::string relativePath;
  std::vector<DirectOutput> outputs;
  struct stat source;
};

struct DeferredRenames::Syncing {
  Waiting files;
  std::vector<BatchCall> syncs;  // one fsync per copy, in the files' order
  // Last, so that it goes first: letting go of it waits for the thread, which uses the
  // files' descriptors.
  std::future<void> done;
};

DeferredRenames::DeferredRenames(CopyWorker& worker) : m_worker(worker) {}

// Files left waiting by an error keep their part files in the worker's list, which the run's
// clean-up removes.
DeferredRenames::~DeferredRenames() = default;

bool DeferredRenames::anyWaiting() const { return !m_pending.empty() || !m_syncing.empty(); }

void DeferredRenames::add(std::string relativePath, std::vector<DirectOutput> outputs,
                          const struct stat& source) {
  m_pending.push_back(
      std::make_unique<Pending>(Pending{std::move(relativePath), std::move(outputs), source}));
}

void DeferredRenames::syncWhenEnoughWait() {
  off_t waitingBytes = 0;
  for (const std::unique_ptr<Pending>& waiting : m_pending) {
    waitingBytes += waiting->source.st_size * static_cast<off_t>(waiting->outputs.size());
  }
  const bool startGroup = m_pending.size() >= kWaitingFiles || waitingBytes >= kWaitingBytes;
  finishSynced(startGroup ? kSyncingGroups - 1 : kSyncingGroups);
  if (startGroup) startSyncs();
}

DeferredRenames::Finished DeferredRenames::finish(Pending& pending,
                                                  std::span<const BatchCall> syncs) {
  CopyWorker& worker = m_worker;
  FileCalls& calls = worker.calls();
  DestinationGuard& guard = worker.guard();
  Finished finished{pending.relativePath, {}, {}};
  for (size_t position = 0; position < pending.outputs.size(); ++position) {
    DirectOutput& output = pending.outputs[position];
    bool good = syncs[position].result == 0;
    if (good && output.streamed) calls.fadvise(output.fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    if (output.fd.close() < 0) good = false;
    if (good && NoOverwriteRename::move(output.part, output.finalPath, worker.rename()) != 0) {
      good = false;
    }
    if (!good) {
      calls.unlink(output.part);
      worker.parts().erase(output.part);
      finished.failed.push_back(output.index);
      guard.checkDest(output.index);
      continue;
    }
    worker.parts().erase(output.part);
    keepTimesAfterRename(output.finalPath, pending.source, calls);
    guard.noteRename(output.index, fs::path(output.finalPath).parent_path());
    worker.noteWritten(output.index, output.finalPath);
    finished.written.push_back(output.index);
    worker.afterFileWritten(output.finalPath);
  }
  return finished;
}

void DeferredRenames::finishGroup(Waiting& waiting, std::span<const BatchCall> syncs) {
  Waiting files = std::move(waiting);
  waiting.clear();
  std::exception_ptr gone;
  for (std::unique_ptr<Pending>& file : files) {
    std::span<const BatchCall> own = syncs.first(file->outputs.size());
    syncs = syncs.subspan(own.size());
    try {
      m_finished.push_back(finish(*file, own));
    } catch (const CopyFailure&) {
      if (!gone) gone = std::current_exception();
    }
  }
  if (gone) std::rethrow_exception(gone);
}

void DeferredRenames::syncAndFinish(Waiting& waiting) {
  // Every copy is forced to disk at once; a failed fsync fails that copy and is never retried.
  std::vector<BatchCall> batch;
  appendSyncs(waiting, batch);
  if (!batch.empty()) {
    copytimers::Section timer(copytimers::Kind::fileSyncs);
    m_worker.calls().callTogether(batch);
  }
  finishGroup(waiting, batch);
}

void DeferredRenames::appendSyncs(const Waiting& waiting, std::vector<BatchCall>& batch) {
  for (const std::unique_ptr<Pending>& file : waiting) {
    for (const DirectOutput& output : file->outputs) {
      batch.push_back(BatchCall{BatchCall::Kind::fsync, output.fd.get(), nullptr, 0, 0, 0});
    }
  }
}

void DeferredRenames::startSyncs() {
  auto group = std::make_unique<Syncing>();
  group->files = std::move(m_pending);
  m_pending.clear();
  appendSyncs(group->files, group->syncs);
  FileCalls* calls = &m_worker.calls();
  std::span<BatchCall> syncs(group->syncs);
  try {
    group->done = std::async(std::launch::async, [calls, syncs] { calls->callTogether(syncs); });
  } catch (const std::system_error&) {
    // No thread to spare: this group is synced here and now.
    syncAndFinish(group->files);
    return;
  }
  m_syncing.push_back(std::move(group));
}

void DeferredRenames::finishSynced(std::size_t atMost) {
  std::exception_ptr gone;
  while (!m_syncing.empty()) {
    Syncing& oldest = *m_syncing.front();
    bool returned = oldest.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!returned && m_syncing.size() <= atMost) break;
    if (!returned) {
      copytimers::Section timer(copytimers::Kind::fileSyncs);
      oldest.done.wait();
    }
    try {
      oldest.done.get();
    } catch (...) {
      // Copies whose fsyncs cannot be known to have returned 0 are never renamed.
      for (BatchCall& call : oldest.syncs) call.result = -EIO;
    }
    std::unique_ptr<Syncing> group = std::move(m_syncing.front());
    m_syncing.pop_front();
    try {
      finishGroup(group->files, group->syncs);
    } catch (const CopyFailure&) {
      if (!gone) gone = std::current_exception();
    }
  }
  if (gone) std::rethrow_exception(gone);
}

void DeferredRenames::finishAll() {
  // Every waiting file has its turn before a drive found gone fails the run.
  std::exception_ptr gone;
  try {
    finishSynced(0);
  } catch (const CopyFailure&) {
    gone = std::current_exception();
  }
  if (!m_pending.empty()) {
    try {
      syncAndFinish(m_pending);
    } catch (const CopyFailure&) {
      if (!gone) gone = std::current_exception();
    }
  }
  if (gone) std::rethrow_exception(gone);
}

DeferredRenames::Finished DeferredRenames::takeLast() {
  Finished finished = std::move(m_finished.back());
  m_finished.pop_back();
  return finished;
}

std::vector<DeferredRenames::Finished> DeferredRenames::takeFinished() {
  std::vector<Finished> finished = std::move(m_finished);
  m_finished.clear();
  return finished;
}

}  // namespace ardentwick
