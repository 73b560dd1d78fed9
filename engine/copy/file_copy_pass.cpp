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

#include "engine/copy/direct_output.h"
#include "engine/copy/read_back.h"
#include "engine/copy/timed_section.h"
#include "engine/copy/xxh64.h"
#include "engine/platform/date.h"
#include "engine/platform/error.h"
#include "engine/platform/files.h"
#include "engine/platform/paths.h"

namespace ardentwick {

namespace fs = std::filesystem;

namespace {

constexpr int kPartFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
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

}  // namespace

struct FileCopyPass::EarlyOutputs {
  std::string relativePath;
  std::vector<int> targets;
  std::vector<DirectOutput> outputs;
  std::vector<int> failed;
};

FileCopyPass::FileCopyPass(CopyWorker& worker) : m_worker(worker), m_renames(worker) {}

FileCopyPass::~FileCopyPass() = default;

void FileCopyPass::finishPending() {
  m_carrier.clear();
  m_renames.finishAll();
}

void FileCopyPass::finishNow(Pass& pass) {
  // The pass's file waited last, so it is the last one finished.
  finishPending();
  Finished finished = m_renames.takeLast();
  pass.written.insert(pass.written.end(), finished.written.begin(), finished.written.end());
  pass.failed.insert(pass.failed.end(), finished.failed.begin(), finished.failed.end());
  pass.finishing = false;
}

std::vector<FileCopyPass::Finished> FileCopyPass::takeFinished() {
  return m_renames.takeFinished();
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
  for (DirectOutput& output : early->outputs) {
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
    made.outputs.push_back(
        DirectOutput{target, std::move(handle), part, finalPath, direct, !direct});
  }
}

FileCopyPass::Pass FileCopyPass::copyPass(const SourceFile& file, const std::vector<int>& targets,
                                          bool count, const SourceFile* following,
                                          const std::vector<int>* followingTargets) {
  // Only the pass of the file named when the files began to wait may go on while they wait;
  // any other pass (a re-copy of one of them above all) finishes them first.
  if (m_renames.anyWaiting() && m_carrier != file.relativePath) {
    finishPending();
  }
  m_carrier.clear();
  m_renames.syncWhenEnoughWait();
  Pass pass = runPass(file, targets, count, following, followingTargets);
  if (m_renames.anyWaiting()) {
    if (following != nullptr) {
      m_carrier = following->relativePath;
    } else {
      finishPending();
    }
  }
  return pass;
}

// One pass over one file, in named steps sharing its state. The buffer's two halves take
// turns: while the drives write one, the card fills the other. Every chunk but a file's last is
// full, which keeps every direct write aligned.
class FileCopyPass::Run {
 public:
  Run(FileCopyPass& owner, const SourceFile& file, const std::vector<int>& targets, bool count,
      const SourceFile* following, const std::vector<int>* followingTargets)
      : m_owner(owner),
        m_worker(owner.m_worker),
        m_calls(m_worker.calls()),
        m_file(file),
        m_targets(targets),
        m_count(count),
        m_following(following),
        m_followingTargets(followingTargets),
        m_followed(following != nullptr && !following->relativePath.empty()),
        m_chunk(m_worker.chunkSize()),
        m_halves{m_worker.buffer().data(), m_worker.buffer().data() + m_chunk} {}

  Pass go() {
    if (!openInput()) {
      m_owner.discardEarlyOutputs();
      m_worker.sourceCheck();
      return unread();
    }
    takeOutputs();
    if (!copyChunks()) return abandon();
    keepTimes();
    m_pass.hash = m_hasher.digest();
    if (m_outputs.empty()) return std::move(m_pass);
    m_owner.m_renames.add(m_file.relativePath, std::move(m_outputs), m_source);
    if (m_followed) {
      m_pass.finishing = true;
      return std::move(m_pass);
    }
    // No file follows: the files still waiting are synced together with this one.
    m_owner.finishNow(m_pass);
    return std::move(m_pass);
  }

