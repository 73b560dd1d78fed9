#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/copy/aligned_buffer.h"
#include "engine/copy/copy_engine.h"
#include "engine/copy/copy_types.h"
#include "engine/copy/destination_guard.h"
#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/file_calls.h"

namespace ardentwick {

// The state of one run, shared by the card algorithm and its file passes: the job, the
// run's buffer, its part files, its progress and its cancel flag. Lives on the run's worker
// thread and is used by that thread only; the cancel flag is the one thing set from outside.
class CopyWorker {
 public:
  CopyWorker(const CopyJob& job, const CopyEngine::Configuration& configuration,
             const std::atomic<bool>& cancelFlag, std::function<void(const CopyProgress&)> emit,
             CopyEngine::FolderCallback folderCreated);
  CopyWorker(const CopyWorker&) = delete;
  CopyWorker& operator=(const CopyWorker&) = delete;

  // Copies the card. On any error the part files left are removed; after a cancellation the
  // card folders this run made are removed too wherever they hold nothing.
  CardCopyResult run();

  const CopyJob& job() const noexcept { return m_job; }
  FileCalls& calls() const noexcept { return m_calls; }
  const NoOverwriteRename::Calls& rename() const noexcept { return m_rename; }
  DestinationGuard& guard() noexcept { return m_guard; }
  const AlignedBuffer& buffer() const noexcept { return m_buffer; }
  // Bytes per source read, half the buffer so that the card fills one half while the drives
  // write the other: every chunk of a file but its last is this long.
  std::size_t chunkSize() const noexcept { return m_chunkSize; }

  const CopyEngine::Configuration& configuration() const noexcept { return m_configuration; }

  void beforeSourceRead(const std::string& relativePath) const;
  void afterFileWritten(const std::filesystem::path& finalPath) const;

  bool isCancelled() const noexcept;
  void throwIfCancelled() const;
  // The source root still exists and is the one first seen; throws sourceDisconnected.
  void sourceCheck();

  void begin(CopyPhase phase, std::int64_t total);
  // Adds to the phase's bytes and reports when 0.1 seconds have passed since the last report.
  void count(std::int64_t bytes);
  // Ends the phase at exactly its total.
  void finishPhase();
  void report();
  void setCurrentFile(const std::string& relativePath) { m_currentFile = relativePath; }

  // The card folder of destination `index`, "/", the file's relative path.
  std::string destPath(int index, const SourceFile& file) const;
  std::string sourcePath(const SourceFile& file) const;

  // Hidden part files open or written and not yet moved or removed.
  std::set<std::string>& parts() noexcept { return m_parts; }
  // Copies this run moved to their final names, by destination.
  void noteWritten(int index, const std::string& finalPath);
  const std::vector<std::pair<int, std::string>>& written() const noexcept { return m_written; }

 private:
  using Clock = std::chrono::steady_clock;

  CardCopyResult copyAndVerify();
  void cleanUp(bool cancelled);

  const CopyJob& m_job;
  const CopyEngine::Configuration& m_configuration;
  FileCalls& m_calls;
  NoOverwriteRename::Calls m_rename;
  const std::atomic<bool>& m_cancelFlag;
  std::function<void(const CopyProgress&)> m_emit;
  AlignedBuffer m_buffer;
  std::size_t m_chunkSize;
  DestinationGuard m_guard;
  std::set<std::string> m_parts;
  std::vector<std::pair<int, std::string>> m_written;
  std::optional<SourceIdentity> m_sourceIdentity;

  CopyPhase m_phase = CopyPhase::copying;
  std::int64_t m_done = 0;
  std::int64_t m_total = 0;
  std::string m_currentFile;
  Clock::time_point m_phaseStart;
  Clock::time_point m_lastEmit;
};

}  // namespace ardentwick
