/*
 * Holds what one run shares while CardCopier does the copying: buffer, part files, progress
 * figures and cancel flag. run() hands itself to the copier and, on any exception, cleans up
 * before passing it on. Each phase goes through begin, then count for every piece of work, then
 * finishPhase, with reports leaving through the emit callback.
 */
#include "engine/copy/copy_worker.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/copy/card_copier.h"
#include "engine/platform/error.h"

namespace ardentwick {

namespace {
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

FileCalls& callsOf(const CopyEngine::Configuration& configuration) {
  return configuration.fileCalls != nullptr ? *configuration.fileCalls : systemFileCalls();
}
}  // namespace

// The chunk size comes from the configured size alone, while the buffer may grow with the number
// of destinations. With an alignment of 16384, a bufferSize of 40000 rounds up to 49152; half is
// 24576, rounded down to a chunk of 16384. m_calls is declared before m_rename and m_guard, which
// are built from it.
CopyWorker::CopyWorker(const CopyJob& job, const CopyEngine::Configuration& configuration,
                       const std::atomic<bool>& cancelFlag,
                       std::function<void(const CopyProgress&)> emit,
                       CopyEngine::FolderCallback folderCreated)
    : m_job(job),
      m_configuration(configuration),
      m_calls(callsOf(configuration)),
      m_rename(configuration.rename ? *configuration.rename
                                    : NoOverwriteRename::Calls::over(m_calls)),
      m_cancelFlag(cancelFlag),
      m_emit(std::move(emit)),
      // Two halves of the configured size at least, each one aligned chunk, and two aligned
      // slices per copy for the read-back.
      m_buffer(std::max({AlignedBuffer::roundUp(static_cast<std::size_t>(configuration.bufferSize)),
                         2 * AlignedBuffer::kAlignment,
                         2 * AlignedBuffer::kAlignment * job.destinations.size()})),
      m_chunkSize(std::max(
          AlignedBuffer::kAlignment,
          AlignedBuffer::roundDown(
              AlignedBuffer::roundUp(static_cast<std::size_t>(configuration.bufferSize)) / 2))),
      m_guard(job, m_calls, configuration.mountTable, std::move(folderCreated)),
      m_sourceIdentity(job.sourceIdentity),
      m_phaseStart(Clock::now()),
      m_lastEmit(m_phaseStart) {}

CardCopyResult CopyWorker::run() {
  try {
    return CardCopier(*this).copyCard();
  } catch (const Cancelled&) {
    cleanUp(true);
    throw;
  } catch (...) {
    cleanUp(false);
    throw;
  }
}

// Part files go first, since one left inside a card folder would keep that folder from being
// empty. Unlink results are ignored so that the original error still reaches the caller.
void CopyWorker::cleanUp(bool cancelled) {
  for (const std::string& part : m_parts) m_calls.unlink(part);
  m_parts.clear();
  if (cancelled) m_guard.removeMadeFolders();
}

void CopyWorker::beforeSourceRead(const std::string& relativePath) const {
  if (m_configuration.beforeSourceRead) m_configuration.beforeSourceRead(relativePath);
}

void CopyWorker::afterFileWritten(const std::filesystem::path& finalPath) const {
  if (m_configuration.afterFileWritten) m_configuration.afterFileWritten(finalPath);
}

bool CopyWorker::isCancelled() const noexcept {
  // Relaxed order is enough because only the flag's own value is used.
  return m_cancelFlag.load(std::memory_order_relaxed);
}

void CopyWorker::throwIfCancelled() const {
  if (isCancelled()) throw Cancelled();
}

void CopyWorker::sourceCheck() {
  struct stat info {};
  if (m_calls.stat(m_job.sourceRoot.string(), &info) < 0) {
    throw CopyFailure::sourceDisconnected();
  }
  SourceIdentity identity{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
  // Without an identity in the job, the first check records the one it finds and later checks
  // compare with it. A different folder at the same path therefore counts as a disconnected card.
  if (!m_sourceIdentity) {
    m_sourceIdentity = identity;
  } else if (*m_sourceIdentity != identity) {
    throw CopyFailure::sourceDisconnected();
  }
}

void CopyWorker::begin(CopyPhase phase, std::int64_t total) {
  m_phase = phase;
  m_total = total;
  m_done = 0;
  m_phaseStart = Clock::now();
  // Counting from the phase's start holds back count's first report for a full interval.
  m_lastEmit = m_phaseStart;
}

void CopyWorker::count(std::int64_t bytes) {
  m_done += bytes;
  if (Clock::now() - m_lastEmit >= kProgressInterval) report();
}

void CopyWorker::finishPhase() {
  // Set rather than added, so the last report shows the whole total even if the counted bytes
  // differ from it.
  m_done = m_total;
  report();
}

void CopyWorker::report() {
  Clock::time_point now = Clock::now();
  m_lastEmit = now;
  double seconds = std::chrono::duration<double>(now - m_phaseStart).count();
  // The average since the phase began, not the current speed: 300 bytes after 2 seconds give 150.
  // Zero elapsed time gives 0 instead of a division by zero.
  double rate = seconds > 0 ? static_cast<double>(m_done) / seconds : 0;
  if (m_emit) m_emit(CopyProgress{m_phase, m_done, m_total, rate, m_currentFile});
}

std::string CopyWorker::destPath(int index, const SourceFile& file) const {
  return m_job.destinations[static_cast<std::size_t>(index)].string() + "/" + file.relativePath;
}

std::string CopyWorker::sourcePath(const SourceFile& file) const {
  return m_job.sourceRoot.string() + "/" + file.relativePath;
}

void CopyWorker::noteWritten(int index, const std::string& finalPath) {
  m_written.emplace_back(index, finalPath);
}

}  // namespace ardentwick