 private:
  Pass unread() const { return Pass{std::nullopt, {}, m_targets}; }

  // The source, opened with its first chunk read by the pass before, or opened now; false when
  // it cannot be.
  bool openInput() {
    if (m_owner.m_early && m_owner.m_early->relativePath == m_file.relativePath) {
      m_early = std::move(m_owner.m_early);
    }
    m_owner.m_early.reset();
    if (m_early) {
      m_input = std::move(m_early->fd);
      m_source = m_early->source;
    } else {
      m_worker.beforeSourceRead(m_file.relativePath);
      m_input = m_owner.openSource(m_file, m_source);
    }
    return static_cast<bool>(m_input);
  }

  // The part files, made by the pass before for exactly these destinations, or made now.
  void takeOutputs() {
    std::unique_ptr<EarlyOutputs>& early = m_owner.m_earlyOutputs;
    if (early && (early->relativePath != m_file.relativePath || early->targets != m_targets)) {
      m_owner.discardEarlyOutputs();
    }
    std::unique_ptr<EarlyOutputs> made = std::move(early);
    if (!made) {
      made = std::make_unique<EarlyOutputs>(EarlyOutputs{m_file.relativePath, m_targets, {}, {}});
      m_owner.openOutputs(m_file, m_targets, *made);
    }
    m_pass.failed = std::move(made->failed);
    m_outputs = std::move(made->outputs);
  }

  // Removes every part file: the source could not be read whole.
  Pass abandon() {
    for (DirectOutput& output : m_outputs) {
      output.fd.close();
      m_calls.unlink(output.part);
      m_worker.parts().erase(output.part);
      try {
        m_worker.guard().checkDest(output.index);
      } catch (const CopyFailure&) {
        // The source decides what happens to the whole pass.
      }
    }
    m_outputs.clear();
    m_input.close();
    m_worker.sourceCheck();
    return unread();
  }

  void dropOutput(size_t position) {
    DirectOutput failed = std::move(m_outputs[position]);
    m_outputs.erase(m_outputs.begin() + static_cast<std::ptrdiff_t>(position));
    failed.fd.close();
    m_calls.unlink(failed.part);
    m_worker.parts().erase(failed.part);
    m_pass.failed.push_back(failed.index);
    m_worker.guard().checkDest(failed.index);
  }

  // Reads until the half is full or the source ends; false when a read fails.
  bool fillUp(std::byte* half, std::size_t& filled) {
    copytimers::Section timer(copytimers::Kind::sourceReads);
    while (filled < m_chunk && !m_endOfFile) {
      ssize_t got = m_calls.pread(m_input.get(), half + filled, m_chunk - filled, m_sourceOffset);
      if (got < 0) return false;
      if (got == 0) m_endOfFile = true;
      filled += static_cast<std::size_t>(got);
      m_sourceOffset += got;
    }
    return true;
  }

  void hash(const std::byte* data, std::size_t length) {
    copytimers::Section timer(copytimers::Kind::hashing);
    m_hasher.update(data, length);
  }

  // Nothing reads the card's pages again (a re-copy may read the drive's), and keeping them
  // costs this machine more than reading them: they are dropped behind the reader, while the
  // drives write the next batch.
  void dropLater(off_t from) {
    m_dropFrom = from;
    m_dropEnd = m_sourceOffset;
  }
  void dropRead() {
    if (m_dropEnd > m_dropFrom) {
      m_calls.fadvise(m_input.get(), m_dropFrom, m_dropEnd - m_dropFrom, POSIX_FADV_DONTNEED);
    }
    m_dropFrom = m_dropEnd = 0;
  }

