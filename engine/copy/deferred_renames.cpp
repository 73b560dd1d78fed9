#include "engine/copy/deferred_renames.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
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
// at once and does the real work on the flush an fsync asks for, and a flush in the middle of
// the writes makes it do that work there and then, while the writes behind it wait; left for
// later, much of it is done while the drive takes the next writes. A file system that writes
// a file's inode, its folder and a cache flush on every fsync also does that work once per
// group. So a group closes only once its first file has waited the configured time (by
// default 30 seconds: after a crash, about that much copying is made again), or once the
// copies waiting in every run of the process hold half the descriptors it may open (beside a
// reserve for the rest of the program). At most kSyncingGroups groups sync at once (their
// descriptors stay open till then).
constexpr std::size_t kSyncingGroups = 2;
constexpr rlim_t kReservedDescriptors = 512;
constexpr rlim_t kMostWaitingCopies = 65536;

// Copies held open by groups, in every run of the process.
std::atomic<std::size_t> heldCopies{0};

// How many copies may wait in all the process's runs before a run's group closes: half of the
// descriptors the process may open beside the reserve. A group that closes there goes on
// holding its copies while it syncs, and the next group closes as soon as it holds one file.
std::size_t waitingCopiesAllowed() {
  rlimit limit{};
  rlim_t open = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  open = std::min(open, 2 * kMostWaitingCopies + kReservedDescriptors);  // RLIM_INFINITY too
  const rlim_t reserve = std::min(open / 2, kReservedDescriptors);
  return std::max<std::size_t>(1, static_cast<std::size_t>((open - reserve) / 2));
}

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

// Counts a file's copies among the held ones for as long as its group keeps it.
class DeferredRenames::Held {
 public:
  explicit Held(std::size_t copies) : m_copies(copies) { heldCopies += copies; }
  ~Held() { heldCopies -= m_copies; }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  std::size_t m_copies;
};

struct DeferredRenames::Pending {
  Pending(std::string path, std::vector<DirectOutput> copies, const struct stat& from)
      : relativePath(std::move(path)),
        outputs(std::move(copies)),
        source(from),
        held(outputs.size()) {}

  std::string relativePath;
  std::vector<DirectOutput> outputs;
  struct stat source;
  Held held;
};

struct DeferredRenames::Syncing {
  Waiting files;
  std::vector<BatchCall> syncs;  // one fsync per copy, in the files' order
  // Last, so that it goes first: letting go of it waits for the thread, which uses the
  // files' descriptors.
  std::future<void> done;
};

DeferredRenames::DeferredRenames(CopyWorker& worker)
    : m_worker(worker),
      m_groupCopies(worker.configuration().fsyncGroupCopies),
      m_allHeldCopies(waitingCopiesAllowed()) {}

// Files left waiting by an error keep their part files in the worker's list, which the run's
// clean-up removes.
DeferredRenames::~DeferredRenames() = default;

bool DeferredRenames::anyWaiting() const { return !m_pending.empty() || !m_syncing.empty(); }

void DeferredRenames::add(std::string relativePath, std::vector<DirectOutput> outputs,
                          const struct stat& source) {
  if (m_pending.empty()) {
    m_firstWaiting = std::chrono::steady_clock::now();
    m_pendingCopies = 0;
  }
  m_pendingCopies += outputs.size();
  m_pending.push_back(
      std::make_unique<Pending>(std::move(relativePath), std::move(outputs), source));
}

void DeferredRenames::syncWhenEnoughWait() {
  const bool enoughCopies =
      m_groupCopies > 0 ? m_pendingCopies >= m_groupCopies : heldCopies.load() >= m_allHeldCopies;
  const bool startGroup =
      !m_pending.empty() && (enoughCopies || std::chrono::steady_clock::now() - m_firstWaiting >=
                                                 m_worker.configuration().fsyncGroupWait);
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
