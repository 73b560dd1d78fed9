#include "engine/copy/file_copy_pass.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <span>
#include <string>
#include <system_error>

#include "engine/copy/timed_section.h"
#include "engine/copy/xxh64.h"
#include "engine/platform/date.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

// Direct writes go in multiples of this; a file's unaligned tail is written through the
// cache. Every common drive's logical block divides it.
constexpr std::size_t kDirectUnit = 4096;
constexpr int kPartFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
constexpr int kReadBackFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxSetAsideNumber = 100;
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

bool syncRangeUnsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ESPIPE;
}

// Relative paths from a scan never leave the card folder; anything else must not be written.
bool isSafeRelativePath(const std::string& relativePath) {
  if (relativePath.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t slash = relativePath.find('/', start);
    std::string_view piece(relativePath.data() + start,
                           (slash == std::string::npos ? relativePath.size() : slash) - start);
    if (!paths::isSafeComponent(piece)) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// One part file being written.
struct Output {
  int index;
  UniqueFd fd;
  std::string part;
  std::string finalPath;
  bool direct;    // O_DIRECT is set on the descriptor
  bool streamed;  // the file system refused O_DIRECT: written back and dropped as it goes
  off_t offset = 0;
  off_t pendingOffset = 0;
  off_t pendingLength = 0;
};

bool clearDirect(int fd, FileCalls& calls) {
  int flags = calls.getFlags(fd);
  return flags >= 0 && calls.setFlags(fd, flags & ~O_DIRECT) == 0;
}

bool clearDirect(Output& output, FileCalls& calls) {
  if (!clearDirect(output.fd.get(), calls)) return false;
  output.direct = false;
  return true;
}

// Starts write-back of what was just written and waits for the chunk before, then drops it
// from the cache, so that a buffered copy never piles up into one big flush. A failure here
// consumes the file's error report, so it fails the copy now.
bool streamOut(Output& output, off_t offset, off_t length, FileCalls& calls) {
  int fd = output.fd.get();
  int result = calls.syncFileRange(fd, offset, length, SYNC_FILE_RANGE_WRITE);
  if (result < 0 && !syncRangeUnsupported(-result)) return false;
  if (output.pendingLength > 0) {
    result = calls.syncFileRange(
        fd, output.pendingOffset, output.pendingLength,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    if (result < 0 && !syncRangeUnsupported(-result)) return false;
    calls.fadvise(fd, output.pendingOffset, output.pendingLength, POSIX_FADV_DONTNEED);
  }
  output.pendingOffset = offset;
  output.pendingLength = length;
  return true;
}

// Writes bytes at the output's end with pwrite: directly to the drive while the offset and
// length stay aligned, the rest (a file's last bytes) after clearing O_DIRECT.
bool writeAt(Output& output, const std::byte* data, std::size_t length, FileCalls& calls) {
  std::size_t done = 0;
  if (output.direct) {
    std::size_t aligned = output.offset % static_cast<off_t>(kDirectUnit) == 0
                              ? length / kDirectUnit * kDirectUnit
                              : 0;
    while (done < aligned) {
      ssize_t written = calls.pwrite(output.fd.get(), data + done, aligned - done,
                                     output.offset + static_cast<off_t>(done));
      if (written == -EINVAL) {
        // The file system opened the file for direct writes but refuses them.
        if (!clearDirect(output, calls)) return false;
        output.streamed = true;
        break;
      }
      if (written <= 0) return false;
      done += static_cast<std::size_t>(written);
      if (done % kDirectUnit != 0) break;  // a short write left an unaligned rest
    }
    if (done < length && output.direct && !clearDirect(output, calls)) return false;
  }
  std::size_t bufferedFrom = done;
  while (done < length) {
    ssize_t written = calls.pwrite(output.fd.get(), data + done, length - done,
                                   output.offset + static_cast<off_t>(done));
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  off_t start = output.offset + static_cast<off_t>(bufferedFrom);
  output.offset += static_cast<off_t>(length);
  if (output.streamed && bufferedFrom < length &&
      !streamOut(output, start, static_cast<off_t>(length - bufferedFrom), calls)) {
    return false;
  }
  return true;
}

// Takes the outcome of a batched write of the first `written` bytes of a chunk, then writes
// what is left of it. False when the copy failed.
bool completeChunk(Output& output, ssize_t written, bool wasDirect, const std::byte* data,
                   std::size_t length, FileCalls& calls) {
  if (written == -EINVAL && wasDirect) {
    // The file system opened the file for direct writes but refuses them.
    if (!clearDirect(output, calls)) return false;
    output.streamed = true;
    written = 0;
  }
  if (written < 0) return false;
  off_t start = output.offset;
  output.offset += written;
  if (!wasDirect && output.streamed && written > 0 && !streamOut(output, start, written, calls)) {
    return false;
  }
  std::size_t done = static_cast<std::size_t>(written);
  return writeAt(output, data + done, length - done, calls);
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

// Makes the next reads of a buffered descriptor come from the drive: nothing dirty may stay
// behind, and the clean pages are dropped.
bool dropCache(int fd, FileCalls& calls) {
  return calls.fdatasync(fd) == 0 && calls.fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
}

}  // namespace

struct FileCopyPass::EarlyOutputs {
  std::string relativePath;
  std::vector<int> targets;
  std::vector<Output> outputs;
  std::vector<int> failed;
};

struct FileCopyPass::Pending {
  std::string relativePath;
  std::vector<Output> outputs;
  struct stat source;
};

struct FileCopyPass::Syncing {
  Waiting files;
  std::vector<BatchCall> syncs;  // one fsync per copy, in the files' order
  // Last, so that it goes first: letting go of it waits for the thread, which uses the
  // files' descriptors.
  std::future<void> done;
};

FileCopyPass::FileCopyPass(CopyWorker& worker) : m_worker(worker) {}

// Files left waiting by an error keep their part files in the worker's list, which the run's
// clean-up removes.
FileCopyPass::~FileCopyPass() = default;

FileCopyPass::Finished FileCopyPass::finish(Pending& pending, std::span<const BatchCall> syncs) {
  CopyWorker& worker = m_worker;
  FileCalls& calls = worker.calls();
  DestinationGuard& guard = worker.guard();
  Finished finished{pending.relativePath, {}, {}};
  for (size_t position = 0; position < pending.outputs.size(); ++position) {
    Output& output = pending.outputs[position];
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

void FileCopyPass::finishAll(Waiting& waiting, std::span<const BatchCall> syncs) {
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

void FileCopyPass::syncAndFinish(Waiting& waiting) {
  // Every copy is forced to disk at once; a failed fsync fails that copy and is never retried.
  std::vector<BatchCall> batch;
  appendSyncs(waiting, batch);
  if (!batch.empty()) {
    copytimers::Section timer(copytimers::Kind::fileSyncs);
    m_worker.calls().callTogether(batch);
  }
  finishAll(waiting, batch);
}

void FileCopyPass::appendSyncs(const Waiting& waiting, std::vector<BatchCall>& batch) {
  for (const std::unique_ptr<Pending>& file : waiting) {
    for (const Output& output : file->outputs) {
      batch.push_back(BatchCall{BatchCall::Kind::fsync, output.fd.get(), nullptr, 0, 0, 0});
    }
  }
}

void FileCopyPass::startSyncs() {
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

void FileCopyPass::finishSynced(std::size_t atMost) {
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
      finishAll(group->files, group->syncs);
    } catch (const CopyFailure&) {
      if (!gone) gone = std::current_exception();
    }
  }
  if (gone) std::rethrow_exception(gone);
}

void FileCopyPass::finishPending() {
  m_carrier.clear();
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

void FileCopyPass::finishNow(Pass& pass) {
  // The pass's file waited last, so it is the last one finished.
  finishPending();
  Finished finished = std::move(m_finished.back());
  m_finished.pop_back();
  pass.written.insert(pass.written.end(), finished.written.begin(), finished.written.end());
  pass.failed.insert(pass.failed.end(), finished.failed.begin(), finished.failed.end());
  pass.finishing = false;
}

std::vector<FileCopyPass::Finished> FileCopyPass::takeFinished() {
  std::vector<Finished> finished = std::move(m_finished);
  m_finished.clear();
  return finished;
}

UniqueFd FileCopyPass::openSource(const SourceFile& file, struct stat& source) {
  FileCalls& calls = m_worker.calls();
  // Never follow a link, never block on a FIFO or device, regular files only.
  if (!isSafeRelativePath(file.relativePath)) return UniqueFd();
  int fd = calls.open(m_worker.sourcePath(file), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return UniqueFd();
  UniqueFd input(fd, calls);
  int flags = -1;
  bool usable = calls.fstat(fd, &source) == 0 && S_ISREG(source.st_mode) &&
                (flags = calls.getFlags(fd)) >= 0 && calls.setFlags(fd, flags & ~O_NONBLOCK) == 0;
  if (!usable) return UniqueFd();
  calls.fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return input;
}

void FileCopyPass::discardEarlyRead() { m_early.reset(); }

void FileCopyPass::discardEarlyOutputs() {
  std::unique_ptr<EarlyOutputs> early = std::move(m_earlyOutputs);
  if (!early) return;
  for (Output& output : early->outputs) {
    output.fd.close();
    m_worker.calls().unlink(output.part);
    m_worker.parts().erase(output.part);
  }
}

void FileCopyPass::makeEarlyOutputs(const SourceFile& file, const std::vector<int>& targets) {
  discardEarlyOutputs();
  m_earlyOutputs = std::make_unique<EarlyOutputs>(EarlyOutputs{file.relativePath, targets, {}, {}});
  try {
    openOutputs(file, targets, *m_earlyOutputs);
  } catch (const CopyFailure&) {
    // The file's own pass makes them again and meets the failure there.
    discardEarlyOutputs();
  }
}

void FileCopyPass::openOutputs(const SourceFile& file, const std::vector<int>& targets,
                               EarlyOutputs& made) {
  CopyWorker& worker = m_worker;
  FileCalls& calls = worker.calls();
  DestinationGuard& guard = worker.guard();
  for (int target : targets) {
    guard.checkDest(target);
    if (!guard.prepareFolder(target)) {
      made.failed.push_back(target);
      continue;
    }
    std::string finalPath = worker.destPath(target, file);
    fs::path folder = fs::path(finalPath).parent_path();
    std::string part =
        (folder / ("." + fs::path(finalPath).filename().string() + ".qovapart")).string();
    if (!guard.makeFolders(target, folder)) {
      made.failed.push_back(target);
      guard.checkDest(target);
      continue;
    }
    auto create = [&](int flags) {
      int fd = calls.open(part, flags, 0644);
      if (fd == -EEXIST) {
        // Left by a run that stopped (or a link put there): made afresh.
        calls.unlink(part);
        fd = calls.open(part, flags, 0644);
      }
      return fd;
    };
    bool direct = true;
    int fd = create(kPartFlags | O_DIRECT);
    if (fd == -EINVAL) {
      // No direct writes here. The refusal may come after the file was created.
      calls.unlink(part);
      direct = false;
      fd = create(kPartFlags);
    }
    if (fd < 0) {
      made.failed.push_back(target);
      guard.checkDest(target);
      continue;
    }
    UniqueFd handle(fd, calls);
    worker.parts().insert(part);
    if (!guard.onDrive(target, fd)) {
      // The path led somewhere else than the drive seen at the start: it has gone.
      handle.close();
      calls.unlink(part);
      worker.parts().erase(part);
      throw CopyFailure::destinationDisconnected(
          worker.job().destinations[static_cast<size_t>(target)]);
    }
    made.outputs.push_back(Output{target, std::move(handle), part, finalPath, direct, !direct});
  }
}

FileCopyPass::Pass FileCopyPass::copyPass(const SourceFile& file, const std::vector<int>& targets,
                                          bool count, const SourceFile* following,
                                          const std::vector<int>* followingTargets) {
  // Only the pass of the file named when the files began to wait may go on while they wait;
  // any other pass (a re-copy of one of them above all) finishes them first.
  if ((!m_pending.empty() || !m_syncing.empty()) && m_carrier != file.relativePath) {
    finishPending();
  }
  m_carrier.clear();
  // The groups whose fsyncs returned are finished; enough files wait: their fsyncs start.
  off_t waitingBytes = 0;
  for (const std::unique_ptr<Pending>& waiting : m_pending) {
    waitingBytes += waiting->source.st_size * static_cast<off_t>(waiting->outputs.size());
  }
  const bool startGroup = m_pending.size() >= kWaitingFiles || waitingBytes >= kWaitingBytes;
  finishSynced(startGroup ? kSyncingGroups - 1 : kSyncingGroups);
  if (startGroup) startSyncs();
  Pass pass = runPass(file, targets, count, following, followingTargets);
  if (!m_pending.empty() || !m_syncing.empty()) {
    if (following != nullptr) {
      m_carrier = following->relativePath;
    } else {
      finishPending();
    }
  }
  return pass;
}

FileCopyPass::Pass FileCopyPass::runPass(const SourceFile& file, const std::vector<int>& targets,
                                         bool count, const SourceFile* following,
                                         const std::vector<int>* followingTargets) {
  const std::string followingPath = following != nullptr ? following->relativePath : "";
  CopyWorker& worker = m_worker;
  FileCalls& calls = worker.calls();
  DestinationGuard& guard = worker.guard();
  const Pass unread{std::nullopt, {}, targets};

  // The file may have been opened, and its first chunk read, by the pass before.
  std::optional<EarlyRead> early;
  if (m_early && m_early->relativePath == file.relativePath) early = std::move(m_early);
  m_early.reset();
  struct stat source {};
  UniqueFd input;
  if (early) {
    input = std::move(early->fd);
    source = early->source;
  } else {
    worker.beforeSourceRead(file.relativePath);
    input = openSource(file, source);
  }
  if (!input) {
    discardEarlyOutputs();
    worker.sourceCheck();
    return unread;
  }

  // The part files may have been made by the pass before, for exactly these destinations.
  if (m_earlyOutputs &&
      (m_earlyOutputs->relativePath != file.relativePath || m_earlyOutputs->targets != targets)) {
    discardEarlyOutputs();
  }
  std::unique_ptr<EarlyOutputs> made = std::move(m_earlyOutputs);
  if (!made) {
    made = std::make_unique<EarlyOutputs>(EarlyOutputs{file.relativePath, targets, {}, {}});
    openOutputs(file, targets, *made);
  }
  Pass pass;
  pass.failed = std::move(made->failed);
  std::vector<Output> outputs = std::move(made->outputs);
  made.reset();

  auto abandon = [&]() -> Pass {
    for (Output& output : outputs) {
      output.fd.close();
      calls.unlink(output.part);
      worker.parts().erase(output.part);
      try {
        guard.checkDest(output.index);
      } catch (const CopyFailure&) {
        // The source decides what happens to the whole pass.
      }
    }
    outputs.clear();
    input.close();
    worker.sourceCheck();
    return unread;
  };

  auto dropOutput = [&](size_t position) {
    Output failed = std::move(outputs[position]);
    outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(position));
    failed.fd.close();
    calls.unlink(failed.part);
    worker.parts().erase(failed.part);
    pass.failed.push_back(failed.index);
    guard.checkDest(failed.index);
  };

  // The buffer's two halves take turns: while the drives write one, the card fills the other.
  // Every chunk but a file's last is full, which keeps every direct write aligned.
  const std::size_t chunk = worker.chunkSize();
  std::byte* const halves[2] = {worker.buffer().data(), worker.buffer().data() + chunk};
  off_t sourceOffset = 0;
  bool endOfFile = false;
  auto fillUp = [&](std::byte* half, std::size_t& filled) {
    copytimers::Section timer(copytimers::Kind::sourceReads);
    while (filled < chunk && !endOfFile) {
      ssize_t got = calls.pread(input.get(), half + filled, chunk - filled, sourceOffset);
      if (got < 0) return false;
      if (got == 0) endOfFile = true;
      filled += static_cast<std::size_t>(got);
      sourceOffset += got;
    }
    return true;
  };

  XXH64 hasher;
  auto hash = [&](const std::byte* data, std::size_t length) {
    copytimers::Section timer(copytimers::Kind::hashing);
    hasher.update(data, length);
  };
  // Nothing reads the card's pages again (a re-copy may read the drive's), and keeping them
  // costs this machine more than reading them: they are dropped behind the reader, while the
  // drives write the next batch.
  off_t dropFrom = 0;
  off_t dropEnd = 0;
  auto dropLater = [&](off_t from) {
    dropFrom = from;
    dropEnd = sourceOffset;
  };
  auto dropRead = [&] {
    if (dropEnd > dropFrom) {
      calls.fadvise(input.get(), dropFrom, dropEnd - dropFrom, POSIX_FADV_DONTNEED);
    }
    dropFrom = dropEnd = 0;
  };
  int current = 0;
  std::size_t filled = 0;
  if (early) {
    if (early->failed) return abandon();
    current = early->half;
    filled = early->filled;
    sourceOffset = static_cast<off_t>(filled);
    endOfFile = early->endOfFile;
  }
  worker.throwIfCancelled();
  if (!fillUp(halves[current], filled)) return abandon();
  dropLater(0);
  std::vector<BatchCall> batch;
  std::vector<bool> wasDirect;
  while (true) {
    if (sourceOffset > file.size || sourceOffset > source.st_size) return abandon();  // it grew
    std::byte* data = halves[current];

    batch.clear();
    wasDirect.clear();
    std::vector<std::ptrdiff_t> callOf(outputs.size(), -1);
    bool readNext = !endOfFile;
    if (readNext) {
      batch.push_back(BatchCall{BatchCall::Kind::read, input.get(), halves[1 - current], chunk,
                                sourceOffset, 0});
    }
    for (size_t position = 0; position < outputs.size(); ++position) {
      const Output& output = outputs[position];
      wasDirect.push_back(output.direct);
      std::size_t first = output.direct ? filled / kDirectUnit * kDirectUnit : filled;
      if (first == 0) continue;
      callOf[position] = static_cast<std::ptrdiff_t>(batch.size());
      batch.push_back(
          BatchCall{BatchCall::Kind::write, output.fd.get(), data, first, output.offset, 0});
    }
    // The file's last chunk: the next file is opened and its first chunk read into the free
    // half while the drives write this one. What goes wrong there is that file's own failure.
    std::ptrdiff_t earlyCall = -1;
    const SourceFile* makeOutputsOf = nullptr;
    if (!readNext && following != nullptr) {
      worker.beforeSourceRead(following->relativePath);
      EarlyRead next{following->relativePath, UniqueFd(), {}, 1 - current, 0, false, false};
      next.fd = openSource(*following, next.source);
      if (next.fd) {
        earlyCall = static_cast<std::ptrdiff_t>(batch.size());
        batch.push_back(
            BatchCall{BatchCall::Kind::read, next.fd.get(), halves[1 - current], chunk, 0, 0});
        if (followingTargets != nullptr) makeOutputsOf = following;
      }
      m_early = std::move(next);
      following = nullptr;
    }
    if (batch.empty()) {
      hash(data, filled);
      dropRead();
    } else {
      // The chunk is hashed while the drives write it and the card fills the other half; on
      // the file's last chunk the next file's part files are made meanwhile.
      copytimers::Section timer(outputs.empty() ? copytimers::Kind::sourceReads
                                                : copytimers::Kind::writes);
      calls.callTogether(batch, [&] {
        hash(data, filled);
        dropRead();
        if (makeOutputsOf != nullptr) makeEarlyOutputs(*makeOutputsOf, *followingTargets);
      });
    }

    if (earlyCall >= 0) {
      ssize_t got = batch[static_cast<size_t>(earlyCall)].result;
      m_early->failed = got < 0;
      m_early->endOfFile = got == 0;
      m_early->filled = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    std::size_t next = 0;
    if (readNext) {
      const off_t nextStart = sourceOffset;
      ssize_t got = batch.front().result;
      if (got < 0) return abandon();
      if (got == 0) endOfFile = true;
      next = static_cast<std::size_t>(got);
      sourceOffset += got;
      if (!fillUp(halves[1 - current], next)) return abandon();
      dropLater(nextStart);
    }
    std::vector<ssize_t> written(outputs.size(), 0);
    for (size_t position = 0; position < outputs.size(); ++position) {
      if (callOf[position] >= 0)
        written[position] = batch[static_cast<size_t>(callOf[position])].result;
    }
    for (size_t position = outputs.size(); position-- > 0;) {
      if (!completeChunk(outputs[position], written[position], wasDirect[position], data, filled,
                         calls)) {
        dropOutput(position);
      }
    }
    if (count) worker.count(static_cast<std::int64_t>(filled * outputs.size()));
    if (endOfFile && next == 0) break;
    worker.throwIfCancelled();
    current = 1 - current;
    filled = next;
  }
  dropRead();
  if (sourceOffset != file.size || sourceOffset != source.st_size) return abandon();  // it shrank

  for (Output& output : outputs) {
    timespec times[2] = {source.st_atim, source.st_mtim};
    calls.futimens(output.fd.get(), times);  // times that cannot be kept do not fail a copy
  }
  pass.hash = hasher.digest();
  if (outputs.empty()) return pass;
  m_pending.push_back(
      std::make_unique<Pending>(Pending{file.relativePath, std::move(outputs), source}));
  if (!followingPath.empty()) {
    pass.finishing = true;
    return pass;
  }
  // No file follows: the files still waiting are synced together with this one.
  finishNow(pass);
  return pass;
}

std::optional<std::uint64_t> FileCopyPass::hashDest(int index, const SourceFile& file, bool count) {
  return hashDests({index}, file, count).front();
}

std::vector<std::optional<std::uint64_t>> FileCopyPass::hashDests(const std::vector<int>& targets,
                                                                  const SourceFile& file,
                                                                  bool count) {
  std::vector<Place> places;
  places.reserve(targets.size());
  for (int target : targets) {
    places.push_back(Place{target, m_worker.job().destinations[static_cast<size_t>(target)],
                           m_worker.destPath(target, file)});
  }
  return hashCopies(places, count);
}

std::vector<std::optional<std::uint64_t>> FileCopyPass::hashCopies(const std::vector<Place>& places,
                                                                   bool count) {
  CopyWorker& worker = m_worker;
  FileCalls& calls = worker.calls();
  // The read-back uses the whole buffer, and reads only what is on the drives.
  finishPending();
  discardEarlyRead();
  discardEarlyOutputs();
  struct Reader {
    int index;
    UniqueFd fd;
    bool direct = true;
    off_t offset = 0;
    XXH64 hasher;
    bool reading = false;
    int slot = 0;             // the slice the next read goes into
    std::size_t pending = 0;  // bytes read into the other slice and not hashed yet
  };
  std::vector<std::optional<std::uint64_t>> digests(places.size());
  std::vector<Reader> readers;
  readers.reserve(places.size());

  auto fail = [&](Reader& reader) {
    reader.reading = false;
    reader.pending = 0;
    reader.fd.close();
    worker.guard().checkDest(reader.index);
  };

  for (const Place& place : places) {
    Reader& reader =
        readers.emplace_back(Reader{place.index, UniqueFd(), true, 0, XXH64(), false, 0, 0});
    // No link below the folder is followed: a copy is only what lies on the drive.
    int fd = files::openBelow(place.root, place.path, kReadBackFlags | O_DIRECT, calls);
    if (fd == -EINVAL) {
      reader.direct = false;
      fd = files::openBelow(place.root, place.path, kReadBackFlags, calls);
    }
    if (fd < 0) {
      worker.guard().checkDest(place.index);
      continue;
    }
    reader.fd = UniqueFd(fd, calls);
    reader.reading = true;
    if (!reader.direct && !dropCache(fd, calls)) fail(reader);
  }

  // Each copy reads into two slices in turn: one is hashed while the next is read.
  const AlignedBuffer& buffer = worker.buffer();
  const std::size_t slice =
      AlignedBuffer::roundDown(buffer.size() / (2 * std::max<std::size_t>(readers.size(), 1)));
  auto sliceOf = [&](const Reader& reader, int slot) {
    return buffer.data() + (2 * static_cast<std::size_t>(&reader - readers.data()) +
                            static_cast<std::size_t>(slot)) *
                               slice;
  };
  auto hashPending = [&] {
    for (Reader& reader : readers) {
      if (reader.pending == 0) continue;
      copytimers::Section timer(copytimers::Kind::hashing);
      reader.hasher.update(sliceOf(reader, 1 - reader.slot), reader.pending);
      reader.pending = 0;
    }
  };
  std::vector<BatchCall> batch;
  std::vector<Reader*> batchReaders;
  while (true) {
    batch.clear();
    batchReaders.clear();
    bool pending = false;
    for (Reader& reader : readers) {
      pending = pending || reader.pending > 0;
      if (!reader.reading) continue;
      batchReaders.push_back(&reader);
      batch.push_back(BatchCall{BatchCall::Kind::read, reader.fd.get(),
                                sliceOf(reader, reader.slot), slice, reader.offset, 0});
    }
    if (batch.empty()) break;  // nothing is pending without a read after it
    {
      copytimers::Section timer(copytimers::Kind::readBack);
      if (pending) {
        calls.callTogether(batch, hashPending);
      } else {
        calls.callTogether(batch);
      }
    }
    std::int64_t bytes = 0;
    for (size_t position = 0; position < batch.size(); ++position) {
      Reader& reader = *batchReaders[position];
      ssize_t result = batch[position].result;
      if (result > 0) {
        reader.pending = static_cast<std::size_t>(result);
        reader.slot = 1 - reader.slot;
        reader.offset += result;
        bytes += result;
      } else if (result == 0) {
        // Everything read before was hashed during this batch.
        reader.reading = false;
        reader.fd.close();
        digests[static_cast<size_t>(&reader - readers.data())] = reader.hasher.digest();
      } else if (result == -EINVAL && reader.direct) {
        // Direct reads refused after all: read through the cache once it holds nothing.
        reader.direct = false;
        if (!clearDirect(reader.fd.get(), calls) || !dropCache(reader.fd.get(), calls)) {
          fail(reader);
        }
      } else {
        fail(reader);
      }
    }
    if (count && bytes > 0) worker.count(bytes);
    worker.throwIfCancelled();
  }
  return digests;
}

bool FileCopyPass::setAside(int index, const SourceFile& file) {
  return setAside(index, m_worker.destPath(index, file));
}

bool FileCopyPass::setAside(int index, const std::string& finalPath) {
  finishPending();
  std::string base = finalPath + ".mismatch-" + dates::formatLocalStamp(dates::now());
  for (int number = 1; number <= kMaxSetAsideNumber; ++number) {
    std::string candidate = number == 1 ? base : base + "-" + std::to_string(number);
    std::int32_t status = NoOverwriteRename::move(finalPath, candidate, m_worker.rename());
    if (status == 0) {
      m_worker.guard().noteRename(index, fs::path(finalPath).parent_path());
      return true;
    }
    if (status != EEXIST) break;
  }
  m_worker.guard().checkDest(index);
  return false;
}

}  // namespace ardentwick