  // Copies chunk after chunk to the end of the source; false when it cannot be read whole or
  // changed size while it was read.
  bool copyChunks() {
    if (m_early) {
      if (m_early->failed) return false;
      m_current = m_early->half;
      m_filled = m_early->filled;
      m_sourceOffset = static_cast<off_t>(m_filled);
      m_endOfFile = m_early->endOfFile;
    }
    m_worker.throwIfCancelled();
    if (!fillUp(m_halves[m_current], m_filled)) return false;
    dropLater(0);
    while (true) {
      if (m_sourceOffset > m_file.size || m_sourceOffset > m_source.st_size) return false;  // grew
      writeChunk();
      std::size_t next = 0;
      if (m_readNext) {
        const off_t nextStart = m_sourceOffset;
        ssize_t got = m_batch.front().result;
        if (got < 0) return false;
        if (m_probeEnd && got > 0) return false;  // grew
        if (got == 0) m_endOfFile = true;
        next = static_cast<std::size_t>(got);
        m_sourceOffset += got;
        if (!fillUp(m_halves[1 - m_current], next)) return false;
        dropLater(nextStart);
      }
      completeWrites();
      if (m_count) m_worker.count(static_cast<std::int64_t>(m_filled * m_outputs.size()));
      if (m_endOfFile && next == 0) break;
      m_worker.throwIfCancelled();
      m_current = 1 - m_current;
      m_filled = next;
    }
    dropRead();
    return m_sourceOffset == m_file.size && m_sourceOffset == m_source.st_size;  // else it shrank
  }

