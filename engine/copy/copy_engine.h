#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/copy/copy_types.h"
#include "engine/copy/no_overwrite_rename.h"
#include "engine/platform/file_calls.h"

namespace ardentwick {

// Copies the files of one card half to every destination card folder through one buffer and
// verifies every copy by reading it back from the drive. The engine holds configuration only:
// every run gets its own worker thread and buffer, so one engine runs several halves at once.
class CopyEngine {
 public:
  static constexpr std::int64_t kDefaultBufferSize = 8 * 1024 * 1024;
  // The label of a run's worker in logs; the thread itself is named kThreadName.
  static constexpr std::string_view kQueueLabel = "QOVAOffload.CopyEngine";
  static constexpr const char* kThreadName = "CopyEngine";

  using ProgressCallback = std::function<void(const CopyProgress&)>;
  using FolderCallback = std::function<void(const std::filesystem::path&)>;

  struct Configuration {
    // The run's one buffer, rounded up to a multiple of 16384. The card is read in halves of
    // it, one filling while the drives write the other, so that every chunk but a file's last
    // may bypass the page cache. Must be greater than 0.
    std::int64_t bufferSize = kDefaultBufferSize;
    // Called with the final path of every copy once it is in place and its times are set.
    std::function<void(const std::filesystem::path&)> afterFileWritten;
    // Called with a file's relative path before the source file is opened.
    std::function<void(const std::string&)> beforeSourceRead;
    // The moves of finished and set-aside copies; nothing: the no-overwrite calls made
    // through fileCalls.
    std::optional<NoOverwriteRename::Calls> rename;
    // Every file-system call of a run goes through it; nothing: the system calls. Not owned:
    // it must outlive the engine.
    FileCalls* fileCalls = nullptr;
    // Written copies wait for their fsyncs in groups. A group is synced once its first file
    // has waited `fsyncGroupWait`, or once it holds `fsyncGroupCopies` copies (0: once the
    // copies waiting in every run of the process hold half the descriptors it may open).
    std::size_t fsyncGroupCopies = 0;
    std::chrono::milliseconds fsyncGroupWait{30000};
    // The table that tells whether a destination's mount is still there.
    std::filesystem::path mountTable = "/proc/self/mountinfo";
  };

  // No hooks, the system calls. A bufferSize of 0 or less stops the program.
  explicit CopyEngine(std::int64_t bufferSize = kDefaultBufferSize);
  explicit CopyEngine(Configuration configuration);

  // Copies and verifies `job`, blocking the caller while the run's own thread does the work.
  // `progress` and `folderCreated` are called on that thread; `progress` is dropped before
  // run returns or throws and is never called afterwards. `folderCreated` receives each
  // card folder of the job right after the run made it. A stop request on `stop` only sets
  // the run's flag; the worker stops at its next check. Throws CopyFailure or Cancelled.
  CardCopyResult run(const CopyJob& job, std::stop_token stop, ProgressCallback progress,
                     FolderCallback folderCreated = {}) const;

  const Configuration& configuration() const noexcept { return m_configuration; }

 private:
  Configuration m_configuration;
};

}  // namespace ardentwick