  // Writes the current half to every drive in one batch with the read of the next chunk; the
  // chunk is hashed meanwhile.
  void writeChunk() {
    std::byte* data = m_halves[m_current];
    m_batch.clear();
    m_wasDirect.clear();
    m_callOf.assign(m_outputs.size(), -1);
    m_readNext = !m_endOfFile;
    // A source that ends exactly where this chunk ends is known to end only by a read that finds
    // nothing more: a read of one byte says so and leaves the free half to the next file's
    // first chunk.
    m_probeEnd = m_readNext && m_following != nullptr && m_sourceOffset == m_file.size &&
                 m_sourceOffset == m_source.st_size;
    m_makeOutputsOf = nullptr;
    if (m_probeEnd) {
      m_batch.push_back(
          BatchCall{BatchCall::Kind::read, m_input.get(), &m_probe, 1, m_sourceOffset, 0});
    } else if (m_readNext) {
      m_batch.push_back(BatchCall{BatchCall::Kind::read, m_input.get(), m_halves[1 - m_current],
                                  m_chunk, m_sourceOffset, 0});
    }
    for (size_t position = 0; position < m_outputs.size(); ++position) {
      const DirectOutput& output = m_outputs[position];
      m_wasDirect.push_back(output.direct);
      std::size_t first = output.direct ? m_filled / kDirectUnit * kDirectUnit : m_filled;
      if (first == 0) continue;
      m_callOf[position] = static_cast<std::ptrdiff_t>(m_batch.size());
      m_batch.push_back(
          BatchCall{BatchCall::Kind::write, output.fd.get(), data, first, output.offset, 0});
    }
    const std::ptrdiff_t earlyCall = m_readNext && !m_probeEnd ? -1 : readFollowingEarly();
    if (m_batch.empty()) {
      hash(data, m_filled);
      dropRead();
    } else {
      // On the file's last chunk the next file's part files are made meanwhile as well.
      copytimers::Section timer(m_outputs.empty() ? copytimers::Kind::sourceReads
                                                  : copytimers::Kind::writes);
      m_calls.callTogether(m_batch, [&] {
        hash(data, m_filled);
        dropRead();
        if (m_makeOutputsOf != nullptr) {
          m_owner.makeEarlyOutputs(*m_makeOutputsOf, *m_followingTargets);
        }
      });
    }
    if (earlyCall >= 0) {
      ssize_t got = m_batch[static_cast<size_t>(earlyCall)].result;
      m_owner.m_early->failed = got < 0;
      m_owner.m_early->endOfFile = got == 0;
      m_owner.m_early->filled = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
  }

  // The file's last chunk: the next file is opened and its first chunk read into the free half
  // while the drives write this one; what goes wrong there is that file's own failure. The
  // index of its read in the batch, or -1.
  std::ptrdiff_t readFollowingEarly() {
    if (m_following == nullptr) return -1;
    std::ptrdiff_t call = -1;
    m_worker.beforeSourceRead(m_following->relativePath);
    EarlyRead next{m_following->relativePath, UniqueFd(), {}, 1 - m_current, 0, false, false};
    next.fd = m_owner.openSource(*m_following, next.source);
    if (next.fd) {
      call = static_cast<std::ptrdiff_t>(m_batch.size());
      m_batch.push_back(
          BatchCall{BatchCall::Kind::read, next.fd.get(), m_halves[1 - m_current], m_chunk, 0, 0});
      if (m_followingTargets != nullptr) m_makeOutputsOf = m_following;
    }
    m_owner.m_early = std::move(next);
    m_following = nullptr;
    return call;
  }

  // Takes each drive's batched write and writes the rest of the chunk; a copy that fails is
  // dropped.
  void completeWrites() {
    std::byte* data = m_halves[m_current];
    std::vector<ssize_t> written(m_outputs.size(), 0);
    for (size_t position = 0; position < m_outputs.size(); ++position) {
      if (m_callOf[position] >= 0) {
        written[position] = m_batch[static_cast<size_t>(m_callOf[position])].result;
      }
    }
    for (size_t position = m_outputs.size(); position-- > 0;) {
      if (!completeChunk(m_outputs[position], written[position], m_wasDirect[position], data,
                         m_filled, m_calls)) {
        dropOutput(position);
      }
    }
  }

  void keepTimes() {
    for (DirectOutput& output : m_outputs) {
      timespec times[2] = {m_source.st_atim, m_source.st_mtim};
      m_calls.futimens(output.fd.get(), times);  // times that cannot be kept do not fail a copy
    }
  }

  FileCopyPass& m_owner;
  CopyWorker& m_worker;
  FileCalls& m_calls;
  const SourceFile& m_file;
  const std::vector<int>& m_targets;
  const bool m_count;
  const SourceFile* m_following;  // until its first chunk is read
  const std::vector<int>* m_followingTargets;
  const bool m_followed;  // a file was named to follow
  const std::size_t m_chunk;
  std::byte* const m_halves[2];

  Pass m_pass;
  std::optional<EarlyRead> m_early;  // this file's, read by the pass before
  struct stat m_source {};
  UniqueFd m_input;
  std::vector<DirectOutput> m_outputs;
  XXH64 m_hasher;
  int m_current = 0;  // the half holding the chunk being written
  std::size_t m_filled = 0;
  off_t m_sourceOffset = 0;
  bool m_endOfFile = false;
  off_t m_dropFrom = 0;
  off_t m_dropEnd = 0;
  // The batch of the chunk being written, and for each output its write's place in it.
  std::vector<BatchCall> m_batch;
  std::vector<bool> m_wasDirect;
  std::vector<std::ptrdiff_t> m_callOf;
  bool m_readNext = false;
  bool m_probeEnd = false;  // the read beside the writes only asks whether the source ended
  std::byte m_probe{};
  const SourceFile* m_makeOutputsOf = nullptr;
};

FileCopyPass::Pass FileCopyPass::runPass(const SourceFile& file, const std::vector<int>& targets,
                                         bool count, const SourceFile* following,
                                         const std::vector<int>* followingTargets) {
  return Run(*this, file, targets, count, following, followingTargets).go();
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
  // The read-back uses the whole buffer, and reads only what is on the drives.
  finishPending();
  discardEarlyRead();
  discardEarlyOutputs();
  return ReadBack::hashCopies(m_worker, places, count);
}

bool FileCopyPass::setAside(int index, const SourceFile& file) {
  return setAside(index, m_worker.destPath(index, file));
}

bool FileCopyPass::setAside(int index, const std::string& finalPath) {
  finishPending();
  return ReadBack::setAside(m_worker, index, finalPath);
}

}  // namespace ardentwick
